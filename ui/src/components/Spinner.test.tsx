import { describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import Spinner from "./Spinner";

describe("Spinner", () => {
  it.each([120, 48])("draws the ring at size %i", (size) => {
    const { container } = render(<Spinner size={size} />);
    const box = container.querySelector(".spinner-container") as HTMLElement;
    const svg = container.querySelector("svg")!;
    expect([box.style.width, box.style.height]).toEqual([`${size}px`, `${size}px`]);
    expect(svg.getAttribute("class")).toBe("spinner rotating");
    expect([svg.getAttribute("width"), svg.getAttribute("viewBox")]).toEqual([String(size), "0 0 119 120"]);
    expect(svg.querySelector("linearGradient#spinnerGradient stop:nth-child(2)")!.getAttribute("stop-opacity")).toBe("0.01");
    expect(svg.querySelector("path")!.getAttribute("stroke")).toBe("url(#spinnerGradient)");
    expect(svg.querySelector("ellipse")!.getAttribute("stroke-width")).toBe("14");
  });
});

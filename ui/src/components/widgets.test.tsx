import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import Button from "./Button";
import ToggleOption from "./ToggleOption";
import Spinner from "./Spinner";

describe("Button", () => {
  it("has exactly btn and btn-primary by default and calls onClick", () => {
    const onClick = vi.fn();
    render(<Button onClick={onClick}>Retry</Button>);
    const button = screen.getByRole("button", { name: "Retry" });
    expect(button.className).toBe("btn btn-primary");
    fireEvent.click(button);
    expect(onClick).toHaveBeenCalledTimes(1);
  });

  it("adds the variant and the extra class, and ignores clicks while disabled", () => {
    const onClick = vi.fn();
    render(
      <Button onClick={onClick} variant="danger" className="wide" disabled>
        Go
      </Button>,
    );
    const button = screen.getByRole("button", { name: "Go" });
    expect(button.className).toBe("btn btn-danger wide");
    fireEvent.click(button);
    expect(onClick).not.toHaveBeenCalled();
  });
});

describe("ToggleOption", () => {
  function Controlled({ disabled = false }: { disabled?: boolean }) {
    const [on, setOn] = useState(false);
    return <ToggleOption label="Clean uninstall (remove all app data)" checked={on} onChange={setOn} disabled={disabled} />;
  }

  it("toggles from a click on its label through the parent's state", () => {
    const { container } = render(<Controlled />);
    fireEvent.click(screen.getByText("Clean uninstall (remove all app data)"));
    expect(container.querySelector(".toggle-switch")!.className).toBe("toggle-switch active");
    expect((container.querySelector(".toggle-slider") as HTMLElement).style.transform).toBe("translateX(20px)");
    fireEvent.click(container.querySelector(".toggle-switch")!);
    expect(container.querySelector(".toggle-switch")!.className).toBe("toggle-switch");
  });

  it("keeps its look when the parent ignores onChange, and does nothing while disabled", () => {
    const onChange = vi.fn();
    const { container, rerender } = render(<ToggleOption label="L" checked onChange={onChange} />);
    fireEvent.click(container.querySelector(".toggle-option")!);
    expect(onChange).toHaveBeenCalledWith(false);
    expect(container.querySelector(".toggle-switch")!.className).toBe("toggle-switch active");

    onChange.mockClear();
    rerender(<ToggleOption label="L" checked onChange={onChange} disabled />);
    expect(container.querySelector(".toggle-option")!.className).toBe("toggle-option disabled");
    fireEvent.click(container.querySelector(".toggle-option")!);
    expect(onChange).not.toHaveBeenCalled();
  });

  it("sizes track and knob from its properties", () => {
    const { container } = render(
      <ToggleOption label="L" checked={false} onChange={() => undefined} width="50%" fontSize="14px" switchWidth={60} switchHeight={30} />,
    );
    const track = container.querySelector(".toggle-switch") as HTMLElement;
    const knob = container.querySelector(".toggle-slider") as HTMLElement;
    expect((container.querySelector(".toggle-option") as HTMLElement).style.width).toBe("50%");
    expect((container.querySelector(".toggle-label") as HTMLElement).style.fontSize).toBe("14px");
    expect([track.style.width, track.style.height, track.style.borderRadius]).toEqual(["60px", "30px", "15px"]);
    expect([knob.style.width, knob.style.height, knob.style.transform]).toEqual(["26px", "26px", "none"]);
  });
});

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

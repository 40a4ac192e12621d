import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import ErrorView from "./ErrorView";
import { defaultLogoPath, errorIconPath } from "../constants/assets";

describe("ErrorView", () => {
  it("shows heading, message and error icon, and retries", () => {
    const onRetry = vi.fn();
    const { container } = render(<ErrorView errorHeading="Enrollment Failed" errorMessage={"line one\nline two"} onRetry={onRetry} />);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Enrollment Failed");
    expect(container.querySelector(".error-message")!.textContent).toBe("line one\nline two");
    expect(screen.getByAltText("Error").getAttribute("src")).toBe(errorIconPath);
    expect(container.querySelector(".error-logo-image")!.getAttribute("src")).toBe(defaultLogoPath);
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(onRetry).toHaveBeenCalledTimes(1);
  });
});

import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { installFakeHost } from "../../test/fakeHost";
import { defaultLogoPath } from "../../constants/assets";
import CompleteView from "./CompleteView";

describe("CompleteView", () => {
  it("shows the end of the onboarding and calls onFinish without arguments", () => {
    const host = installFakeHost();
    const onFinish = vi.fn();
    render(<CompleteView onFinish={onFinish} />);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Setup Complete");
    expect(document.querySelector(".onboarding-message")!.textContent).toBe("Your device has been successfully configured.");
    expect(document.querySelector(".onboarding-logo-image")!.getAttribute("src")).toBe(defaultLogoPath);
    fireEvent.click(screen.getByRole("button", { name: "Finish" }));
    expect(onFinish).toHaveBeenCalledWith();
    expect(host.calls).toEqual([]);
  });

  it("shows the organisation's logo", () => {
    render(<CompleteView onFinish={() => undefined} logoUrl="data:image/png;base64,iVBORw0KGgoAAAANSUhEUg==" />);
    expect(document.querySelector(".onboarding-logo-image")!.getAttribute("src")).toBe("data:image/png;base64,iVBORw0KGgoAAAANSUhEUg==");
  });
});

import { describe, expect, it } from "vitest";
import { render, screen } from "@testing-library/react";
import LandingView from "./LandingView";
import { defaultLogoPath } from "../constants/assets";

describe("LandingView", () => {
  it("shows the default logo, the warning sign and the two texts", () => {
    const { container } = render(<LandingView />);
    expect(screen.getByAltText("Tessaly Client").getAttribute("src")).toBe(defaultLogoPath);
    expect(container.querySelector(".warning-icon")!.textContent).toBe("\u26A0\uFE0F");
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("No network profile configured");
    expect(container.querySelector(".message")!.textContent).toBe("Contact your Administrator for provisioning link");
    expect(screen.queryByRole("button")).toBeNull();
  });
});

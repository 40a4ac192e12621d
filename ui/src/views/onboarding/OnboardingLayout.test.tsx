import { describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import { defaultLogoPath } from "../../constants/assets";
import OnboardingLayout from "./OnboardingLayout";

describe("OnboardingLayout", () => {
  it("holds logo, heading, message and action area in this order", () => {
    const { container } = render(
      <OnboardingLayout heading="H" message="M" className="downloading-container">
        <button>act</button>
      </OnboardingLayout>,
    );
    const outer = container.firstElementChild!;
    expect(outer.className).toBe("onboarding-container downloading-container");
    const content = outer.firstElementChild!;
    expect(content.className).toBe("onboarding-content");
    expect([...content.children].map((c) => c.className)).toEqual(["onboarding-logo", "onboarding-text", "onboarding-action"]);
    expect(content.querySelector("h1.onboarding-heading")!.textContent).toBe("H");
    expect(content.querySelector("p.onboarding-message")!.textContent).toBe("M");
    expect(content.querySelector(".onboarding-action > button")!.textContent).toBe("act");
  });

  const logos: { name: string; logoUrl?: string; src: string; classes: string }[] = [
    { name: "no logo", src: defaultLogoPath, classes: "onboarding-logo-image" },
    { name: "an empty logo", logoUrl: "", src: defaultLogoPath, classes: "onboarding-logo-image" },
    { name: "an organisation's logo", logoUrl: "https://cdn.example/l.png", src: "https://cdn.example/l.png", classes: "onboarding-logo-image custom-logo" },
  ];
  it.each(logos)("shows $name", ({ logoUrl, src, classes }) => {
    const { container } = render(<OnboardingLayout heading="H" message="M" {...(logoUrl === undefined ? {} : { logoUrl })} />);
    const img = container.querySelector(".onboarding-logo img")!;
    expect(img.getAttribute("src")).toBe(src);
    expect(img.className).toBe(classes);
    expect(img.getAttribute("alt")).toBe("Tessaly Client");
    expect(container.firstElementChild!.className).toBe("onboarding-container");
  });
});

import { afterEach, describe, expect, it } from "vitest";
import { act, fireEvent, render } from "@testing-library/react";
import { defaultLogoPath } from "../../constants/assets";
import { standardHost } from "../../test/fakeHost";
import { deferred, flush } from "../../test/async";
import { bytesOf, PNG_BYTES, serveLogos, SVG_TEXT } from "../../test/logoServer";
import OnboardingLayout from "./OnboardingLayout";

const PNG_DATA = `data:image/png;base64,${btoa(String.fromCharCode(...PNG_BYTES))}`;
const NOT_SHOWN = "WARN The organization's logo is not shown, the default logo is: ";
const settle = () => act(() => flush(60));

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

  const shown = (container: HTMLElement) => {
    const img = container.querySelector(".onboarding-logo img")!;
    return { src: img.getAttribute("src"), classes: img.className, alt: img.getAttribute("alt") };
  };
  const fallback = { src: defaultLogoPath, classes: "onboarding-logo-image", alt: "Tessaly Client" };
  const own = (src: string) => ({ src, classes: "onboarding-logo-image custom-logo", alt: "Tessaly Client" });

  const logos: { name: string; logoUrl?: string; src: string | null }[] = [
    { name: "no logo", src: null },
    { name: "an empty logo", logoUrl: "", src: null },
    { name: "a PNG in the address", logoUrl: PNG_DATA, src: PNG_DATA },
  ];
  it.each(logos)("shows $name from the first frame, fetching nothing", ({ logoUrl, src }) => {
    const host = standardHost();
    const { container } = render(<OnboardingLayout heading="H" message="M" {...(logoUrl === undefined ? {} : { logoUrl })} />);
    expect(shown(container)).toEqual(src === null ? fallback : own(src));
    expect(container.firstElementChild!.className).toBe("onboarding-container");
    expect(host.calls).toEqual([]);
  });

  it("shows an https logo once its bytes are a raster image, the default logo until then, and fetches it once", async () => {
    const address = "https://logo.tessaly.cloud/quenby.png";
    const body = deferred<void>();
    const host = standardHost();
    const asked = serveLogos(host, { [address]: { body: PNG_BYTES, contentType: "image/svg+xml" } });
    host.once("plugin:http|fetch_send", async (args: { rid: number }) => {
      await body.promise;
      return { status: 200, statusText: "OK", url: address, headers: [], rid: args.rid };
    });
    const first = render(<OnboardingLayout heading="H" message="M" logoUrl={address} />);
    await settle();
    expect(shown(first.container)).toEqual(fallback);
    await act(async () => body.resolve());
    await settle();
    const drawn = `data:image/png;base64,${btoa(String.fromCharCode(...PNG_BYTES))}`;
    expect(shown(first.container)).toEqual(own(drawn));

    // The next page's frame draws it at once, from what this page's life already knows.
    first.unmount();
    const next = render(<OnboardingLayout heading="H" message="M" logoUrl={address} />);
    expect(shown(next.container)).toEqual(own(drawn));
    expect(asked).toEqual([address]);
    expect(host.logLines()).toEqual([]);
  });

  it("keeps the default logo for an https logo that is no raster image", async () => {
    const address = "https://logo.tessaly.cloud/bomb.svg";
    const host = standardHost();
    serveLogos(host, { [address]: { body: SVG_TEXT, contentType: "image/svg+xml" } });
    const { container } = render(<OnboardingLayout heading="H" message="M" logoUrl={address} />);
    await settle();
    expect(shown(container)).toEqual(fallback);
    expect(host.logLines()).toEqual([`${NOT_SHOWN}its image is not a PNG, JPEG, GIF or WebP image`]);
  });

  const undecodable = [
    { name: "in the address", logoUrl: "data:image/png;base64,R0FSQkFHRQ==" },
    { name: "from an https address", logoUrl: "https://logo.tessaly.cloud/garbage.png" },
  ];
  it.each(undecodable)("shows the default logo, drawn as such, for a logo WebKit cannot decode $name", async ({ logoUrl }) => {
    const host = standardHost();
    serveLogos(host, { [logoUrl]: { body: bytesOf("\x89PNG\r\n\x1a\ngarbage") } });
    const { container } = render(<OnboardingLayout heading="H" message="M" logoUrl={logoUrl} />);
    await settle();
    const img = container.querySelector(".onboarding-logo img")!;
    expect(img.className).toBe("onboarding-logo-image custom-logo");
    fireEvent.error(img);
    await settle();
    expect(shown(container)).toEqual(fallback);
    // The default logo is the page's own: should it fail to load too, nothing changes.
    fireEvent.error(img);
    await settle();
    expect(shown(container)).toEqual(fallback);
    expect(host.logLines()).toEqual([`${NOT_SHOWN}its image cannot be decoded`]);
  });

  describe("in a page loaded again after its web process ended", () => {
    afterEach(() => window.history.replaceState(null, "", "/"));

    it.each([PNG_DATA, "https://logo.tessaly.cloud/after-crash.png"])("shows the default logo for %s and fetches nothing", async (logoUrl) => {
      window.history.replaceState(null, "", "/?logo=default");
      const host = standardHost();
      const asked = serveLogos(host, { [logoUrl]: { body: PNG_BYTES } });
      const { container } = render(<OnboardingLayout heading="H" message="M" logoUrl={logoUrl} />);
      expect(shown(container)).toEqual(fallback);
      await settle();
      expect(shown(container)).toEqual(fallback);
      expect(asked).toEqual([]);
      expect(host.logLines()).toEqual([`${NOT_SHOWN}the page was loaded again after its web process ended`]);
    });
  });
});

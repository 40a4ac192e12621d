import { describe, expect, it } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { defaultLogoPath } from "../constants/assets";
import { standardHost } from "../test/fakeHost";
import { flush } from "../test/async";
import { PNG_BYTES, serveLogos } from "../test/logoServer";
import NetworksHeader from "./NetworksHeader";

const PNG_DATA = `data:image/png;base64,${btoa(String.fromCharCode(...PNG_BYTES))}`;

describe("NetworksHeader", () => {
  const logo = () => {
    const img = screen.getByRole("img", { name: "Organization Logo" });
    return { src: img.getAttribute("src"), classes: img.className };
  };
  const fallback = { src: defaultLogoPath, classes: "networks-logo default-logo" };

  it.each([null, ""])("shows the fallback logo, drawn white, for the logo %j", (logoUrl) => {
    standardHost();
    render(<NetworksHeader logoUrl={logoUrl} />);
    expect(logo()).toEqual(fallback);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Network Profile");
  });

  it("shows the stored https logo in its own colours once its bytes are a PNG, and the fallback when WebKit cannot decode it", async () => {
    const address = "https://logo.tessaly.cloud/corp.png";
    const host = standardHost();
    serveLogos(host, { [address]: { body: PNG_BYTES } });
    render(<NetworksHeader logoUrl={address} />);
    expect(logo()).toEqual(fallback);
    await act(() => flush(60));
    expect(logo()).toEqual({ src: PNG_DATA, classes: "networks-logo" });

    fireEvent.error(screen.getByRole("img", { name: "Organization Logo" }));
    await act(() => flush(60));
    expect(logo()).toEqual(fallback);
    expect(host.logLines()).toEqual(["WARN The organization's logo is not shown, the default logo is: its image cannot be decoded"]);
  });
});

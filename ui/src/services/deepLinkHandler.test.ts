import { describe, expect, it } from "vitest";
import { FakeHost, installFakeHost } from "../test/fakeHost";
import { DeepLinkHandler, parseEnrollmentUrl } from "./deepLinkHandler";

describe("parseEnrollmentUrl", () => {
  const cases: { link: string; result: { enrollmentUrl: string; jwtToken: string } | null }[] = [
    {
      link: "tessalyclient://enroll.quenby.example/api/v1/mobile/enroll/eyJ.a.b",
      result: { enrollmentUrl: "https://enroll.quenby.example/api/v1/mobile/enroll/eyJ.a.b", jwtToken: "eyJ.a.b" },
    },
    {
      link: "tessalyclient://h:8443/api/v1/mobile/enroll/tok?x=1#f",
      result: { enrollmentUrl: "https://h:8443/api/v1/mobile/enroll/tok?x=1#f", jwtToken: "tok" },
    },
    { link: "tessalyclient://h/api/v1/mobile/enroll/", result: null },
    { link: "TESSALYCLIENT://h/api/v1/mobile/enroll/tok", result: null },
    { link: "https://h/api/v1/mobile/enroll/tok", result: null },
    { link: "tessalyclient://h/other?next=api/v1/mobile/enroll/x", result: { enrollmentUrl: "https://h/other?next=api/v1/mobile/enroll/x", jwtToken: "other" } },
    { link: "tessalyclient:// bad host/api/v1/mobile/enroll/t", result: null },
  ];

  it.each(cases)("$link", ({ link, result }) => {
    expect(parseEnrollmentUrl(link)).toEqual(result);
  });
});

describe("DeepLinkHandler", () => {
  it("accepts links whose lower-case form holds the enroll path", () => {
    const handler = new DeepLinkHandler();
    expect(handler.isOnboardingLink("tessalyclient://h/API/V1/Mobile/Enroll/t")).toBe(true);
    expect(handler.isOnboardingLink("tessalyclient://h/api/v2/t")).toBe(false);
    expect(handler.isOnboardingLink(42)).toBe(false);
  });

  it("opens the first launch link, then links from both events", async () => {
    const opened: string[] = [];
    const host = installFakeHost(
      new FakeHost().on("plugin:deep-link|get_current", ["tessalyclient://h/api/v1/mobile/enroll/first", "tessalyclient://h/api/v1/mobile/enroll/second"]),
    );
    await new DeepLinkHandler((link) => opened.push(link)).initialize();
    host.emit("deep-link://new-url", ["tessalyclient://h/api/v1/mobile/enroll/a"]);
    host.emit("deep-link://new-url", []);
    host.emit("deep-link-received", "tessalyclient://h/unrelated");
    host.emit("deep-link-received", "tessalyclient://h/api/v1/mobile/enroll/b");
    expect(opened).toEqual([
      "tessalyclient://h/api/v1/mobile/enroll/first",
      "tessalyclient://h/api/v1/mobile/enroll/a",
      "tessalyclient://h/api/v1/mobile/enroll/b",
    ]);
  });

  it("fails before subscribing when the launch link cannot be asked", async () => {
    const host = installFakeHost(new FakeHost().fail("plugin:deep-link|get_current", "no deep-link service"));
    await expect(new DeepLinkHandler(() => undefined).initialize()).rejects.toBe("no deep-link service");
    expect(host.callsTo("plugin:event|listen")).toEqual([]);
  });
});

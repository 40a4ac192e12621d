import { describe, expect, it } from "vitest";
import { FakeHost } from "./fakeHost";

describe("FakeHost", () => {
  it("rejects a command nobody programmed and remembers it, so the test fails afterwards", async () => {
    const host = new FakeHost();
    await expect(host.invoke("plugin:fs|exists", { path: "/x" })).rejects.toBe("FakeHost: no answer programmed for plugin:fs|exists");
    expect(host.unanswered).toEqual(["plugin:fs|exists"]);
  });

  it("answers queued answers first, then the persistent one", async () => {
    const host = new FakeHost().on("plugin:app|version", "1.0.0").once("plugin:app|version", "0.9");
    expect(await host.invoke("plugin:app|version")).toBe("0.9");
    expect(await host.invoke("plugin:app|version")).toBe("1.0.0");
  });

  it("fails the test when the code asks for a directory other than the configuration directory", async () => {
    const host = new FakeHost().useConfigHome();
    expect(await host.invoke("plugin:path|resolve_directory", { directory: 3, path: null })).toBe("/home/tester/.config");
    await expect(host.invoke("plugin:path|resolve_directory", { directory: 21, path: null })).rejects.toMatch(/directory 21/);
    expect(host.unanswered).toEqual(["plugin:path|resolve_directory (directory 21)"]);
  });
});

import { describe, expect, it } from "vitest";
import { FakeHost, installFakeHost } from "../test/fakeHost";
import { invoke } from "./host";
import { getVersion } from "./app";

describe("host access", () => {
  it("rejects with a text when no host has been injected", async () => {
    delete window.__TESSALY__;
    await expect(invoke("plugin:app|version")).rejects.toBe("Tessaly host bridge is not available");
  });

  it("passes the host's error text on unchanged", async () => {
    installFakeHost(new FakeHost().fail("plugin:app|version", "boom"));
    await expect(getVersion()).rejects.toBe("boom");
  });
});

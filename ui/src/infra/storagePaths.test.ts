import { describe, expect, it, vi } from "vitest";
import { CONFIG_DIR, FakeHost, TEST_CONFIG_HOME, installFakeHost, standardHost } from "../test/fakeHost";
import { getStoragePaths } from "./storagePaths";

// getStoragePaths keeps the first answer for the life of the page: each case that needs another
// answer, or none yet, loads a fresh copy of the module.
async function freshGetStoragePaths() {
  vi.resetModules();
  return (await import("./storagePaths")).getStoragePaths;
}

describe("getStoragePaths", () => {
  it("builds every path in tessalyclient of the host's configuration directory", async () => {
    standardHost();
    expect(await getStoragePaths()).toEqual({
      BASE_DIR: CONFIG_DIR,
      TEMP_DIR: `${CONFIG_DIR}/temp`,
      CONFIG_DIR,
      LOGS_DIR: `${CONFIG_DIR}/logs`,
      PRIVATE_KEY: `${CONFIG_DIR}/certs/private.key`,
      CERTIFICATE: `${CONFIG_DIR}/certs/certificate.pem`,
      CA_CERTIFICATE: `${CONFIG_DIR}/certs/ca-certificate.pem`,
    });
    expect(CONFIG_DIR).toBe("/home/tester/.config/tessalyclient");
  });

  // The host's answer -> BASE_DIR, joined as the host joins its own directory.
  const bases: { answer: string; base: string }[] = [
    { answer: TEST_CONFIG_HOME, base: `${TEST_CONFIG_HOME}/tessalyclient` },
    { answer: "/srv/cfg", base: "/srv/cfg/tessalyclient" },
    { answer: "/srv/cfg/", base: "/srv/cfg/tessalyclient" },
    { answer: "/", base: "/tessalyclient" },
  ];

  it.each(bases)("takes its base from the host's answer $answer", async ({ answer, base }) => {
    const fresh = await freshGetStoragePaths();
    const host = installFakeHost(new FakeHost().useConfigHome(answer));
    const paths = await fresh();
    expect([paths.BASE_DIR, paths.CONFIG_DIR, paths.LOGS_DIR]).toEqual([base, base, `${base}/logs`]);
    expect(host.callsTo("plugin:path|resolve_directory").map((c) => c.args)).toEqual([{ directory: 3, path: null }]);
  });

  it("asks the path service once, and again after a failure that it does not cache", async () => {
    const fresh = await freshGetStoragePaths();
    const host = installFakeHost(new FakeHost().failOnce("plugin:path|resolve_directory", "no home").useConfigHome().useLogging());
    await expect(fresh()).rejects.toBe("no home");
    expect((await fresh()).BASE_DIR).toBe(CONFIG_DIR);
    await fresh();
    expect(host.callsTo("plugin:path|resolve_directory")).toHaveLength(2);
    expect(host.logLines()).toEqual([]);
  });
});

import { describe, expect, it } from "vitest";
import { CONFIG_DIR, standardHost } from "../test/fakeHost";
import { FileSystemService, joinCaBundle } from "./certificateStore";

const CERTS = `${CONFIG_DIR}/certs`;
const KEY = `${CERTS}/private.key`;
const CERT = `${CERTS}/certificate.pem`;
const CA = `${CERTS}/ca-certificate.pem`;
const PEM = (name: string) => `-----BEGIN CERTIFICATE-----\n${name}\n-----END CERTIFICATE-----`;

describe("joinCaBundle", () => {
  const cases: { name: string; server: string; extra?: string[] | null; bundle: string }[] = [
    { name: "a server CA ending with a line break", server: `${PEM("S")}\n`, bundle: PEM("S") },
    { name: "white space around the server CA", server: `  \n${PEM("S")}\r\n\n`, bundle: PEM("S") },
    { name: "no further CAs", server: PEM("S"), extra: null, bundle: PEM("S") },
    { name: "an empty list", server: PEM("S"), extra: [], bundle: PEM("S") },
    { name: "two further CAs, one empty", server: PEM("S"), extra: [`${PEM("A")}\n`, " \n "], bundle: `${PEM("S")}\n${PEM("A")}` },
    { name: "three CAs in order", server: PEM("S"), extra: [PEM("A"), PEM("B")], bundle: `${PEM("S")}\n${PEM("A")}\n${PEM("B")}` },
  ];
  it.each(cases)("$name", ({ server, extra, bundle }) => {
    expect(joinCaBundle(server, extra)).toBe(bundle);
  });
});

describe("FileSystemService", () => {
  it("creates CONFIG_DIR and its certs directory before the first write", async () => {
    const host = standardHost();
    expect(await new FileSystemService().saveClientCertificate(PEM("C"))).toBe(CERT);
    const order = host.calls.filter((c) => c.cmd.startsWith("plugin:fs|")).map((c) => c.cmd);
    expect(order).toEqual(["plugin:fs|mkdir", "plugin:fs|mkdir", "plugin:fs|write_text_file"]);
    expect(host.callsTo("plugin:fs|mkdir").map((c) => (c.args as { path: string }).path)).toEqual([CONFIG_DIR, CERTS]);
    expect(host.files.get(CERT)).toBe(PEM("C"));
  });

  it("stores the CA bundle and says how many further CAs it adds", async () => {
    const host = standardHost();
    expect(await new FileSystemService().saveServerCACertificate(`${PEM("S")}\n`, [PEM("A"), ""])).toBe(CA);
    expect(host.files.get(CA)).toBe(`${PEM("S")}\n${PEM("A")}`);
    expect(host.logLines()).toEqual(["INFO Adding 2 additional CA certificate(s) to bundle"]);
  });

  it("writes no Adding line without further CAs", async () => {
    const host = standardHost();
    await new FileSystemService().saveServerCACertificate(PEM("S"), []);
    await new FileSystemService().saveServerCACertificate(PEM("S"));
    expect(host.logLines()).toEqual([]);
  });

  it("stores the key exactly as given, in one write (the host makes the file anew, its owner's alone)", async () => {
    const host = standardHost({ [KEY]: "old key of unknown permissions" });
    const key = "-----BEGIN PRIVATE KEY-----\nK\n-----END PRIVATE KEY-----\n";
    expect(await new FileSystemService().savePrivateKey(key)).toBe(KEY);
    expect(host.files.get(KEY)).toBe(key);
    const onKey = host.calls.filter((c) => JSON.stringify(c).includes("private.key")).map((c) => c.cmd);
    expect(onKey).toEqual(["plugin:fs|write_text_file"]);
  });

  it("leaves the previous key when the new one cannot be written", async () => {
    const host = standardHost({ [KEY]: "OLD KEY" }).failOnce("plugin:fs|write_text_file", "No space left on device");
    await expect(new FileSystemService().savePrivateKey("NEW KEY")).rejects.toBe("No space left on device");
    expect(host.files.get(KEY)).toBe("OLD KEY");
    expect(host.logLines()).toEqual([
      `ERROR Failed to write file ${KEY}: No space left on device`,
      `ERROR Failed to write file ${KEY}: No space left on device`,
    ]);
  });

  it("leaves two lines for a failed write and three for a directory that cannot be made", async () => {
    const host = standardHost().fail("plugin:fs|write_text_file", "disk full");
    await expect(new FileSystemService().saveClientCertificate("C")).rejects.toBe("disk full");
    expect(host.logLines()).toEqual([`ERROR Failed to write file ${CERT}: disk full`, `ERROR Failed to write file ${CERT}: disk full`]);

    const denied = standardHost().fail("plugin:fs|mkdir", "denied");
    await expect(new FileSystemService().saveClientCertificate("C")).rejects.toBe("denied");
    expect(denied.logLines()).toEqual([
      `ERROR Failed to create directory ${CONFIG_DIR}: denied`,
      "ERROR Failed to create config directory: denied",
      `ERROR Failed to write file ${CERT}: denied`,
    ]);
  });
});

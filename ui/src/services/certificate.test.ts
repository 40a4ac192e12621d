import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as fs from "node:fs";
import * as path from "node:path";
import { CONFIG_DIR, FakeHost, installFakeHost, standardHost } from "../test/fakeHost";
import { CSR_BASE64, PKCS8_KEY, TRADITIONAL_KEY, fakeOpenssl } from "../test/onboardingHost";
import { nodeHost, run, type NodeHost } from "../test/nodeHost";
import { buildGenRsaCommand, buildOpenSslConfig, CertificateService } from "./certificate";

const TEMP_DIR = `${CONFIG_DIR}/temp`;
const UUID = "2b1f0c9e-5d0a-4c7e-9a55-5e2f3f0a8d11";

describe("buildOpenSslConfig", () => {
  it("writes the fifteen lines, each ended by a line feed", () => {
    expect(buildOpenSslConfig("ann@quenby.example", UUID)).toBe(
      "[req]\ndefault_bits = 2048\nprompt = no\ndefault_md = sha256\ndistinguished_name = dn\nreq_extensions = v3_req\n\n" +
        "[dn]\nO=Quenby\nCN=ann@quenby.example\nOU=Quenby\nC=US\n\n" +
        `[v3_req]\nsubjectAltName = DNS:${UUID}\n`,
    );
  });

  const literals: { email: string; line: string }[] = [
    { email: "jürgen@ex.de", line: "CN=jürgen@ex.de" },
    { email: "a\nb@x", line: "CN=a\\nb@x" },
    { email: "[evil]#c$d", line: "CN=[evil]\\#c\\$d" },
    { email: ` a"b'c\\ `, line: `CN=" "a\\"b\\'c\\\\" "` },
  ];
  it.each(literals)("keeps $email on its line as one literal value", ({ email, line }) => {
    const lines = buildOpenSslConfig(email, UUID).split("\n");
    expect(lines).toHaveLength(16);
    expect(lines[9]).toBe(line);
  });

  it("refuses an address with a NUL, which no escape can carry", () => {
    expect(() => buildOpenSslConfig("a\0b", UUID)).toThrow("The e-mail address holds a NUL character");
  });
});

describe("buildGenRsaCommand", () => {
  it("names openssl genrsa with the key path and size", () => {
    expect(buildGenRsaCommand("/k.pem")).toEqual({ path: "openssl", args: ["genrsa", "-out", "/k.pem", "2048"] });
    expect(buildGenRsaCommand("/k.pem", 4096).args[3]).toBe("4096");
  });
});

/** The runs with the generation's directory written as DIR. */
function shape(runs: { args: string[] }[]): string[][] {
  const dir = runs[0].args[2].replace(/\/[^/]+$/, "");
  return runs.map((r) => r.args.map((a) => a.replace(dir, "DIR")));
}

const tempGone = (host: FakeHost) =>
  [...host.dirs, ...host.files.keys()].every((p) => p !== TEMP_DIR && !p.startsWith(`${TEMP_DIR}/`));

describe("CertificateService.generateCSR with a fake openssl", () => {
  const success = ["INFO Generating 2048-bit RSA key pair...", "INFO Generating CSR with SubjectAltName extension...", "INFO CSR generated successfully (base64 DER format)"];

  it("runs the tool in order in a working directory of its own and removes TEMP_DIR afterwards", async () => {
    const host = standardHost();
    const runs = fakeOpenssl(host);
    const result = await new CertificateService().generateCSR(UUID, "ann@quenby.example");
    expect(result).toEqual({ csr: CSR_BASE64, privateKey: TRADITIONAL_KEY });
    expect(shape(runs)).toEqual([
      ["genrsa", "-out", "DIR/temp-private-key.pem", "2048"],
      ["req", "-new", "-key", "DIR/temp-private-key.pem", "-out", "DIR/temp-csr.pem", "-config", "DIR/temp-openssl.cnf", "-utf8"],
      ["req", "-outform", "DER", "-in", "DIR/temp-csr.pem", "-out", "DIR/temp-csr.der"],
      ["base64", "-in", "DIR/temp-csr.der", "-A"],
    ]);
    expect(runs[0].args[2].startsWith(`${TEMP_DIR}/`)).toBe(true);
    const mkdir = host.callsTo("plugin:fs|mkdir")[0].args as { path: string };
    expect(runs[0].args[2]).toBe(`${mkdir.path}/temp-private-key.pem`);
    expect(host.logLines()).toEqual(success);
    expect(tempGone(host)).toBe(true);
  });

  it("passes a PKCS#8 key once through openssl rsa and keeps what it wrote", async () => {
    const host = standardHost();
    const runs = fakeOpenssl(host, { key: PKCS8_KEY });
    const result = await new CertificateService().generateCSR(UUID, "ann@quenby.example");
    expect(shape(runs)[1]).toEqual(["rsa", "-in", "DIR/temp-private-key.pem", "-out", "DIR/temp-private-key.pem.traditional"]);
    expect(runs).toHaveLength(5);
    expect(result.privateKey).toBe(TRADITIONAL_KEY);
    expect(host.logLines()).toEqual(success);
  });

  it("keeps the first key when the rewrite fails, silently", async () => {
    const host = standardHost();
    fakeOpenssl(host, { key: PKCS8_KEY, fail: { rsa: { code: 1, stderr: "unable to load key" } } });
    expect((await new CertificateService().generateCSR(UUID, "a@b")).privateKey).toBe(PKCS8_KEY);
    expect(host.logLines()).toEqual(success);
  });

  it("does not rewrite an encrypted PKCS#8 key", async () => {
    const host = standardHost();
    const encrypted = "-----BEGIN ENCRYPTED PRIVATE KEY-----\nX\n-----END ENCRYPTED PRIVATE KEY-----\n";
    const runs = fakeOpenssl(host, { key: encrypted });
    expect((await new CertificateService().generateCSR(UUID, "a@b")).privateKey).toBe(encrypted);
    expect(runs.map((r) => r.args[0])).toEqual(["genrsa", "req", "req", "base64"]);
  });

  it("takes an empty request text when the base64 run fails", async () => {
    const host = standardHost();
    fakeOpenssl(host, { fail: { base64: { code: 1, stderr: "no" } } });
    expect((await new CertificateService().generateCSR(UUID, "a@b")).csr).toBe("");
  });

  const failures: { name: string; setup: (host: FakeHost) => void; failure: unknown; logged: string }[] = [
    {
      name: "genrsa exits non-zero",
      setup: (h) => fakeOpenssl(h, { fail: { genrsa: { code: 1, stderr: "genrsa: bad\n" } } }),
      failure: new Error("Failed to generate private key: genrsa: bad\n"),
      logged: "ERROR CSR generation failed: Error: Failed to generate private key: genrsa: bad\n",
    },
    {
      name: "the request cannot be made",
      setup: (h) => fakeOpenssl(h, { fail: { "req-new": { code: 1, stderr: "string too long" } } }),
      failure: new Error("Failed to generate CSR: string too long"),
      logged: "ERROR CSR generation failed: Error: Failed to generate CSR: string too long",
    },
    {
      name: "the DER conversion fails",
      setup: (h) => fakeOpenssl(h, { fail: { "req-der": { code: 2, stderr: "bad" } } }),
      failure: new Error("Failed to convert CSR to DER: bad"),
      logged: "ERROR CSR generation failed: Error: Failed to convert CSR to DER: bad",
    },
    {
      name: "the configuration file is gone",
      setup: (h) =>
        fakeOpenssl(h, {
          onRun: (which, args) => {
            if (which === "genrsa") h.files.delete(args[2].replace("temp-private-key.pem", "temp-openssl.cnf"));
          },
        }),
      failure: new Error("Config file not found before CSR generation"),
      logged: "ERROR CSR generation failed: Error: Config file not found before CSR generation",
    },
    {
      name: "the key file is empty",
      setup: (h) => fakeOpenssl(h, { key: "" }),
      failure: new Error("Failed to read private key file"),
      logged: "ERROR CSR generation failed: Error: Failed to read private key file",
    },
    {
      name: "the tool cannot run",
      setup: (h) => h.fail("plugin:shell|execute", "program not allowed on the configured shell scope: openssl"),
      failure: "program not allowed on the configured shell scope: openssl",
      logged: "ERROR CSR generation failed: program not allowed on the configured shell scope: openssl",
    },
    {
      name: "the address holds a NUL",
      setup: (h) => fakeOpenssl(h),
      failure: new Error("The e-mail address holds a NUL character"),
      logged: "ERROR CSR generation failed: Error: The e-mail address holds a NUL character",
    },
  ];

  it.each(failures)("fails when $name, logs it and removes TEMP_DIR", async ({ name, setup, failure, logged }) => {
    const host = standardHost();
    setup(host);
    const email = name.includes("NUL") ? "a\0b" : "a@b";
    await expect(new CertificateService().generateCSR(UUID, email)).rejects.toEqual(failure);
    expect(host.logLines().filter((l) => l.startsWith("ERROR"))).toEqual([logged]);
    expect(tempGone(host)).toBe(true);
  });

  it("passes a failure of the path service on before anything is logged or made", async () => {
    vi.resetModules();
    const { CertificateService: Fresh } = await import("./certificate");
    const host = installFakeHost(new FakeHost().useMemoryFs().useLogging().fail("plugin:path|resolve_directory", "no home"));
    await expect(new Fresh().generateCSR(UUID, "a@b")).rejects.toBe("no home");
    expect(host.commands()).toEqual(["plugin:path|resolve_directory"]);
  });

  it("passes the repository's failure to make the directory on, after both lines", async () => {
    const host = standardHost().fail("plugin:fs|mkdir", "denied");
    fakeOpenssl(host);
    await expect(new CertificateService().generateCSR(UUID, "a@b")).rejects.toBe("denied");
    expect(host.logLines()).toEqual([expect.stringMatching(/^ERROR Failed to create directory .*: denied$/), "ERROR CSR generation failed: denied"]);
  });

  it("logs a failed cleanup and still answers", async () => {
    const host = standardHost();
    fakeOpenssl(host);
    host.dirs.add(TEMP_DIR);
    host.fail("plugin:fs|remove", "busy");
    const result = await new CertificateService().generateCSR(UUID, "a@b");
    expect(result.csr).toBe(CSR_BASE64);
    expect(host.logLines().filter((l) => l.includes("cleanup"))).toEqual([
      "ERROR Failed to cleanup temp directory: busy",
      "ERROR Failed to cleanup temp directory: busy",
    ]);
  });

  it("keeps two overlapping generations apart and removes TEMP_DIR only after the last", async () => {
    const host = standardHost();
    // The in-memory tree makes no parents; the real service does.
    host.dirs.add(TEMP_DIR);
    const seen: string[] = [];
    fakeOpenssl(host, {
      onRun: (_which, args) => {
        // Each run finds its own generation's files, whatever the other one did meanwhile.
        const dir = args.find((a) => a.startsWith(`${TEMP_DIR}/`))!.replace(/\/[^/]+$/, "");
        seen.push(dir);
        expect(host.files.has(`${dir}/temp-openssl.cnf`)).toBe(true);
      },
    });
    const service = new CertificateService();
    const [a, b] = await Promise.all([service.generateCSR(UUID, "a@x"), service.generateCSR(UUID, "b@x")]);
    expect([a.csr, b.csr]).toEqual([CSR_BASE64, CSR_BASE64]);
    expect(new Set(seen).size).toBe(2);
    const removed = host.callsTo("plugin:fs|remove").map((c) => (c.args as { path: string }).path);
    expect(removed.at(-1)).toBe(TEMP_DIR);
    expect(removed.filter((p) => p === TEMP_DIR)).toHaveLength(1);
    expect(tempGone(host)).toBe(true);
  });
});

// Real processes: generous limits, as key generation on a busy machine can take seconds.
describe("CertificateService.generateCSR with the real openssl", { timeout: 60_000 }, () => {
  let world: NodeHost;
  // A fresh module graph for each test: the storage paths cache the first home directory.
  let CertificateService: typeof import("./certificate").CertificateService;
  beforeEach(async () => {
    vi.resetModules();
    ({ CertificateService } = await import("./certificate"));
    world = nodeHost();
  });
  afterEach(() => world.remove());

  async function request(csrBase64: string, ...args: string[]): Promise<string> {
    const der = path.join(world.home, "request.der");
    fs.writeFileSync(der, Buffer.from(csrBase64, "base64"));
    const out = await run("openssl", ["req", "-inform", "DER", "-in", der, "-noout", ...args]);
    expect(out.code, out.stderr).toBe(0);
    return out.stdout;
  }

  /** The subject's entries as openssl shows them, one a line; control characters as \XX. */
  async function subjectEntries(csr: string): Promise<string[]> {
    const text = await request(csr, "-subject", "-nameopt", "utf8,sep_multiline,esc_ctrl");
    return text.split("\n").slice(1, -1).map((l) => l.replace(/^ {4}/, ""));
  }
  const shown = (value: string) =>
    [...value]
      .map((ch) => {
        const code = ch.codePointAt(0)!;
        if (ch === "\\") return "\\\\";
        if (code < 0x20 || code === 0x7f) return `\\${code.toString(16).toUpperCase().padStart(2, "0")}`;
        return ch;
      })
      .join("");

  it("yields a DER request with the subject, the SAN and a SHA-256 signature, and the key that matches it", async () => {
    const result = await new CertificateService().generateCSR(UUID, "ann@quenby.example");
    expect(result.csr).toMatch(/^[A-Za-z0-9+/]+=*$/);
    const text = await request(result.csr, "-text");
    expect(text).toContain("Subject: O = Quenby, CN = ann@quenby.example, OU = Quenby, C = US");
    expect(text).toMatch(/X509v3 Subject Alternative Name: *\n *DNS:2b1f0c9e-5d0a-4c7e-9a55-5e2f3f0a8d11\n/);
    expect(text).toContain("Public-Key: (2048 bit)");
    expect(text).toContain("Signature Algorithm: sha256WithRSAEncryption");
    expect(await request(result.csr, "-verify")).toBe("");

    const keyFile = path.join(world.home, "key.pem");
    fs.writeFileSync(keyFile, result.privateKey);
    const fromKey = await run("openssl", ["pkey", "-in", keyFile, "-pubout"]);
    expect(await request(result.csr, "-pubkey")).toBe(fromKey.stdout);
    expect(fs.existsSync(`${world.configDir}/temp`)).toBe(false);
    expect(world.host.logLines().filter((l) => l.startsWith("ERROR"))).toEqual([]);
  });

  it("removes TEMP_DIR after a failing run", async () => {
    // A common name has at most 64 characters: the tool refuses the request.
    const failure = await new CertificateService().generateCSR(UUID, `${"x".repeat(70)}@ex.com`).catch((e: unknown) => e);
    expect((failure as Error).message).toMatch(/^Failed to generate CSR: /);
    expect(fs.existsSync(`${world.configDir}/temp`)).toBe(false);
    expect(fs.existsSync(world.configDir)).toBe(true);
  });

  const hostile = [
    "ann@quenby.example",
    "jürgen.müller@beispiel.de",
    "a\nb@x.example",
    "a\r\nCN=second@x",
    "x\n[dn]\nCN=evil@x",
    "ann@x.example # comment",
    "ann$HOME@x${ENV::HOME}",
    " lead and trail@x ",
    `q"u'o\\te@x`,
    "tab\there@x\t",
    "a,b+c=d;<>@x",
    "\\n@x",
  ];
  it.each(hostile)("makes exactly one CN equal to the whole address %j", async (email) => {
    const { csr } = await new CertificateService().generateCSR(UUID, email);
    expect(await subjectEntries(csr)).toEqual(["O=Quenby", `CN=${shown(email)}`, "OU=Quenby", "C=US"]);
  });

  it("keeps two overlapping generations apart", async () => {
    const service = new CertificateService();
    const [a, b] = await Promise.all([service.generateCSR(UUID, "first@x"), service.generateCSR(UUID, "second@x")]);
    expect((await subjectEntries(a.csr))[1]).toBe("CN=first@x");
    expect((await subjectEntries(b.csr))[1]).toBe("CN=second@x");
    expect(a.privateKey).not.toBe(b.privateKey);
    expect(fs.existsSync(`${world.configDir}/temp`)).toBe(false);
  });
});

// Fakes of the programs and the server that onboarding talks to, on top of the fake host's
// in-memory file tree: an openssl that leaves files where the real one would, and an enrollment
// service behind "plugin:http|fetch".
import type { FakeHost } from "./fakeHost";
import { streamBody, type ReadBodyArgs } from "./hostBody";

export const TRADITIONAL_KEY = "-----BEGIN RSA PRIVATE KEY-----\nTRADITIONAL\n-----END RSA PRIVATE KEY-----\n";
export const PKCS8_KEY = "-----BEGIN PRIVATE KEY-----\nPKCS8\n-----END PRIVATE KEY-----\n";
export const CSR_BASE64 = "MIICsjCCAZoCAQAwSTEPMA0GA1UECgwGUXVlbmJ5";

export interface OpensslRun {
  args: string[];
}

export interface FakeOpensslOptions {
  /** What genrsa writes into its key file. */
  key?: string;
  /** Exit code and standard error per subcommand ("genrsa", "rsa", "req-new", "req-der", "base64"). */
  fail?: Partial<Record<string, { code: number; stderr: string }>>;
  /** Answers the runs of other programs; without it they are refused as the permission set would. */
  otherPrograms?: (call: { program: string; args: string[] }) => unknown;
  /** Called before each run with the subcommand and the arguments. */
  onRun?: (which: string, args: string[]) => void;
}

function subcommand(args: string[]): string {
  if (args[0] === "req") return args.includes("-new") ? "req-new" : "req-der";
  return args[0];
}

/** Answers "plugin:shell|execute" for openssl like the real tool, on the host's file tree. */
export function fakeOpenssl(host: FakeHost, options: FakeOpensslOptions = {}): OpensslRun[] {
  const runs: OpensslRun[] = [];
  const out = (args: string[]) => args[args.indexOf("-out") + 1];
  host.on("plugin:shell|execute", (call: { program: string; args: string[] }) => {
    if (call.program !== "openssl" && options.otherPrograms) return options.otherPrograms(call);
    if (call.program !== "openssl") return Promise.reject(`program not allowed on the configured shell scope: ${call.program}`);
    const args = call.args;
    runs.push({ args });
    const which = subcommand(args);
    options.onRun?.(which, args);
    const failure = options.fail?.[which];
    if (failure) return { code: failure.code, signal: null, stdout: "", stderr: failure.stderr };
    switch (which) {
      case "genrsa":
        host.files.set(out(args), options.key ?? TRADITIONAL_KEY);
        break;
      case "rsa":
        host.files.set(out(args), TRADITIONAL_KEY);
        break;
      case "req-new":
        host.files.set(out(args), "-----BEGIN CERTIFICATE REQUEST-----\n...\n");
        break;
      case "req-der":
        host.files.set(out(args), "DER");
        break;
      case "base64":
        return { code: 0, signal: null, stdout: `${CSR_BASE64}\n`, stderr: "" };
    }
    return { code: 0, signal: null, stdout: "", stderr: "" };
  });
  return runs;
}

export interface EnrollmentExchange {
  url: string;
  method: string;
  headers: [string, string][];
  body: string;
}

/**
 * Answers the enrollment request with the status and body (a value is sent as JSON text), or
 * rejects the fetch with a host failure text.
 */
export function fakeEnrollmentServer(
  host: FakeHost,
  answer: { status?: number; statusText?: string; body?: unknown } | { failure: string },
): EnrollmentExchange[] {
  const exchanges: EnrollmentExchange[] = [];
  host.on("plugin:http|fetch", (args: { clientConfig: { url: string; method: string; headers: [string, string][]; data: number[] } }) => {
    const { url, method, headers, data } = args.clientConfig;
    exchanges.push({ url, method, headers, body: new TextDecoder().decode(Uint8Array.from(data)) });
    if ("failure" in answer) return Promise.reject(answer.failure.replace("{url}", url));
    return 11;
  });
  if ("failure" in answer) return exchanges;
  const { status = 200, statusText = "OK", body = {} } = answer;
  const text = typeof body === "string" ? body : JSON.stringify(body);
  host.on("plugin:http|fetch_send", () => ({ status, statusText, url: exchanges.at(-1)?.url, headers: [], rid: 12 }));
  host.on("plugin:http|fetch_read_body", (args: ReadBodyArgs, _o: unknown, h: FakeHost) =>
    streamBody(h, args, new TextEncoder().encode(text)),
  );
  return exchanges;
}

/** A token whose payload is the claims, with a signature part. */
export function tokenFor(claims: unknown, signature = "c2ln"): string {
  const bytes = new TextEncoder().encode(JSON.stringify(claims));
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  const payload = btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  return `eyJhbGciOiJSUzI1NiJ9.${payload}${signature === "" ? "" : `.${signature}`}`;
}

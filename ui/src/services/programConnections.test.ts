import { spawnSync } from "node:child_process";
import * as fs from "node:fs";
import * as os from "node:os";
import * as path from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { standardHost } from "../test/fakeHost";
import { ConnectionFiles, connectionFiles, readBlocks } from "./programConnections";
import CONNECTION_FUNCTIONS from "./connections.sh?script";

// nmcli's terse detail output as the real one writes it: every value as it is (':' and '\' too,
// line breaks too), a blank line between connections, the 802-1x fields only for a connection
// that has that setting.
const block = (uuid: string, files?: [string, string, string]) =>
  `connection.uuid:${uuid}\n` +
  (files ? `802-1x.client-cert:${files[0]}\n802-1x.private-key:${files[1]}\n802-1x.ca-cert:${files[2]}\n` : "");
const text = (...blocks: string[]) => blocks.join("\n");
const set = (dir: string): [string, string, string] => [`${dir}/certificate.pem`, `${dir}/private.key`, `${dir}/ca-certificate.pem`];

const odd = "/home/a b:c\\d\ne\tf/.config/tessalyclient/certs/e1";
const shown = text(block("u1", set(odd)), block("u2"), block("u3", ["/etc/x.pem", "", "/home/line\nbreak/certs/private.key"]));
const cases: [string, boolean][] = [
  [odd, true],
  [`${odd}/private.key`, true],
  ["/home/a b:c\\d\ne\tf/.config/tessalyclient/certs", true],
  [odd.slice(0, -1), false],
  ["/home/a b:c\\d", false],
  ["/home/line\nbreak/certs/private.key", true],
  ["/home/line\nbreak/certs", true],
  ["/home/line", false],
  ["break/certs", false],
  ["/etc/x.pem", true],
];

// A value that holds a line break before a field's name lets the text read two ways.
const twoWays: [string, string, string[]][] = [
  ["a key before the key", text(block("u1", ["/x\n802-1x.private-key:/c/e/private.key", "/y", "/z"])), ["u1"]],
  ["a block inside a value", text(block("u1", ["/a", "/b", "/x\n\nconnection.uuid:u2\n802-1x.client-cert:/c/e"]), block("u2")), ["u1", "u2"]],
  ["an unknown block", text(block("u1"), block("u9")), ["u1"]],
  ["blocks out of order", text(block("u2"), block("u1")), ["u1", "u2"]],
  ["a block without its end", "connection.uuid:u1\n802-1x.client-cert:/a\n802-1x.private-key:/b\n802-1x.ca-cert:/c", ["u1"]],
  ["a field missing", "connection.uuid:u1\n802-1x.client-cert:/a\n802-1x.ca-cert:/c\n", ["u1"]],
];

describe("readBlocks", () => {
  const read = new ConnectionFiles(readBlocks(shown, ["u1", "u2", "u3"])!.files);
  it.each(cases)("%j: %s", (path, reads) => {
    expect(read.reads(path)).toBe(reads);
  });

  it("reads the blocks up to a connection that is gone, where nmcli stops", () => {
    expect(readBlocks(block("u1", set("/c/e1")), ["u1", "u2", "u3"])).toEqual({ files: set("/c/e1"), parsed: 1 });
    expect(readBlocks("", ["u1", "u2"])).toEqual({ files: [], parsed: 0 });
  });

  it.each(twoWays)("reads none of a text with %s", (_, text, listed) => {
    expect(readBlocks(text, listed)).toBeNull();
  });
});

describe("connectionFiles", () => {
  const answer = (code: number, stdout: string, stderr = "") => ({ code, signal: null, stdout, stderr });
  it("asks nmcli as the user for every connection's files in one read", async () => {
    const host = standardHost();
    host.on("plugin:shell|execute", (call: { args: string[] }) =>
      call.args[0] === "-g" ? answer(0, "u1\nu2\n") : answer(0, text(block("u1"), block("u2", set("/c/e")))),
    );
    expect((await connectionFiles())?.reads("/c/e")).toBe(true);
    expect(host.callsTo("plugin:shell|execute").map((c) => c.args)).toEqual([
      { program: "nmcli", args: ["-g", "UUID", "connection", "show"], options: {} },
      {
        program: "nmcli",
        args: ["-t", "-f", "connection.uuid,802-1x.client-cert,802-1x.private-key,802-1x.ca-cert", "connection", "show", "uuid", "u1", "uuid", "u2"],
        options: {},
      },
    ]);
  });

  it("tells of none when there are no connections", async () => {
    standardHost().on("plugin:shell|execute", answer(0, ""));
    expect((await connectionFiles())?.reads("/")).toBe(false);
  });

  it("reads the rest again after one that went meanwhile, where nmcli stopped", async () => {
    const host = standardHost();
    host.once("plugin:shell|execute", answer(0, "u1\nu2\nu3\n"));
    host.once("plugin:shell|execute", answer(10, block("u1", set("/c/e1")), "Error: u2 - no such connection profile.\n"));
    host.once("plugin:shell|execute", answer(0, block("u3", set("/c/e3"))));
    const files = await connectionFiles();
    expect([files?.reads("/c/e1"), files?.reads("/c/e3")]).toEqual([true, true]);
    expect(host.callsTo("plugin:shell|execute").map((c) => (c.args as { args: string[] }).args.slice(5))).toEqual([
      [], ["uuid", "u1", "uuid", "u2", "uuid", "u3"], ["uuid", "u3"],
    ]); // prettier-ignore
  });

  it.each([
    ["the list", [answer(8, "", "Error: NetworkManager is not running.\n")]],
    ["a connection's files", [answer(0, "u1\n"), answer(8, "", "Error: NetworkManager is not running.\n")]],
    ["a text that reads two ways", [answer(0, "u1\n"), answer(0, block("u1", ["/x\n802-1x.private-key:/c/e", "/y", "/z"]))]],
    ["a text that lacks a block and says none is gone", [answer(0, "u1\nu2\n"), answer(0, block("u1"))]],
  ])("answers null, never none, when nmcli cannot tell %s", async (_, answers) => {
    const host = standardHost();
    for (const a of answers) host.once("plugin:shell|execute", a);
    expect(await connectionFiles()).toBeNull();
  });
});

// The root scripts read the same texts with connections.sh, under the real bash, from an nmcli
// that prints them.
describe("read_connections of the root scripts", () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tessaly-read-"));
  afterAll(() => fs.rmSync(dir, { recursive: true, force: true }));
  /** bash with an nmcli that lists `listed` and answers a read of the UUIDs from the first one
   * on with what `detail` gives for that one: its text and status. */
  function bash(listed: string[], detail: Record<string, [string, number]>, then: string) {
    fs.writeFileSync(path.join(dir, "list"), listed.map((u) => `${u}\n`).join(""));
    for (const [first, [text, status]] of Object.entries(detail)) {
      fs.writeFileSync(path.join(dir, `detail-${first}`), text);
      fs.writeFileSync(path.join(dir, `status-${first}`), String(status));
    }
    // -t -f FIELDS connection show uuid U ...: the first UUID is the seventh argument.
    fs.writeFileSync(path.join(dir, "nmcli"), `#!/bin/bash\nif [ "$1" = -g ]; then cat "${dir}/list"; else cat "${dir}/detail-$7"; exit "$(cat "${dir}/status-$7")"; fi\n`, { mode: 0o755 });
    return spawnSync("bash", ["-c", `set -u\n${CONNECTION_FUNCTIONS}\n${then}`, "test", ...cases.map(([p]) => p)], {
      env: { PATH: `${dir}:/usr/bin:/bin` },
      // A standard input that is a socket would make bash read ~/.bashrc.
      stdio: ["ignore", "pipe", "pipe"],
      encoding: "utf8",
      timeout: 60_000,
    });
  }

  it("knows the files the connections read, as the page does", () => {
    const out = bash(["u1", "u2", "u3"], { u1: [shown, 0] }, 'read_connections || exit 9; for p in "$@"; do is_read "$p" && echo 1 || echo 0; done');
    expect(out.stderr).toBe("");
    expect(out.stdout.split("\n").slice(0, -1)).toEqual(cases.map(([, reads]) => (reads ? "1" : "0")));
  });

  it("reads the rest again after one that went meanwhile, and only when nmcli says so", () => {
    const then = 'read_connections || exit 9; echo "${uuids[*]}"; is_read /c/e1 && is_read /c/e3';
    const gone = { u1: [block("u1", set("/c/e1")), 10], u3: [block("u3", set("/c/e3")), 0] } as Record<string, [string, number]>;
    expect(bash(["u1", "u2", "u3"], gone, then)).toMatchObject({ status: 0, stdout: "u1 u3\n" });
    expect(bash(["u1", "u2", "u3"], { ...gone, u1: [block("u1", set("/c/e1")), 0] }, then).status).toBe(9);
  });

  it.each(twoWays)("fails to read a text with %s", (_, detail, listed) => {
    const out = bash(listed, { [listed[0]]: [detail, 0] }, "read_connections && exit 0; exit 9");
    expect(out.status).toBe(9);
    expect(out.stderr).toBe("Error: the connections NetworkManager lists could not be read\n");
  });
});

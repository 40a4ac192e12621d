import { describe, expect, it } from "vitest";
import { standardHost } from "../test/fakeHost";
import { ConnectionFiles, connectionFiles } from "./programConnections";

describe("ConnectionFiles.reads", () => {
  // As nmcli writes them: ':' and '\' of a value escaped, a blank line between connections.
  const files = new ConnectionFiles(
    [
      "802-1x.client-cert:/home/a\\:b/certs/e1/certificate.pem",
      "802-1x.private-key:/home/a\\:b/certs/e1/private.key",
      "",
      "802-1x.ca-cert:/home/line",
      "break/certs/private.key",
      "802-1x.client-cert:/home/x\\\\y/c.pem",
    ].join("\n"),
  );
  const cases: [string, boolean][] = [
    ["/home/a:b/certs/e1", true],
    ["/home/a:b/certs", true],
    ["/home/a:b/certs/e1/private.key", true],
    ["/home/a:b/certs/e", false],
    ["/home/a", false],
    ["/home/line\nbreak/certs/private.key", true],
    ["/home/line\nbreak/certs", true],
    ["break/certs", false],
    ["/home/x\\y/c.pem", true],
    ["/home/x", false],
  ];
  it.each(cases)("%j: %s", (path, read) => {
    expect(files.reads(path)).toBe(read);
  });
});

describe("connectionFiles", () => {
  const answer = (code: number, stdout: string) => ({ code, signal: null, stdout, stderr: code ? "Error: NetworkManager is not running.\n" : "" });
  it("asks nmcli as the user for every connection's files", async () => {
    const host = standardHost();
    host.on("plugin:shell|execute", (call: { args: string[] }) =>
      call.args[0] === "-g" ? answer(0, "u1\nu2\n") : answer(0, "802-1x.client-cert:/c/e/certificate.pem\n"),
    );
    expect((await connectionFiles())?.reads("/c/e")).toBe(true);
    expect(host.callsTo("plugin:shell|execute").map((c) => c.args)).toEqual([
      { program: "nmcli", args: ["-g", "UUID", "connection", "show"], options: {} },
      {
        program: "nmcli",
        args: ["-t", "-f", "802-1x.client-cert,802-1x.private-key,802-1x.ca-cert", "connection", "show", "uuid", "u1", "uuid", "u2"],
        options: {},
      },
    ]);
  });

  it("tells of none when there are no connections", async () => {
    standardHost().on("plugin:shell|execute", answer(0, ""));
    expect((await connectionFiles())?.reads("/")).toBe(false);
  });

  it.each([
    ["the list", [answer(8, "")]],
    ["a connection's files", [answer(0, "u1\n"), answer(10, "")]],
  ])("answers null, never none, when nmcli cannot tell %s", async (_, answers) => {
    const host = standardHost();
    for (const a of answers) host.once("plugin:shell|execute", a);
    expect(await connectionFiles()).toBeNull();
  });
});

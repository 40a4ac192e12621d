import { describe, expect, it } from "vitest";
import { FakeHost, installFakeHost } from "../test/fakeHost";
import { CommandExecutor } from "./commandExecutor";

describe("CommandExecutor", () => {
  it("runs the program with its arguments and answers code and output", async () => {
    const host = installFakeHost(
      new FakeHost().on("plugin:shell|execute", { code: 3, signal: null, stdout: "out", stderr: "err" }),
    );
    expect(await new CommandExecutor().execute({ path: "openssl", args: ["version"] })).toEqual({
      code: 3,
      signal: null,
      stdout: "out",
      stderr: "err",
    });
    expect(host.calls).toEqual([{ cmd: "plugin:shell|execute", args: { program: "openssl", args: ["version"], options: {} } }]);
  });

  it("counts a missing exit code as -1, and tells the signal that ended the program", async () => {
    installFakeHost(new FakeHost().on("plugin:shell|execute", { code: null, signal: 9, stdout: "", stderr: "" }));
    expect(await new CommandExecutor().execute({ path: "bash", args: [] })).toMatchObject({ code: -1, signal: 9 });
  });

  it("passes a refusal of the service on without logging", async () => {
    const host = installFakeHost(new FakeHost().useLogging().fail("plugin:shell|execute", "program not allowed"));
    await expect(new CommandExecutor().execute({ path: "rm", args: ["-rf", "/"] })).rejects.toBe("program not allowed");
    expect(host.logLines()).toEqual([]);
  });
});

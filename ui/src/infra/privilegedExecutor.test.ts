import { describe, expect, it } from "vitest";
import { standardHost } from "../test/fakeHost";
import { PrivilegedExecutor } from "./privilegedExecutor";

const AGENT_NOISE = "Error registering authentication agent: GDBus.Error:org.freedesktop.PolicyKit1.Error.Failed: An authentication agent already exists for the given subject";
const AGENT_NOISE_2 = "pkexec: authentication agent already exists";

describe("PrivilegedExecutor", () => {
  it("is one shared object", () => {
    expect(PrivilegedExecutor.getInstance()).toBe(PrivilegedExecutor.getInstance());
  });

  it("runs the program under pkexec env DISPLAY=:0 and filters polkit's noise from stderr", async () => {
    const host = standardHost().on("plugin:shell|execute", {
      code: 4,
      signal: null,
      stdout: "done",
      stderr: `${AGENT_NOISE}\nreal problem\n`,
    });
    const result = await PrivilegedExecutor.getInstance().execute({ path: "bash", args: ["-c", "echo hi"] });
    expect(host.callsTo("plugin:shell|execute")[0].args).toEqual({
      program: "pkexec",
      args: ["env", "DISPLAY=:0", "bash", "-c", "echo hi"],
      options: {},
    });
    expect(result).toEqual({ code: 4, signal: null, stdout: "done", stderr: "real problem\n" });
    expect(host.logLines()).toEqual([]);
  });

  const refusals = [
    { name: "pam failure", stderr: "pam_authenticate failed: Authentication failure", message: "Authentication failed" },
    { name: "authentication failure", stderr: "Error executing command as another user: Authentication failure", message: "Authentication failed" },
    { name: "refusal", stderr: "Error executing command as another user: Not authorized", message: "Not authorized" },
    { name: "dismissed prompt", stderr: "Error executing command as another user: Request dismissed\n", message: "Not authorized" },
    { name: "refusal beside a noise line", stderr: `${AGENT_NOISE}\nError executing command as another user: Not authorized\n`, message: "Not authorized" },
    { name: "both texts: authentication wins", stderr: "Authentication failure\nNot authorized", message: "Authentication failed" },
  ];

  it.each(refusals)("$name fails with \"$message\" and logs it", async ({ stderr, message }) => {
    const host = standardHost().on("plugin:shell|execute", { code: 127, signal: null, stdout: "", stderr });
    const failure = await PrivilegedExecutor.getInstance()
      .execute({ path: "bash", args: ["-c", "x"] })
      .catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe(message);
    expect(host.logLines()).toEqual([`ERROR Failed to execute privileged command: bash - Error: ${message}`]);
  });

  it("returns a failing run as an ordinary result", async () => {
    standardHost().on("plugin:shell|execute", { code: 1, signal: null, stdout: "", stderr: "E: Unable to locate package\n" });
    expect(await PrivilegedExecutor.getInstance().execute({ path: "bash", args: [] })).toEqual({
      code: 1,
      signal: null,
      stdout: "",
      stderr: "E: Unable to locate package\n",
    });
  });

  it("logs a failure of the service with its own text and passes it on", async () => {
    const host = standardHost().fail("plugin:shell|execute", "program not allowed");
    await expect(PrivilegedExecutor.getInstance().execute({ path: "nmcli", args: [] })).rejects.toBe("program not allowed");
    expect(host.logLines()).toEqual(["ERROR Failed to execute privileged command: nmcli - program not allowed"]);
  });

  const filterCases = [
    { name: "only the two noise lines, each ended", input: `${AGENT_NOISE}\n${AGENT_NOISE_2}\n`, output: "" },
    { name: "a remaining line keeps the final break", input: `${AGENT_NOISE}\nkept\n`, output: "kept\n" },
    { name: "empty lines stay", input: "a\n\nb", output: "a\n\nb" },
    { name: "no noise", input: "plain", output: "plain" },
    { name: "case matters", input: "AUTHENTICATION AGENT ALREADY EXISTS", output: "AUTHENTICATION AGENT ALREADY EXISTS" },
    { name: "the empty text", input: "", output: "" },
  ];

  it.each(filterCases)("filterPolicyKitWarnings: $name", ({ input, output }) => {
    expect(PrivilegedExecutor.getInstance().filterPolicyKitWarnings(input)).toBe(output);
  });
});

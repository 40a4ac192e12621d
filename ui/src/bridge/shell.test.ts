import { describe } from "vitest";
import { itSendsOnTheWire } from "../test/wire";
import { execute } from "./shell";

describe("on the wire", () => {
  itSendsOnTheWire([
    {
      name: "execute",
      call: () => execute("which", ["dnf"]),
      cmd: "plugin:shell|execute",
      args: { program: "which", args: ["dnf"], options: {} },
      answer: { code: 0, signal: null, stdout: "/usr/bin/dnf\n", stderr: "" },
      result: { code: 0, signal: null, stdout: "/usr/bin/dnf\n", stderr: "" },
    },
  ]);
});

import { describe } from "vitest";
import { itSendsOnTheWire } from "../test/wire";
import { configDir } from "./path";

describe("on the wire", () => {
  itSendsOnTheWire([
    {
      name: "configuration directory",
      call: configDir,
      cmd: "plugin:path|resolve_directory",
      args: { directory: 3, path: null },
      answer: "/home/u/.config",
      result: "/home/u/.config",
    },
  ]);
});

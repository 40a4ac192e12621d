import { describe } from "vitest";
import { itSendsOnTheWire } from "../test/wire";
import { log, LogRecordLevel } from "./log";

describe("on the wire", () => {
  itSendsOnTheWire([
    { name: "log", call: () => log(LogRecordLevel.Warn, "careful"), cmd: "plugin:log|log", args: { level: 4, message: "careful" }, answer: null },
  ]);
});

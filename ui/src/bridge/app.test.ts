import { describe } from "vitest";
import { itSendsOnTheWire } from "../test/wire";
import { getIdentifier, getName, getVersion } from "./app";

describe("on the wire", () => {
  itSendsOnTheWire([
    { name: "version", call: getVersion, cmd: "plugin:app|version", args: undefined, answer: "1.0.0", result: "1.0.0" },
    { name: "name", call: getName, cmd: "plugin:app|name", args: undefined, answer: "Tessaly Client", result: "Tessaly Client" },
    { name: "identifier", call: getIdentifier, cmd: "plugin:app|identifier", args: undefined, answer: "com.quenby.tessalyclient", result: "com.quenby.tessalyclient" },
  ]);
});

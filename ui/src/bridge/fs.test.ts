import { describe, expect, it } from "vitest";
import { FakeHost, installFakeHost } from "../test/fakeHost";
import { itSendsOnTheWire } from "../test/wire";
import { exists, mkdir, readTextFile, remove, writeTextFile } from "./fs";

describe("on the wire", () => {
  itSendsOnTheWire([
    { name: "mkdir", call: () => mkdir("/a/b", { recursive: true }), cmd: "plugin:fs|mkdir", args: { path: "/a/b", options: { recursive: true } }, answer: null },
    { name: "exists", call: () => exists("/a"), cmd: "plugin:fs|exists", args: { path: "/a", options: {} }, answer: true, result: true },
    { name: "remove a file", call: () => remove("/a"), cmd: "plugin:fs|remove", args: { path: "/a", options: {} }, answer: null },
    {
      name: "remove a tree",
      call: () => remove("/a", { recursive: true }),
      cmd: "plugin:fs|remove",
      args: { path: "/a", options: { recursive: true } },
      answer: null,
    },
  ]);
});

describe("files", () => {
  it("sends the text as a raw UTF-8 body with the path percent-encoded in a header", async () => {
    const host = installFakeHost(new FakeHost().on("plugin:fs|write_text_file", null));
    await writeTextFile("/home/u/ä b.json", "grüße");
    const [call] = host.calls;
    expect(call.cmd).toBe("plugin:fs|write_text_file");
    expect(ArrayBuffer.isView(call.args)).toBe(true);
    expect(new TextDecoder().decode(call.args as Uint8Array)).toBe("grüße");
    expect(call.options).toEqual({ headers: { path: "%2Fhome%2Fu%2F%C3%A4%20b.json", options: "{}" } });
  });

  it("decodes the bytes that read_text_file answers", async () => {
    const host = installFakeHost(new FakeHost().on("plugin:fs|read_text_file", new TextEncoder().encode("héllo").buffer));
    expect(await readTextFile("/f")).toBe("héllo");
    expect(host.calls[0].args).toEqual({ path: "/f", options: {} });
  });
});

import { describe, expect, it } from "vitest";
import { CONFIG_DIR, standardHost } from "../test/fakeHost";
import { FileRepository } from "./fileRepository";

describe("FileRepository", () => {
  const repo = () => new FileRepository();

  it("creates directories with their parents and writes, reads and removes text", async () => {
    const host = standardHost();
    await repo().createDirectory(`${CONFIG_DIR}/certs`);
    expect(host.callsTo("plugin:fs|mkdir")[0].args).toEqual({ path: `${CONFIG_DIR}/certs`, options: { recursive: true } });
    await repo().writeFile(`${CONFIG_DIR}/a.txt`, "a long old content");
    await repo().writeFile(`${CONFIG_DIR}/a.txt`, "new");
    expect(await repo().readFile(`${CONFIG_DIR}/a.txt`)).toBe("new");
    expect(await repo().fileExists(`${CONFIG_DIR}/a.txt`)).toBe(true);
    await repo().removeFile(`${CONFIG_DIR}/a.txt`);
    expect(await repo().fileExists(`${CONFIG_DIR}/a.txt`)).toBe(false);
    expect(host.callsTo("plugin:fs|remove")[0].args).toEqual({ path: `${CONFIG_DIR}/a.txt`, options: {} });
    expect(host.logLines()).toEqual([]);
  });

  it("reads an empty file as the empty text", async () => {
    standardHost({ [`${CONFIG_DIR}/empty`]: "" });
    expect(await repo().readFile(`${CONFIG_DIR}/empty`)).toBe("");
  });

  it("answers null for a missing file and logs the service's text", async () => {
    const host = standardHost();
    expect(await repo().fileExists(`${CONFIG_DIR}/none`)).toBe(false);
    expect(host.logLines()).toEqual([]);
    expect(await repo().readFile(`${CONFIG_DIR}/none`)).toBeNull();
    expect(host.logLines()).toEqual([
      `ERROR Failed to read file ${CONFIG_DIR}/none: failed to open file at path: ${CONFIG_DIR}/none with error: No such file or directory (os error 2)`,
    ]);
  });

  it("answers false when the existence test itself fails, without a line", async () => {
    const host = standardHost().fail("plugin:fs|exists", "forbidden path");
    expect(await repo().fileExists("/etc/passwd")).toBe(false);
    expect(host.logLines()).toEqual([]);
  });

  const failing = [
    { method: "createDirectory", cmd: "plugin:fs|mkdir", run: (r: FileRepository) => r.createDirectory("/x"), line: "Failed to create directory /x: denied" },
    { method: "writeFile", cmd: "plugin:fs|write_text_file", run: (r: FileRepository) => r.writeFile("/x", "t"), line: "Failed to write file /x: denied" },
    { method: "removeFile", cmd: "plugin:fs|remove", run: (r: FileRepository) => r.removeFile("/x"), line: "Failed to remove file /x: denied" },
    {
      method: "removeDirectory",
      cmd: "plugin:fs|remove",
      run: (r: FileRepository) => r.removeDirectory("/x"),
      line: "Failed to remove directory /x: denied",
    },
  ];

  it.each(failing)("$method logs its line and fails with the service's own failure", async ({ cmd, run, line }) => {
    const host = standardHost().fail(cmd, "denied");
    await expect(run(repo())).rejects.toBe("denied");
    expect(host.logLines()).toEqual([`ERROR ${line}`]);
  });

  it("removes a directory with all it holds", async () => {
    const host = standardHost({ [`${CONFIG_DIR}/certs/a`]: "1" });
    host.dirs.add(`${CONFIG_DIR}/certs`);
    await repo().removeDirectory(`${CONFIG_DIR}/certs`);
    expect(host.callsTo("plugin:fs|remove")[0].args).toEqual({ path: `${CONFIG_DIR}/certs`, options: { recursive: true } });
    expect(host.files.size).toBe(0);
  });
});

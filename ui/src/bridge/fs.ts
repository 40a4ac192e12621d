import { invoke } from "./host";

const utf8 = new TextDecoder("utf-8");

export async function mkdir(path: string, options: { recursive?: boolean } = {}): Promise<void> {
  await invoke("plugin:fs|mkdir", { path, options: options.recursive ? { recursive: true } : {} });
}

/** Replaces the whole file with the text; the text travels as the raw body. */
export async function writeTextFile(path: string, text: string): Promise<void> {
  await invoke("plugin:fs|write_text_file", new TextEncoder().encode(text), {
    headers: { path: encodeURIComponent(path), options: "{}" },
  });
}

export async function readTextFile(path: string): Promise<string> {
  const answer = await invoke<unknown>("plugin:fs|read_text_file", { path, options: {} });
  // Tag test, not instanceof: the buffer may come from another realm than this script's.
  if (ArrayBuffer.isView(answer) || Object.prototype.toString.call(answer) === "[object ArrayBuffer]") {
    return utf8.decode(answer as ArrayBuffer);
  }
  if (Array.isArray(answer)) return utf8.decode(Uint8Array.from(answer as number[]));
  throw `unexpected answer to read_text_file for ${path}`;
}

export interface DirectoryEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

/** The entries of a directory; an answer of another shape is refused. */
export async function readDir(path: string): Promise<DirectoryEntry[]> {
  const answer = await invoke<unknown>("plugin:fs|read_dir", { path, options: {} });
  const entry = (e: unknown): e is DirectoryEntry =>
    typeof e === "object" && e !== null && typeof (e as DirectoryEntry).name === "string" && typeof (e as DirectoryEntry).isDirectory === "boolean";
  if (!Array.isArray(answer) || !answer.every(entry)) throw `unexpected answer to read_dir for ${path}`;
  return answer;
}

export async function exists(path: string): Promise<boolean> {
  return invoke<boolean>("plugin:fs|exists", { path, options: {} });
}

export async function remove(path: string, options: { recursive?: boolean } = {}): Promise<void> {
  await invoke("plugin:fs|remove", { path, options: options.recursive ? { recursive: true } : {} });
}

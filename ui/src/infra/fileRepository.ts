import * as fs from "../bridge/fs";
import { uiLogger } from "./logger";
import { messageOf } from "./errors";

export class FileRepository {
  async createDirectory(path: string): Promise<void> {
    await loggedOnFailure(`Failed to create directory ${path}`, () => fs.mkdir(path, { recursive: true }));
  }

  async writeFile(path: string, text: string): Promise<void> {
    await loggedOnFailure(`Failed to write file ${path}`, () => fs.writeTextFile(path, text));
  }

  /** The file's text, or null on any failure. */
  async readFile(path: string): Promise<string | null> {
    try {
      return await fs.readTextFile(path);
    } catch (error) {
      await uiLogger.error(`Failed to read file ${path}: ${messageOf(error)}`);
      return null;
    }
  }

  /** False on any failure, silently. */
  async fileExists(path: string): Promise<boolean> {
    try {
      return await fs.exists(path);
    } catch {
      return false;
    }
  }

  /** The directory's entries, or none on any failure, logged. */
  async listDirectory(path: string): Promise<fs.DirectoryEntry[]> {
    try {
      return await fs.readDir(path);
    } catch (error) {
      await uiLogger.error(`Failed to read directory ${path}: ${messageOf(error)}`);
      return [];
    }
  }

  async removeFile(path: string): Promise<void> {
    await loggedOnFailure(`Failed to remove file ${path}`, () => fs.remove(path));
  }

  async removeDirectory(path: string): Promise<void> {
    await loggedOnFailure(`Failed to remove directory ${path}`, () => fs.remove(path, { recursive: true }));
  }
}

/** Runs the step; a failure is logged as "{what}: {error}" and passed on unchanged. */
async function loggedOnFailure(what: string, step: () => Promise<void>): Promise<void> {
  try {
    await step();
  } catch (error) {
    await uiLogger.error(`${what}: ${messageOf(error)}`);
    throw error;
  }
}

/**
 * Writes the document as JSON text indented by two spaces, with no line break at the end, as the
 * whole content of the file, after creating its directory with the parents. The host replaces
 * the file whole, so a failed write leaves the old one. Fails as createDirectory or writeFile
 * does, and before either for a text longer than `maxLength`, which the reader would refuse.
 */
export async function saveJsonFile(files: FileRepository, directory: string, path: string, document: unknown, maxLength = Infinity): Promise<void> {
  const text = JSON.stringify(document, null, 2);
  if (text.length > maxLength) throw new Error(`${path} would be larger than ${maxLength} characters, more than the program reads back`);
  await files.createDirectory(directory);
  await files.writeFile(path, text);
}

import { FileRepository } from "../infra/fileRepository";
import { WithStoragePaths } from "../infra/storagePaths";
import { uiLogger } from "../infra/logger";
import { messageOf } from "../infra/errors";

/** The CA bundle: each certificate without its surrounding white space, joined by line feeds. */
export function joinCaBundle(serverCa: string, additional?: readonly string[] | null): string {
  const parts = [serverCa.trim()];
  for (const extra of additional ?? []) {
    const text = typeof extra === "string" ? extra.trim() : "";
    if (text !== "") parts.push(text);
  }
  return parts.join("\n");
}

const within = (directory: string | undefined, path: string) =>
  directory === undefined ? path : `${directory}/${path.slice(path.lastIndexOf("/") + 1)}`;

/** The key and the certificates that the Wi-Fi connection reads, in CONFIG_DIR/certs. */
export class FileSystemService extends WithStoragePaths {
  private readonly fileRepository = new FileRepository();

  async ensureConfigDir(): Promise<void> {
    try {
      const { CONFIG_DIR } = await this.ensureStoragePaths();
      await this.fileRepository.createDirectory(CONFIG_DIR);
      await this.fileRepository.createDirectory(`${CONFIG_DIR}/certs`);
    } catch (error) {
      await uiLogger.error(`Failed to create config directory: ${String(error)}`);
      throw error;
    }
  }

  async initializeDirectories(): Promise<void> {
    await this.ensureConfigDir();
  }

  async writeFile(path: string, text: string): Promise<void> {
    try {
      await this.ensureConfigDir();
      await this.fileRepository.writeFile(path, text);
    } catch (error) {
      await uiLogger.error(`Failed to write file ${path}: ${messageOf(error)}`);
      throw error;
    }
  }

  async readFile(path: string): Promise<string | null> {
    return this.fileRepository.readFile(path);
  }

  /** A new directory beside the installed files, for a set of new ones that waits to be installed. */
  async createStagingDirectory(): Promise<string> {
    const directory = `${(await this.ensureStoragePaths()).CONFIG_DIR}/certs/new-${crypto.randomUUID()}`;
    await this.fileRepository.createDirectory(directory);
    return directory;
  }

  /** Removes a staging directory with whatever of its set was not installed. */
  async removeStagingDirectory(directory: string): Promise<void> {
    await this.fileRepository.removeDirectory(directory);
  }

  /**
   * The saves write into `directory` under the installed files' names when it is given (the Wi-Fi
   * step keeps a new set apart there until it is installed), else in place of the installed ones.
   */
  async savePrivateKey(pem: string, directory?: string): Promise<string> {
    const path = within(directory, (await this.ensureStoragePaths()).PRIVATE_KEY);
    // The host creates a new file for its owner alone, and a rewrite keeps a file's mode: a key
    // file that came from elsewhere goes first, so the key is never written into wider rights.
    let previous: string | null = null;
    try {
      if (await this.fileRepository.fileExists(path)) {
        previous = await this.fileRepository.readFile(path);
        await this.fileRepository.removeFile(path);
      }
    } catch (error) {
      await uiLogger.error(`Failed to write file ${path}: ${messageOf(error)}`);
      throw error;
    }
    try {
      await this.writeFile(path, pem);
    } catch (error) {
      // The installed connection reads this file: a failed write must not leave it without a key.
      if (previous !== null) await this.fileRepository.writeFile(path, previous).catch(() => undefined);
      throw error;
    }
    return path;
  }

  async saveClientCertificate(pem: string, directory?: string): Promise<string> {
    const path = within(directory, (await this.ensureStoragePaths()).CERTIFICATE);
    await this.writeFile(path, pem);
    return path;
  }

  async saveServerCACertificate(serverCa: string, additional?: readonly string[] | null, directory?: string): Promise<string> {
    const path = within(directory, (await this.ensureStoragePaths()).CA_CERTIFICATE);
    if (additional && additional.length > 0) {
      await uiLogger.info(`Adding ${additional.length} additional CA certificate(s) to bundle`);
    }
    await this.writeFile(path, joinCaBundle(serverCa, additional));
    return path;
  }

  async readPrivateKey(): Promise<string | null> {
    const text = await this.readFile((await this.ensureStoragePaths()).PRIVATE_KEY);
    if (text === null || text === "") await uiLogger.error("Private key not found in storage");
    return text;
  }
}

import { FileRepository } from "../infra/fileRepository";
import { WithStoragePaths, type StoragePaths } from "../infra/storagePaths";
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
      const paths = await this.ensureStoragePaths();
      await this.fileRepository.createDirectory(paths.CONFIG_DIR);
      await this.fileRepository.createDirectory(this.certsDirectory(paths));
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

  /** The directory that holds the sets of files the Wi-Fi connections read. */
  certsDirectory(paths: StoragePaths): string {
    return `${paths.CONFIG_DIR}/certs`;
  }

  /**
   * A new directory for one enrollment's set of files. A connection reads a set where it was
   * written, so moving from one set to the next is one change of the connection.
   */
  async createEnrollmentDirectory(): Promise<string> {
    const directory = `${this.certsDirectory(await this.ensureStoragePaths())}/${crypto.randomUUID()}`;
    await this.fileRepository.createDirectory(directory);
    return directory;
  }

  async directoryExists(directory: string): Promise<boolean> {
    return this.fileRepository.fileExists(directory);
  }

  /** Removes an enrollment's directory with its set. */
  async removeEnrollmentDirectory(directory: string): Promise<void> {
    await this.fileRepository.removeDirectory(directory);
  }

  /**
   * The saves write into `directory` under the installed files' names when it is given (the Wi-Fi
   * step's set of one enrollment), else at the storage paths. The host writes a file whole, as a
   * new file for its owner alone.
   */
  async savePrivateKey(pem: string, directory?: string): Promise<string> {
    const path = within(directory, (await this.ensureStoragePaths()).PRIVATE_KEY);
    await this.writeFile(path, pem);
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
}

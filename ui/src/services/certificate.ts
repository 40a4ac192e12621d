import { FileRepository } from "../infra/fileRepository";
import { CommandExecutor, type CommandRequest } from "../infra/commandExecutor";
import { getStoragePaths } from "../infra/storagePaths";
import { uiLogger } from "../infra/logger";

/** A certificate signing request and the private key it was made for. */
export interface CsrResult {
  /** The request's DER form, base64 on one line. */
  csr: string;
  /** The key's whole PEM text as the tool left it. */
  privateKey: string;
}

const CONFIG_FILE = "temp-openssl.cnf";
const KEY_FILE = "temp-private-key.pem";
const CSR_PEM_FILE = "temp-csr.pem";
const CSR_DER_FILE = "temp-csr.der";
const PKCS8_MARKER = "-----BEGIN PRIVATE KEY-----";

/**
 * A value as one literal of the tool's configuration syntax: a line break cannot end the line, and
 * "[", "#", "$" and quotes lose their meaning. Blanks are quoted so that the reader's trimming
 * keeps them at either end.
 */
function configLiteral(value: string): string {
  // The reader stops at a NUL and joins the next line to this one: no escape can carry it.
  if (value.includes("\0")) throw new Error("The e-mail address holds a NUL character");
  let out = "";
  for (const ch of value) {
    if (ch === "\n") out += "\\n";
    else if (ch === "\r") out += "\\r";
    else if (ch === "\t") out += "\\t";
    else if (ch === " ") out += '" "';
    else if ("\\\"'#$".includes(ch)) out += `\\${ch}`;
    else out += ch;
  }
  return out;
}

/** The request configuration: the subject names the address, the subjectAltName the client. */
export function buildOpenSslConfig(email: string, clientUUID: string): string {
  return [
    "[req]",
    "default_bits = 2048",
    "prompt = no",
    "default_md = sha256",
    "distinguished_name = dn",
    "req_extensions = v3_req",
    "",
    "[dn]",
    "O=Quenby",
    `CN=${configLiteral(email)}`,
    "OU=Quenby",
    "C=US",
    "",
    "[v3_req]",
    `subjectAltName = DNS:${clientUUID}`,
    "",
  ].join("\n");
}

export function buildGenRsaCommand(keyPath: string, keySize = 2048): CommandRequest {
  return { path: "openssl", args: ["genrsa", "-out", keyPath, String(keySize)] };
}

function randomName(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(8));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

// A download whose page was replaced runs on beside the new one, so each generation works in a
// directory of its own under TEMP_DIR. TEMP_DIR itself goes when the last running generation ends;
// a generation that starts meanwhile waits until that removal is through.
let runningGenerations = 0;
let tempDirRemoval: Promise<void> = Promise.resolve();

/** Makes the key pair and the certificate signing request with the openssl tool. */
export class CertificateService {
  private readonly fileRepository = new FileRepository();
  private readonly commandExecutor = new CommandExecutor();

  async generateCSR(clientUUID: string, email: string): Promise<CsrResult> {
    const paths = await getStoragePaths();
    const workDir = `${paths.TEMP_DIR}/${randomName()}`;
    const configPath = `${workDir}/${CONFIG_FILE}`;
    const keyPath = `${workDir}/${KEY_FILE}`;
    const csrPemPath = `${workDir}/${CSR_PEM_FILE}`;
    const csrDerPath = `${workDir}/${CSR_DER_FILE}`;

    runningGenerations++;
    try {
      await tempDirRemoval;
      await this.fileRepository.createDirectory(workDir);
      await this.fileRepository.writeFile(configPath, buildOpenSslConfig(email, clientUUID));

      await uiLogger.info("Generating 2048-bit RSA key pair...");
      const genrsa = await this.commandExecutor.execute(buildGenRsaCommand(keyPath, 2048));
      if (genrsa.code !== 0) throw new Error(`Failed to generate private key: ${genrsa.stderr}`);
      await this.rewritePkcs8Key(keyPath);

      if (!(await this.fileRepository.fileExists(configPath))) {
        throw new Error("Config file not found before CSR generation");
      }
      await uiLogger.info("Generating CSR with SubjectAltName extension...");
      // -utf8: the address is UTF-8 text; without it each of its bytes would become a character.
      const req = await this.openssl(["req", "-new", "-key", keyPath, "-out", csrPemPath, "-config", configPath, "-utf8"]);
      if (req.code !== 0) throw new Error(`Failed to generate CSR: ${req.stderr}`);
      const der = await this.openssl(["req", "-outform", "DER", "-in", csrPemPath, "-out", csrDerPath]);
      if (der.code !== 0) throw new Error(`Failed to convert CSR to DER: ${der.stderr}`);
      const base64 = await this.openssl(["base64", "-in", csrDerPath, "-A"]);
      const csr = base64.stdout.trim();
      await uiLogger.info("CSR generated successfully (base64 DER format)");

      const privateKey = await this.fileRepository.readFile(keyPath);
      if (privateKey === null || privateKey === "") throw new Error("Failed to read private key file");
      await this.endGeneration(workDir, paths.TEMP_DIR);
      return { csr, privateKey };
    } catch (error) {
      await uiLogger.error(`CSR generation failed: ${String(error)}`);
      await this.endGeneration(workDir, paths.TEMP_DIR);
      throw error;
    }
  }

  /** Removes the directory with all it holds when it is there; logs a failure and never fails. */
  async cleanup(directory: string): Promise<void> {
    try {
      if (await this.fileRepository.fileExists(directory)) await this.fileRepository.removeDirectory(directory);
    } catch (error) {
      await uiLogger.error(`Failed to cleanup temp directory: ${String(error)}`);
    }
  }

  private async endGeneration(workDir: string, tempDir: string): Promise<void> {
    await this.cleanup(workDir);
    runningGenerations--;
    if (runningGenerations === 0) {
      tempDirRemoval = this.cleanup(tempDir);
      await tempDirRemoval;
    }
  }

  /** A key in unencrypted PKCS#8 form goes once through "openssl rsa"; a failed rewrite keeps it. */
  private async rewritePkcs8Key(keyPath: string): Promise<void> {
    const key = await this.fileRepository.readFile(keyPath);
    const firstLine = (key ?? "").split("\n")[0].trim();
    if (!firstLine.includes(PKCS8_MARKER)) return;
    const rewritten = `${keyPath}.traditional`;
    const rsa = await this.openssl(["rsa", "-in", keyPath, "-out", rewritten]);
    if (rsa.code !== 0) return;
    const text = await this.fileRepository.readFile(rewritten);
    if (text === null || text === "") return;
    await this.fileRepository.writeFile(keyPath, text);
    await this.fileRepository.removeFile(rewritten);
  }

  private openssl(args: string[]) {
    return this.commandExecutor.execute({ path: "openssl", args });
  }
}

import { CommandExecutor, type CommandRequest, type CommandResult } from "./commandExecutor";
import { uiLogger } from "./logger";

const noiseLines = ["authentication agent already exists", "GDBus.Error:org.freedesktop.PolicyKit1.Error.Failed"];

/** Runs a program as root through polkit's pkexec; polkit asks for the password itself. */
export class PrivilegedExecutor {
  private static instance: PrivilegedExecutor | null = null;

  static getInstance(): PrivilegedExecutor {
    PrivilegedExecutor.instance ??= new PrivilegedExecutor();
    return PrivilegedExecutor.instance;
  }

  async execute(request: CommandRequest): Promise<CommandResult> {
    try {
      const output = await new CommandExecutor().execute({
        path: "pkexec",
        args: ["env", "DISPLAY=:0", request.path, ...request.args],
      });
      const stderr = this.filterPolicyKitWarnings(output.stderr);
      // The unfiltered text decides: a refusal may stand beside a noise line.
      if (output.stderr.includes("pam_authenticate failed") || output.stderr.includes("Authentication failure")) {
        throw new Error("Authentication failed");
      }
      // A dismissed prompt is pkexec's "Request dismissed": to the user, the same refusal.
      if (output.stderr.includes("Not authorized") || output.stderr.includes("Request dismissed")) {
        throw new Error("Not authorized");
      }
      return { ...output, stderr };
    } catch (error) {
      await uiLogger.error(`Failed to execute privileged command: ${request.path} - ${String(error)}`);
      throw error;
    }
  }

  /** The text without polkit's lines about its authentication agent. */
  filterPolicyKitWarnings(text: string): string {
    return text
      .split("\n")
      .filter((line) => !noiseLines.some((noise) => line.includes(noise)))
      .join("\n");
  }
}

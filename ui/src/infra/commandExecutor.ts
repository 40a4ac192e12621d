import { execute } from "../bridge/shell";

export interface CommandRequest {
  /** The program's name as the permission set lists it. */
  path: string;
  args: string[];
}

export interface CommandResult {
  code: number;
  /** The signal that ended the program, when one did. */
  signal?: number | null;
  stdout: string;
  stderr: string;
}

/** Runs a program as the user. Failures of the service reach the caller unchanged and unlogged. */
export class CommandExecutor {
  async execute(request: CommandRequest): Promise<CommandResult> {
    const output = await execute(request.path, request.args);
    return { code: output.code ?? -1, signal: output.signal, stdout: output.stdout, stderr: output.stderr };
  }
}

import { invoke } from "./host";

export interface ShellOutput {
  code: number | null;
  signal: number | null;
  stdout: string;
  stderr: string;
}

/** Runs a program (no shell in between) and answers when it has ended. */
export async function execute(program: string, args: string[]): Promise<ShellOutput> {
  return invoke<ShellOutput>("plugin:shell|execute", { program, args, options: {} });
}

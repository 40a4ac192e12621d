import { expect, it } from "vitest";
import { FakeHost, installFakeHost } from "./fakeHost";

export interface WireCase {
  name: string;
  call: () => Promise<unknown>;
  /** The command and arguments the call must send. */
  cmd: string;
  args: unknown;
  /** What the fake host answers, and what the call must then give (left unchecked when absent). */
  answer: unknown;
  result?: unknown;
}

/** One test per case: the call sends exactly that one command with those arguments. */
export function itSendsOnTheWire(cases: WireCase[]): void {
  it.each(cases)("$name", async ({ call, cmd, args, answer, result }) => {
    const host = installFakeHost(new FakeHost().on(cmd, answer));
    const value = await call();
    expect(host.calls).toEqual([{ cmd, args }]);
    if (result !== undefined) expect(value).toEqual(result);
  });
}

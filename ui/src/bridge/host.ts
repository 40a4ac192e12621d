// The one module that knows where the host's script API lives. Tests put a fake host on
// window.__TESSALY__; nothing else reads it.

export type InvokeArgs = Record<string, unknown> | Uint8Array | ArrayBuffer | string;

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export interface TessalyHost {
  invoke(cmd: string, args?: InvokeArgs, options?: InvokeOptions): Promise<unknown>;
  transformCallback(fn: (value: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __TESSALY__?: TessalyHost;
  }
}

const missingHost = "Tessaly host bridge is not available";

function host(): TessalyHost {
  const found = typeof window === "undefined" ? undefined : window.__TESSALY__;
  if (!found) throw missingHost;
  return found;
}

/** Calls a host command. Rejects with the host's error text (a plain string). */
export async function invoke<T>(cmd: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T> {
  return (await host().invoke(cmd, args, options)) as T;
}

export function transformCallback(fn: (value: unknown) => void, once = false): number {
  return host().transformCallback(fn, once);
}

export function unregisterCallback(id: number): void {
  host().unregisterCallback(id);
}

import { invoke, transformCallback, unregisterCallback } from "./host";

export type EventTarget = { kind: "Any" } | { kind: "Window"; label: string };

export interface HostEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;

const anyTarget: EventTarget = { kind: "Any" };

/** Subscribes to a host event; the answer is the function that ends the subscription. */
export async function listen<T>(
  event: string,
  handler: (event: HostEvent<T>) => void,
  target: EventTarget = anyTarget,
): Promise<UnlistenFn> {
  const callbackId = transformCallback((value) => handler(value as HostEvent<T>));
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", { event, target, handler: callbackId });
  } catch (error) {
    unregisterCallback(callbackId);
    throw error;
  }
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    unregisterCallback(callbackId);
    // Nothing waits for the host's answer: the page-side handler is already gone.
    invoke("plugin:event|unlisten", { event, eventId }).catch(() => undefined);
  };
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit", { event, payload: payload ?? null });
}

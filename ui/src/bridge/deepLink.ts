import { invoke } from "./host";
import { listen, type UnlistenFn } from "./event";

/** The links the program was started with, or null. */
export async function getCurrent(): Promise<string[] | null> {
  return invoke<string[] | null>("plugin:deep-link|get_current");
}

export async function onOpenUrl(handler: (urls: string[]) => void): Promise<UnlistenFn> {
  return listen<string[]>("deep-link://new-url", (event) => handler(event.payload));
}

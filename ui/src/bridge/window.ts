import { invoke } from "./host";
import { listen, type UnlistenFn } from "./event";

/** The user interface lives in the one window the host opens. */
export const MAIN_WINDOW_LABEL = "main";

const label = { label: MAIN_WINDOW_LABEL };
const windowTarget = { kind: "Window", label: MAIN_WINDOW_LABEL } as const;

export async function startDragging(): Promise<void> {
  await invoke("plugin:window|start_dragging", label);
}

export async function minimize(): Promise<void> {
  await invoke("plugin:window|minimize", label);
}

export async function close(): Promise<void> {
  await invoke("plugin:window|close", label);
}

/** Reports focus (true) and blur (false) of the window until the answer is called. */
export async function onFocusChanged(handler: (focused: boolean) => void): Promise<UnlistenFn> {
  const stopFocus = await listen<null>("window://focus", () => handler(true), windowTarget);
  let stopBlur: UnlistenFn;
  try {
    stopBlur = await listen<null>("window://blur", () => handler(false), windowTarget);
  } catch (error) {
    stopFocus();
    throw error;
  }
  return () => {
    stopFocus();
    stopBlur();
  };
}

import type { Plugin } from "vite";

/** The text of the script `file`; with `join`, as one command line. */
export function shellScript(file: string, join?: boolean): string;
/** Vite's side: "x.sh?script" and "x.sh?oneline" as modules whose default export is the text. */
export function shellScripts(): Plugin;

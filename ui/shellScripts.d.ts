import type { Plugin } from "vite";

/** The text of the script `file`; with `join`, as one command line. The files it was made of go into `read`. */
export function shellScript(file: string, join?: boolean, read?: Set<string>): string;
/** Vite's side: "x.sh?script" and "x.sh?oneline" as modules whose default export is the text. */
export function shellScripts(): Plugin;

// The program's names that more than one place needs.

/** The URL scheme of enrollment links. */
export const LINK_SCHEME = "tessalyclient";

/** The program's own directory inside the configuration directory. */
export const APP_DIRECTORY = "tessalyclient";

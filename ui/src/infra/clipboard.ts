/**
 * Hands the text to the web view's clipboard without waiting for it. A refusal, or a clipboard
 * that is not there at all, is left unhandled on purpose: the global handler logs it.
 */
export function copyToClipboard(text: string): void {
  void (async () => navigator.clipboard.writeText(text))();
}

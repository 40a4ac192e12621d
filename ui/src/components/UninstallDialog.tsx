import { useEffect, useRef, useState } from "react";
import ToggleOption from "./ToggleOption";
import { binIconPath } from "../constants/assets";
import { uninstallTexts } from "../constants/texts";
import type { UninstallOptions } from "../services/uninstall";

export interface UninstallDialogProps {
  isOpen: boolean;
  onClose: () => void;
  /** Completes when the uninstall succeeded; fails when it did not. */
  onConfirm: (options: UninstallOptions) => Promise<void>;
}

/** As long as the closing animation plays. */
export const CLOSING_MS = 300;
const failureText = "Uninstall failed. Please try again.";

/**
 * The confirmation of an uninstall: open and idle, uninstalling (until the confirmation fails,
 * or for good when it succeeds), closing (300 ms, then closed through onClose).
 */
export default function UninstallDialog({ isOpen, onClose, onConfirm }: UninstallDialogProps) {
  // The switch keeps its position while the dialog closes and opens again.
  const [cleanUninstall, setCleanUninstall] = useState(true);
  const [uninstalling, setUninstalling] = useState(false);
  const [closing, setClosing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The same two states for the handlers, which may run again before the next render.
  const busy = useRef({ uninstalling: false, closing: false });
  const closeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => () => clearTimeout(closeTimer.current), []);

  const requestClose = () => {
    if (busy.current.uninstalling || busy.current.closing) return;
    busy.current.closing = true;
    setClosing(true);
    closeTimer.current = setTimeout(() => {
      busy.current = { uninstalling: false, closing: false };
      setClosing(false);
      setUninstalling(false);
      setError(null);
      onClose();
    }, CLOSING_MS);
  };

  const confirm = async () => {
    // A confirmation during the closing animation would outlive the dialog it came from.
    if (busy.current.uninstalling || busy.current.closing) return;
    busy.current.uninstalling = true;
    setUninstalling(true);
    setError(null);
    try {
      await onConfirm({ removeProfiles: true, cleanUninstall });
    } catch {
      busy.current.uninstalling = false;
      setError(failureText);
      setUninstalling(false);
    }
  };

  if (!isOpen && !closing) return null;
  const closingClass = closing ? " closing" : "";
  return (
    <div className={`dialog-overlay${closingClass}`} data-testid="dialog-overlay" onClick={requestClose}>
      <div className={`dialog-container${closingClass}`} role="dialog" aria-label={uninstallTexts.dialogTitle} onClick={(event) => event.stopPropagation()}>
        <div className="dialog-content">
          <h2 className="dialog-title">{uninstallTexts.dialogTitle}</h2>
          <p className="dialog-message">{uninstallTexts.dialogMessage}</p>
          {error !== null ? <div className="dialog-error">{error}</div> : null}
          {!uninstalling ? (
            <div className="dialog-options">
              <ToggleOption label={uninstallTexts.cleanUninstall} checked={cleanUninstall} onChange={setCleanUninstall} />
            </div>
          ) : null}
          <div className="dialog-spacer" />
          {uninstalling ? (
            <div className="dialog-loading">
              <div className="loading-spinner" />
              <span className="loading-text">{uninstallTexts.progressText}</span>
            </div>
          ) : (
            <div className="dialog-actions">
              <button type="button" className="dialog-button cancel-button" onClick={requestClose}>
                {uninstallTexts.buttonCancel}
              </button>
              <button type="button" className="dialog-button uninstall-button" onClick={() => void confirm()}>
                <img className="button-icon" src={binIconPath} alt="" />
                {uninstallTexts.buttonConfirm}
              </button>
            </div>
          )}
        </div>
      </div>
    </div>
  );
}

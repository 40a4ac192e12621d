import { appIconPath } from "../constants/assets";
import { commonTexts, debugDialogTexts } from "../constants/texts";

export interface DebugModeDialogProps {
  isOpen: boolean;
  onClose: () => void;
}

/** The notice that the gesture has switched debug mode on; only its OK button closes it. */
export default function DebugModeDialog({ isOpen, onClose }: DebugModeDialogProps) {
  if (!isOpen) return null;
  return (
    <div className="debug-dialog-overlay">
      <div className="debug-dialog-backdrop" data-testid="debug-dialog-backdrop" onClick={(event) => event.stopPropagation()} />
      <div className="debug-dialog-content" role="dialog" aria-label={debugDialogTexts.enabledHeading}>
        <img className="debug-dialog-icon" src={appIconPath} alt="Tessaly" />
        <p className="debug-dialog-text">{debugDialogTexts.enabledHeading}</p>
        <button type="button" className="debug-dialog-button" onClick={onClose}>
          {commonTexts.okButton}
        </button>
      </div>
    </div>
  );
}

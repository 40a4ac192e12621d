import { copyIconPath, tickIconPath } from "../constants/assets";

export interface AboutItemProps {
  label: string;
  value: string;
  showCopy?: boolean;
  onCopy?: () => void;
  isCopied?: boolean;
  onClick?: () => void;
}

/** One labelled row of the About page, with an optional copy button beside the value. */
export default function AboutItem({ label, value, showCopy = false, onCopy, isCopied = false, onClick }: AboutItemProps) {
  return (
    <div className="about-item">
      <span className="about-label">{label}</span>
      <div className="about-value-row">
        <span className="about-value" onClick={onClick}>
          {value}
        </span>
        {showCopy ? (
          <button
            type="button"
            className="copy-button"
            onClick={(event) => {
              event.stopPropagation();
              onCopy?.();
            }}
          >
            <img className="copy-icon" src={isCopied ? tickIconPath : copyIconPath} alt={isCopied ? "Copied" : "Copy"} />
          </button>
        ) : null}
      </div>
    </div>
  );
}

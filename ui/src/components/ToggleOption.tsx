export interface ToggleOptionProps {
  label: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
  width?: string;
  fontSize?: string;
  switchWidth?: number;
  switchHeight?: number;
}

/** A labelled switch; the parent keeps the state and passes it back in `checked`. */
export default function ToggleOption({
  label,
  checked,
  onChange,
  disabled = false,
  width = "100%",
  fontSize = "12px",
  switchWidth = 44,
  switchHeight = 24,
}: ToggleOptionProps) {
  const knob = switchHeight - 4;
  return (
    <div
      className={disabled ? "toggle-option disabled" : "toggle-option"}
      style={{ width }}
      role="switch"
      aria-checked={checked}
      aria-disabled={disabled}
      onClick={() => {
        if (!disabled) onChange(!checked);
      }}
    >
      <div className="toggle-content">
        <span className="toggle-label" style={{ fontSize }}>
          {label}
        </span>
        <div
          className={checked ? "toggle-switch active" : "toggle-switch"}
          style={{ width: switchWidth, height: switchHeight, borderRadius: switchHeight / 2 }}
        >
          <div
            className="toggle-slider"
            style={{
              width: knob,
              height: knob,
              transform: checked ? `translateX(${switchWidth - switchHeight}px)` : "none",
            }}
          />
        </div>
      </div>
    </div>
  );
}

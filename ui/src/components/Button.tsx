import type { MouseEvent, ReactNode } from "react";

export interface ButtonProps {
  onClick: (event: MouseEvent<HTMLButtonElement>) => void;
  children: ReactNode;
  variant?: string;
  disabled?: boolean;
  className?: string;
}

export default function Button({ onClick, children, variant = "primary", disabled = false, className = "" }: ButtonProps) {
  const classes = ["btn", `btn-${variant}`, className].filter(Boolean).join(" ");
  return (
    <button type="button" className={classes} onClick={onClick} disabled={disabled}>
      {children}
    </button>
  );
}

import { binIconPath } from "../constants/assets";

export interface UninstallButtonProps {
  onClick: () => void;
}

export default function UninstallButton({ onClick }: UninstallButtonProps) {
  return (
    <button type="button" className="uninstall-button" onClick={onClick}>
      <img className="uninstall-icon" src={binIconPath} alt="" />
      Uninstall
    </button>
  );
}

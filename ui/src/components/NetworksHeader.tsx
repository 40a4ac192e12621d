import { networksTexts } from "../constants/texts";
import { defaultLogoPath } from "../constants/assets";

export interface NetworksHeaderProps {
  logoUrl: string | null;
}

export default function NetworksHeader({ logoUrl }: NetworksHeaderProps) {
  const custom = Boolean(logoUrl);
  return (
    <div className="networks-header">
      <div className="networks-logo-container">
        <img
          className={custom ? "networks-logo" : "networks-logo default-logo"}
          src={custom ? (logoUrl as string) : defaultLogoPath}
          alt="Organization Logo"
        />
      </div>
      <h1 className="networks-heading">{networksTexts.heading}</h1>
    </div>
  );
}

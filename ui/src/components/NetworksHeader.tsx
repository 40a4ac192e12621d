import { networksTexts } from "../constants/texts";
import OrganizationLogo from "./OrganizationLogo";

export interface NetworksHeaderProps {
  logoUrl: string | null;
}

const logoClasses = { own: "networks-logo", fallback: "networks-logo default-logo" };

export default function NetworksHeader({ logoUrl }: NetworksHeaderProps) {
  return (
    <div className="networks-header">
      <div className="networks-logo-container">
        <OrganizationLogo logoUrl={logoUrl} alt="Organization Logo" classes={logoClasses} />
      </div>
      <h1 className="networks-heading">{networksTexts.heading}</h1>
    </div>
  );
}

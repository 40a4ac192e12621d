import Button from "../../components/Button";
import { onboardingTexts } from "../../constants/texts";
import { nacOf, type UserData } from "../../services/userData";
import OnboardingLayout from "./OnboardingLayout";

export interface InstallViewProps {
  userData: UserData | null;
  onInstall: () => void;
}

/** Onboarding step 2: names the network and the organisation and waits for the user's consent. */
export default function InstallView({ userData, onInstall }: InstallViewProps) {
  const nac = nacOf(userData);
  const ssid = nac?.ssid || "Network";
  const organisation = userData?.org_name || "your organization";
  return (
    <OnboardingLayout
      heading={onboardingTexts.installHeading}
      message={`Install the network profile to connect to ${ssid} from ${organisation}.`}
      logoUrl={nac?.logo}
    >
      <Button variant="primary" onClick={() => onInstall()}>
        Install
      </Button>
    </OnboardingLayout>
  );
}

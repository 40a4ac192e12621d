import type { UserData } from "../../services/userData";

export interface InstallViewProps {
  userData: UserData | null;
  onInstall: () => void;
}

/** Onboarding step 2; its content comes with the onboarding work. */
export default function InstallView(_props: InstallViewProps) {
  return <div className="onboarding-container" />;
}

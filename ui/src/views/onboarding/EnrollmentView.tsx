import type { UserData } from "../../services/userData";

export interface EnrollmentViewProps {
  userData: UserData | null;
  onComplete: () => void;
  onError: (message: string) => void;
}

/** Onboarding step 3; the Wi-Fi configuration comes with the onboarding work. */
export default function EnrollmentView(_props: EnrollmentViewProps) {
  return <div className="onboarding-container enrolling-container" />;
}

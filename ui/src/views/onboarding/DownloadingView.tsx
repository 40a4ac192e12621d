import type { UserData } from "../../services/userData";

export interface DownloadingViewProps {
  enrollmentUrl: string;
  jwtToken: string;
  onComplete: (userData: UserData) => void;
  onError: (message: string) => void;
}

/** Onboarding step 1; the download comes with the onboarding work. */
export default function DownloadingView(_props: DownloadingViewProps) {
  return <div className="onboarding-container downloading-container" />;
}

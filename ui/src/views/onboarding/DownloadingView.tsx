import { useEffect, useRef } from "react";
import Spinner from "../../components/Spinner";
import { onboardingTexts } from "../../constants/texts";
import { EnrollmentService } from "../../services/enrollment";
import { maskToken } from "../../services/tokenMask";
import { uiLogger } from "../../infra/logger";
import { messageOf } from "../../infra/errors";
import type { UserData } from "../../services/userData";
import OnboardingLayout from "./OnboardingLayout";

export interface DownloadingViewProps {
  enrollmentUrl: string;
  jwtToken: string;
  onComplete: (userData: UserData | null) => void;
  onError: (message: string) => void;
}

/** Onboarding step 1: the enrollment request, started once with the first address and token. */
export default function DownloadingView({ enrollmentUrl, jwtToken, onComplete, onError }: DownloadingViewProps) {
  const started = useRef(false);
  // The first properties stay with the running work; later ones start nothing.
  const first = useRef({ enrollmentUrl, jwtToken, onComplete, onError });

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    const { enrollmentUrl: url, jwtToken: token, onComplete: done, onError: failed } = first.current;
    void (async () => {
      try {
        done(await new EnrollmentService().fetchUserProfile(url, token));
      } catch (error) {
        // A line that cannot be written must not keep the failure from the layout.
        await uiLogger.error(`Error message: ${maskToken(messageOf(error), token)}`).catch(() => undefined);
        failed(error instanceof Error ? error.message : "Unknown error");
      }
    })();
  }, []);

  return (
    <OnboardingLayout
      heading={onboardingTexts.downloadingHeading}
      message={onboardingTexts.downloadingMessage}
      className="downloading-container"
    >
      <Spinner size={120} />
    </OnboardingLayout>
  );
}

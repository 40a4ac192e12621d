import { useEffect, useRef } from "react";
import Spinner from "../../components/Spinner";
import { onboardingTexts } from "../../constants/texts";
import { EnrollmentService } from "../../services/enrollment";
import { WiFiService } from "../../services/wifi";
import { uiLogger } from "../../infra/logger";
import { messageOf } from "../../infra/errors";
import { nacOf, type UserData } from "../../services/userData";
import OnboardingLayout from "./OnboardingLayout";

export interface EnrollmentViewProps {
  userData: UserData | null;
  onComplete: () => void;
  onError: (message: string) => void;
}

// A line that cannot be written must not keep the page's report from the layout.
const logError = (line: string) => uiLogger.error(line).catch(() => undefined);

// One configuring run at a time: a page that a newer link replaced goes on to its end, and the
// next one waits for it, so their root scripts and profiles follow one another in order.
let lastRun: Promise<unknown> = Promise.resolve();
function inTurn<T>(work: () => Promise<T>): Promise<T> {
  const run = lastRun.then(work, work);
  lastRun = run.catch(() => undefined);
  return run;
}

/** Onboarding step 3: the root Wi-Fi script, run once, which puts the profile in place too. */
export default function EnrollmentView({ userData, onComplete, onError }: EnrollmentViewProps) {
  const started = useRef(false);
  const first = useRef({ userData, onComplete, onError });

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    const { userData: answer, onComplete: done, onError: failed } = first.current;
    const enrollment = new EnrollmentService();
    const wifi = new WiFiService();
    void inTurn(async () => {
      if (!answer) {
        await logError("✗ No user data available");
        failed("No user data available");
        return;
      }
      try {
        const privateKey = await enrollment.getPrivateKey(answer);
        if (!privateKey) throw new Error("Private key not found");
        const signedCert = nacOf(answer)?.signed_cert;
        if (!signedCert) throw new Error("Signed certificate not found in user data");
        // The profile is written before the root script and takes its place with the
        // connection's new files, so that the two change together.
        const profile = await enrollment.createNetworkProfile(answer);
        if (!profile) await logError("Failed to create network profile");
        const result = await wifi.configureWiFi(answer, privateKey, signedCert, profile);
        if (result?.success) {
          if (profile) await uiLogger.system(`Profile installed: ${profile.name}`).catch(() => undefined);
          done();
          return;
        }
        await logError(result ? `WiFi configuration failed: ${result.message}` : "WiFi configuration failed");
        failed(result?.message || "WiFi configuration failed");
      } catch (error) {
        await logError(`Error message: ${messageOf(error)}`);
        failed(error instanceof Error ? error.message : "Unknown error");
      }
    });
  }, []);

  return (
    <OnboardingLayout
      heading={onboardingTexts.enrollmentHeading}
      message={onboardingTexts.enrollmentMessage}
      className="enrolling-container"
      logoUrl={nacOf(userData)?.logo}
    >
      <Spinner size={120} />
    </OnboardingLayout>
  );
}

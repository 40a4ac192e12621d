import { useEffect, useRef } from "react";
import Spinner from "../../components/Spinner";
import { onboardingTexts } from "../../constants/texts";
import { EnrollmentService } from "../../services/enrollment";
import { WiFiService } from "../../services/wifi";
import { NetworkProfileService } from "../../services/networkProfile";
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

/** Null when the profile was saved or there is none to save; else the failure to show. */
async function saveProfile(enrollment: EnrollmentService, profiles: NetworkProfileService, userData: UserData): Promise<string | null> {
  try {
    const profile = await enrollment.createNetworkProfile(userData);
    if (profile) await profiles.saveProfile(profile);
    else await logError("Failed to create network profile");
    return null;
  } catch (error) {
    // The connection stands, but the program would not know it: a setup it cannot show again is
    // not complete.
    const message = `Failed to save network profile: ${messageOf(error)}`;
    await logError(message);
    return message;
  }
}

// One configuring run at a time: a page that a newer link replaced goes on to its end, and the
// next one waits for it, so their root scripts and profiles follow one another in order.
let lastRun: Promise<unknown> = Promise.resolve();
function inTurn<T>(work: () => Promise<T>): Promise<T> {
  const run = lastRun.then(work, work);
  lastRun = run.catch(() => undefined);
  return run;
}

/** Onboarding step 3: the root Wi-Fi script, run once, then the stored profile. */
export default function EnrollmentView({ userData, onComplete, onError }: EnrollmentViewProps) {
  const started = useRef(false);
  const first = useRef({ userData, onComplete, onError });

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    const { userData: answer, onComplete: done, onError: failed } = first.current;
    const enrollment = new EnrollmentService();
    const wifi = new WiFiService();
    const profiles = new NetworkProfileService();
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
        const result = await wifi.configureWiFi(answer, privateKey, signedCert);
        if (result?.success) {
          const unsaved = await saveProfile(enrollment, profiles, answer);
          if (unsaved === null) done();
          else failed(unsaved);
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

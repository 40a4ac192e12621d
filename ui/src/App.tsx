import { useEffect, useRef, useState } from "react";
import MainLayout from "./MainLayout";
import RootErrorBoundary from "./RootErrorBoundary";
import { initializeApp } from "./services/launchReport";
import { DeepLinkHandler, parseEnrollmentUrl, type EnrollmentData } from "./services/deepLinkHandler";
import { uiLogger } from "./infra/logger";
import { messageOf } from "./infra/errors";

function blockContextMenu(event: Event): void {
  event.preventDefault();
}

export default function App() {
  const [enrollmentData, setEnrollmentData] = useState<EnrollmentData | null>(null);
  const started = useRef(false);

  useEffect(() => {
    // The listener follows the mount (so a remount keeps it); the start-up runs once per page load.
    document.addEventListener("contextmenu", blockContextMenu);
    if (!started.current) {
      started.current = true;
      initializeApp().catch(() => undefined);

      const handler = new DeepLinkHandler((link) => {
        void (async () => {
          try {
            const parsed = parseEnrollmentUrl(link);
            if (parsed) setEnrollmentData({ url: parsed.enrollmentUrl, token: parsed.jwtToken });
            else await uiLogger.error("Failed to parse enrollment URL");
          } catch (error) {
            await uiLogger.error(`Deep link callback error: ${messageOf(error)}`);
          }
        })();
      });
      handler.initialize().catch((error: unknown) => {
        void uiLogger.error(`Failed to initialize deep link handler: ${messageOf(error)}`);
      });
    }
    return () => document.removeEventListener("contextmenu", blockContextMenu);
  }, []);

  return (
    <div className="app">
      {/* After a failure a fresh layout starts the onboarding of a new link, never of an old one. */}
      <RootErrorBoundary resetKey={enrollmentData} onRetry={() => setEnrollmentData(null)}>
        <MainLayout enrollmentData={enrollmentData} />
      </RootErrorBoundary>
    </div>
  );
}

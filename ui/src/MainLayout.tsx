import { useEffect, useState, type ReactNode } from "react";
import TitleBar from "./components/TitleBar";
import SideMenu from "./components/SideMenu";
import { View } from "./views/View";
import LandingView from "./views/LandingView";
import ErrorView from "./views/ErrorView";
import NetworksView from "./views/NetworksView";
import LogsView from "./views/LogsView";
import AboutView from "./views/AboutView";
import DownloadingView from "./views/onboarding/DownloadingView";
import InstallView from "./views/onboarding/InstallView";
import EnrollmentView from "./views/onboarding/EnrollmentView";
import CompleteView from "./views/onboarding/CompleteView";
import { NetworkProfileService } from "./services/networkProfile";
import { DebugConfigService } from "./services/debugConfig";
import type { EnrollmentData } from "./services/deepLinkHandler";
import type { UserData } from "./services/userData";
import { sideMenuIconPath } from "./constants/assets";

/** 0: no onboarding; 1 downloading, 2 install, 3 configuring, 4 complete. */
type OnboardingStep = 0 | 1 | 2 | 3 | 4;

export interface MainLayoutProps {
  enrollmentData: EnrollmentData | null;
}

export default function MainLayout({ enrollmentData }: MainLayoutProps) {
  const [isMenuOpen, setIsMenuOpen] = useState(false);
  const [currentTab, setCurrentTab] = useState<View>(View.Landing);
  const [onboardingStep, setOnboardingStep] = useState<OnboardingStep>(0);
  const [userData, setUserData] = useState<UserData | null>(null);
  const [errorMessage, setErrorMessage] = useState<string | null>(null);
  const [hasProfile, setHasProfile] = useState(false);
  const [debugModeEnabled, setDebugModeEnabled] = useState(false);

  // Failures of these loads are left to the global handler for unhandled rejections.
  useEffect(() => {
    void new NetworkProfileService().loadProfile().then((profile) => {
      if (profile) {
        setHasProfile(true);
        setCurrentTab(View.NetworkProfile);
      }
    });
    void new DebugConfigService().loadDebugConfig().then((config) => {
      setDebugModeEnabled(config.debugModeEnabled);
    });
  }, []);

  useEffect(() => {
    if (!enrollmentData) return;
    const timer = setTimeout(() => setOnboardingStep(1), 0);
    return () => clearTimeout(timer);
  }, [enrollmentData]);

  // None of the handlers reads the layout's state: a page that has been replaced may still
  // report, and its report is applied as it stands.
  const onDownloaded = (answer: UserData) => {
    setErrorMessage(null);
    setUserData(answer);
    setOnboardingStep(2);
  };
  const onFailed = (message: string) => {
    setErrorMessage(message);
    setCurrentTab(View.Error);
    setOnboardingStep(0);
  };
  const onInstall = () => {
    setErrorMessage(null);
    setOnboardingStep(3);
  };
  const onConfigured = () => {
    setErrorMessage(null);
    setOnboardingStep(4);
  };
  const onFinish = () => {
    setOnboardingStep(0);
    setHasProfile(true);
    setCurrentTab(View.NetworkProfile);
    setUserData(null);
  };
  const onRetry = () => {
    setErrorMessage(null);
    setUserData(null);
    setCurrentTab(View.Landing);
  };
  const onSelectTab = (view: View) => {
    setCurrentTab(view);
    setOnboardingStep(0);
    setUserData(null);
    setErrorMessage(null);
    setIsMenuOpen(false);
  };

  const currentPage = (): ReactNode => {
    switch (onboardingStep) {
      case 1:
        return (
          <DownloadingView
            enrollmentUrl={enrollmentData?.url ?? ""}
            jwtToken={enrollmentData?.token ?? ""}
            onComplete={onDownloaded}
            onError={onFailed}
          />
        );
      case 2:
        return <InstallView userData={userData} onInstall={onInstall} />;
      case 3:
        return <EnrollmentView userData={userData} onComplete={onConfigured} onError={onFailed} />;
      case 4: {
        const logo = userData?.nac?.logo;
        return <CompleteView onFinish={onFinish} {...(logo ? { logoUrl: logo } : {})} />;
      }
    }
    switch (currentTab) {
      case View.NetworkProfile:
        return <NetworksView />;
      case View.Logs:
        return <LogsView />;
      case View.About:
        return <AboutView debugModeEnabled={Boolean(debugModeEnabled)} onDebugModeChange={setDebugModeEnabled} />;
      case View.Error:
        return <ErrorView errorHeading="Enrollment Failed" errorMessage={errorMessage ?? ""} onRetry={onRetry} />;
      case View.Landing:
        return <LandingView />;
    }
  };

  return (
    <div className="app-layout">
      <TitleBar />
      <div className="app-content">
        <div className="page-transition">{currentPage()}</div>
        <img className="hamburger-button" src={sideMenuIconPath} alt="Menu" onClick={() => setIsMenuOpen(true)} />
        <SideMenu
          isShowing={isMenuOpen}
          selectedTab={currentTab}
          hasProfile={hasProfile}
          debugModeEnabled={debugModeEnabled}
          onDebugModeToggle={setDebugModeEnabled}
          onClose={() => setIsMenuOpen(false)}
          onSelectTab={onSelectTab}
        />
      </div>
    </div>
  );
}

import { useEffect, useReducer, type ReactNode } from "react";
import TitleBar from "./components/TitleBar";
import SideMenu from "./components/SideMenu";
import { View } from "./constants/views";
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
import { nacOf, type UserData } from "./services/userData";
import { sideMenuIconPath } from "./constants/assets";
import { initialMainLayoutState, mainLayoutReducer, OnboardingStep } from "./mainLayoutState";

export interface MainLayoutProps {
  enrollmentData: EnrollmentData | null;
}

export default function MainLayout({ enrollmentData }: MainLayoutProps) {
  const [state, dispatch] = useReducer(mainLayoutReducer, initialMainLayoutState);
  const { isMenuOpen, currentTab, onboardingStep, userData, errorMessage, hasProfile, debugModeEnabled } = state;

  // Failures of these loads are left to the global handler for unhandled rejections.
  useEffect(() => {
    // A profile that waits beside the files the connection reads takes its place first.
    const profiles = new NetworkProfileService();
    void profiles
      .settleStagedProfiles()
      .then(() => profiles.loadProfile())
      .then((profile) => {
        if (profile) dispatch({ type: "profileFound" });
      });
    void new DebugConfigService().loadDebugConfig().then((config) => {
      dispatch({ type: "debugModeChanged", enabled: config.debugModeEnabled });
    });
  }, []);

  useEffect(() => {
    if (!enrollmentData) return;
    const timer = setTimeout(() => dispatch({ type: "linkArrived" }), 0);
    return () => clearTimeout(timer);
  }, [enrollmentData]);

  // The pages' reports. A page that has been replaced may still report; dispatch outlives it.
  const onDownloaded = (answer: UserData | null) => dispatch({ type: "downloadCompleted", userData: answer });
  const onDownloadFailed = (message: string) => dispatch({ type: "downloadFailed", message });
  const onInstall = () => dispatch({ type: "installRequested" });
  const onConfigured = () => dispatch({ type: "configurationCompleted" });
  const onConfigurationFailed = (message: string) => dispatch({ type: "configurationFailed", message });
  const onFinish = () => dispatch({ type: "onboardingFinished" });
  const onRetry = () => dispatch({ type: "retryRequested" });
  const onSelectTab = (view: View) => dispatch({ type: "tabSelected", view });
  const onDebugModeChange = (enabled: boolean) => dispatch({ type: "debugModeChanged", enabled });

  const currentPage = (): ReactNode => {
    switch (onboardingStep) {
      case OnboardingStep.Downloading:
        return (
          <DownloadingView
            enrollmentUrl={enrollmentData?.url ?? ""}
            jwtToken={enrollmentData?.token ?? ""}
            onComplete={onDownloaded}
            onError={onDownloadFailed}
          />
        );
      case OnboardingStep.Install:
        return <InstallView userData={userData} onInstall={onInstall} />;
      case OnboardingStep.Configuring:
        return <EnrollmentView userData={userData} onComplete={onConfigured} onError={onConfigurationFailed} />;
      case OnboardingStep.Complete: {
        return <CompleteView onFinish={onFinish} logoUrl={nacOf(userData)?.logo} />;
      }
    }
    switch (currentTab) {
      case View.NetworkProfile:
        return <NetworksView />;
      case View.Logs:
        return <LogsView />;
      case View.About:
        return <AboutView debugModeEnabled={Boolean(debugModeEnabled)} onDebugModeChange={onDebugModeChange} />;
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
        <img className="hamburger-button" src={sideMenuIconPath} alt="Menu" onClick={() => dispatch({ type: "menuOpened" })} />
        <SideMenu
          isShowing={isMenuOpen}
          selectedTab={currentTab}
          hasProfile={hasProfile}
          debugModeEnabled={debugModeEnabled}
          onDebugModeToggle={onDebugModeChange}
          onClose={() => dispatch({ type: "menuClosed" })}
          onSelectTab={onSelectTab}
        />
      </div>
    </div>
  );
}

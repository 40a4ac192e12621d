// MainLayout's page machine: its whole state and every transition, in one place.
import { View } from "./constants/views";
import type { UserData } from "./services/userData";

/** The onboarding step; 0 while none is under way, when the page of `currentTab` shows. */
export const OnboardingStep = { None: 0, Downloading: 1, Install: 2, Configuring: 3, Complete: 4 } as const;
export type OnboardingStep = (typeof OnboardingStep)[keyof typeof OnboardingStep];

export interface MainLayoutState {
  isMenuOpen: boolean;
  /** The page that shows while the step is 0. */
  currentTab: View;
  onboardingStep: OnboardingStep;
  /** The enrollment answer, kept from the end of step 1 for steps 2 to 4. */
  userData: UserData | null;
  /** The failure text that the Error page shows. */
  errorMessage: string | null;
  hasProfile: boolean;
  /** The stored debug flag, taken as read. */
  debugModeEnabled: boolean;
}

export const initialMainLayoutState: MainLayoutState = {
  isMenuOpen: false,
  currentTab: View.Landing,
  onboardingStep: OnboardingStep.None,
  userData: null,
  errorMessage: null,
  hasProfile: false,
  debugModeEnabled: false,
};

/** One action per transition. A new onboarding step adds its page's reports here and below. */
export type MainLayoutAction =
  // Onboarding, step by step.
  | { type: "linkArrived" }
  | { type: "downloadCompleted"; userData: UserData | null }
  | { type: "downloadFailed"; message: string }
  | { type: "installRequested" }
  | { type: "configurationCompleted" }
  | { type: "configurationFailed"; message: string }
  | { type: "onboardingFinished" }
  | { type: "retryRequested" }
  // Stores read at mount.
  | { type: "profileFound" }
  // Menu and settings.
  | { type: "tabSelected"; view: View }
  | { type: "menuOpened" }
  | { type: "menuClosed" }
  | { type: "debugModeChanged"; enabled: boolean };

export type MainLayoutActionType = MainLayoutAction["type"];

const failed = (state: MainLayoutState, message: string): MainLayoutState => ({
  ...state,
  errorMessage: message,
  currentTab: View.Error,
  onboardingStep: OnboardingStep.None,
});

/**
 * No transition looks at the step it comes from: a page that the layout has already replaced
 * may still report, and its report is applied as it stands.
 */
export function mainLayoutReducer(state: MainLayoutState, action: MainLayoutAction): MainLayoutState {
  switch (action.type) {
    case "linkArrived":
      return { ...state, onboardingStep: OnboardingStep.Downloading };
    case "downloadCompleted":
      return { ...state, errorMessage: null, userData: action.userData, onboardingStep: OnboardingStep.Install };
    case "downloadFailed":
      return failed(state, action.message);
    case "installRequested":
      return { ...state, errorMessage: null, onboardingStep: OnboardingStep.Configuring };
    case "configurationCompleted":
      return { ...state, errorMessage: null, onboardingStep: OnboardingStep.Complete };
    case "configurationFailed":
      return failed(state, action.message);
    case "onboardingFinished":
      return {
        ...state,
        onboardingStep: OnboardingStep.None,
        hasProfile: true,
        currentTab: View.NetworkProfile,
        userData: null,
      };
    case "retryRequested":
      return { ...state, errorMessage: null, userData: null, currentTab: View.Landing };
    case "profileFound":
      return { ...state, hasProfile: true, currentTab: View.NetworkProfile };
    case "tabSelected":
      return {
        ...state,
        currentTab: action.view,
        onboardingStep: OnboardingStep.None,
        userData: null,
        errorMessage: null,
        isMenuOpen: false,
      };
    case "menuOpened":
      return { ...state, isMenuOpen: true };
    case "menuClosed":
      return { ...state, isMenuOpen: false };
    case "debugModeChanged":
      return { ...state, debugModeEnabled: action.enabled };
  }
}

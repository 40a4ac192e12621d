import { describe, expect, it } from "vitest";
import { View } from "./constants/views";
import type { UserData } from "./services/userData";
import {
  initialMainLayoutState,
  mainLayoutReducer,
  type MainLayoutAction,
  type MainLayoutActionType,
  type MainLayoutState,
} from "./mainLayoutState";

const answer: UserData = { org_name: "Quenby", nac: { ssid: "Corp" } };
const late: UserData = { org_name: "Late Org", nac: {} };

// A state in the middle of things: every member differs from the initial state.
const busy: MainLayoutState = {
  isMenuOpen: true,
  currentTab: View.About,
  onboardingStep: 3,
  userData: answer,
  errorMessage: "earlier failure",
  hasProfile: true,
  debugModeEnabled: true,
};
const at = (changes: Partial<MainLayoutState>): MainLayoutState => ({ ...initialMainLayoutState, ...changes });

// state, action, next state: the layout's whole transition table.
const table: { name: string; state: MainLayoutState; action: MainLayoutAction; next: MainLayoutState }[] = [
  { name: "a link on the landing page", state: initialMainLayoutState, action: { type: "linkArrived" }, next: at({ onboardingStep: 1 }) },
  {
    name: "a link during step 3 keeps tab, answer and error",
    state: busy,
    action: { type: "linkArrived" },
    next: { ...busy, onboardingStep: 1 },
  },
  {
    name: "the download completes",
    state: at({ onboardingStep: 1, errorMessage: "old" }),
    action: { type: "downloadCompleted", userData: answer },
    next: at({ onboardingStep: 2, userData: answer }),
  },
  {
    name: "the download fails",
    state: at({ onboardingStep: 1, currentTab: View.NetworkProfile }),
    action: { type: "downloadFailed", message: "Invalid JWT token - email not found" },
    next: at({ onboardingStep: 0, currentTab: View.Error, errorMessage: "Invalid JWT token - email not found" }),
  },
  {
    name: "Install",
    state: at({ onboardingStep: 2, userData: answer, errorMessage: "old" }),
    action: { type: "installRequested" },
    next: at({ onboardingStep: 3, userData: answer }),
  },
  {
    name: "the configuration completes",
    state: at({ onboardingStep: 3, userData: answer }),
    action: { type: "configurationCompleted" },
    next: at({ onboardingStep: 4, userData: answer }),
  },
  {
    name: "the configuration fails",
    state: at({ onboardingStep: 3, userData: answer }),
    action: { type: "configurationFailed", message: "Authentication failed" },
    next: at({ onboardingStep: 0, userData: answer, currentTab: View.Error, errorMessage: "Authentication failed" }),
  },
  {
    name: "Finish",
    state: at({ onboardingStep: 4, userData: answer }),
    action: { type: "onboardingFinished" },
    next: at({ onboardingStep: 0, hasProfile: true, currentTab: View.NetworkProfile }),
  },
  {
    name: "Retry keeps the installed profile",
    state: at({ currentTab: View.Error, errorMessage: "x", userData: answer, hasProfile: true }),
    action: { type: "retryRequested" },
    next: at({ currentTab: View.Landing, hasProfile: true }),
  },
  {
    name: "a stored profile at mount",
    state: initialMainLayoutState,
    action: { type: "profileFound" },
    next: at({ hasProfile: true, currentTab: View.NetworkProfile }),
  },
  {
    name: "a stored profile read while a link's download runs",
    state: at({ onboardingStep: 1 }),
    action: { type: "profileFound" },
    next: at({ onboardingStep: 1, hasProfile: true, currentTab: View.NetworkProfile }),
  },
  {
    name: "a page chosen in the menu ends the onboarding",
    state: busy,
    action: { type: "tabSelected", view: View.Logs },
    next: { ...busy, currentTab: View.Logs, onboardingStep: 0, userData: null, errorMessage: null, isMenuOpen: false },
  },
  {
    name: "the active entry chosen during step 2 drops the answer",
    state: at({ onboardingStep: 2, userData: answer, isMenuOpen: true }),
    action: { type: "tabSelected", view: View.Landing },
    next: initialMainLayoutState,
  },
  { name: "the menu button", state: initialMainLayoutState, action: { type: "menuOpened" }, next: at({ isMenuOpen: true }) },
  { name: "the menu closes", state: busy, action: { type: "menuClosed" }, next: { ...busy, isMenuOpen: false } },
  {
    name: "debug mode on",
    state: initialMainLayoutState,
    action: { type: "debugModeChanged", enabled: true },
    next: at({ debugModeEnabled: true }),
  },
  { name: "debug mode off", state: busy, action: { type: "debugModeChanged", enabled: false }, next: { ...busy, debugModeEnabled: false } },

  // Late reports of replaced pages apply as they stand, whatever shows by then.
  {
    name: "a replaced download completes late",
    state: at({ currentTab: View.About }),
    action: { type: "downloadCompleted", userData: late },
    next: at({ currentTab: View.About, onboardingStep: 2, userData: late }),
  },
  {
    name: "a replaced download fails late during step 2",
    state: at({ onboardingStep: 2, userData: answer }),
    action: { type: "downloadFailed", message: "Unknown error" },
    next: at({ onboardingStep: 0, userData: answer, currentTab: View.Error, errorMessage: "Unknown error" }),
  },
  {
    name: "a configuration ends late after a menu choice",
    state: at({ currentTab: View.About }),
    action: { type: "configurationCompleted" },
    next: at({ currentTab: View.About, onboardingStep: 4 }),
  },
  {
    name: "a configuration fails late on the landing page",
    state: at({ currentTab: View.Landing }),
    action: { type: "configurationFailed", message: "Not authorized" },
    next: at({ currentTab: View.Error, errorMessage: "Not authorized" }),
  },
];

describe("mainLayoutReducer", () => {
  it.each(table)("$name", ({ state, action, next }) => {
    const before = structuredClone(state);
    expect(mainLayoutReducer(state, action)).toEqual(next);
    // The state it was given stays as it was: React may apply an action twice.
    expect(state).toEqual(before);
  });

  it("starts with no onboarding on the landing page", () => {
    expect(initialMainLayoutState).toEqual({
      isMenuOpen: false,
      currentTab: View.Landing,
      onboardingStep: 0,
      userData: null,
      errorMessage: null,
      hasProfile: false,
      debugModeEnabled: false,
    });
  });

  it("has a row for every action", () => {
    const covered = new Set(table.map((row) => row.action.type));
    const all: Record<MainLayoutActionType, true> = {
      linkArrived: true,
      downloadCompleted: true,
      downloadFailed: true,
      installRequested: true,
      configurationCompleted: true,
      configurationFailed: true,
      onboardingFinished: true,
      retryRequested: true,
      profileFound: true,
      tabSelected: true,
      menuOpened: true,
      menuClosed: true,
      debugModeChanged: true,
    };
    expect([...covered].sort()).toEqual(Object.keys(all).sort());
  });
});

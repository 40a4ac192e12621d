// The visible texts shared by the pages; texts used in one place only stand where they show.

export const appTexts = {
  title: "Tessaly Client",
  subtitle: "Secure Wi-Fi onboarding",
} as const;

export const onboardingTexts = {
  noNetworkHeading: "No network profile configured",
  noNetworkMessage: "Contact your Administrator for provisioning link",
  downloadingHeading: "Downloading Network Profile",
  downloadingMessage: "Please wait...",
  installHeading: "Install Network Profile",
  enrollmentHeading: "Configuring WiFi...",
  enrollmentMessage:
    "Please enter your system password when prompted. This is required to configure the network connection.",
  completeHeading: "Setup Complete",
  completeMessage: "Your device has been successfully configured.",
  retry: "Retry",
} as const;

export const networksTexts = {
  heading: "Network Profile",
  connectedNetworks: "Connected Network",
  myProfiles: "My Profiles",
  ProfileDetails: {
    lastupdated: "Last updated",
    expires: "Expires",
    identityLabel: "Identity",
  },
} as const;

export const aboutTexts = {
  version: "Version",
  uuid: "UUID",
  orgName: "Org Name",
  orgId: "Org ID",
  uuidMessage: "UUID copied successfully",
  identityMessage: "Identity copied successfully",
  orgNameMessage: "Org name copied successfully",
  orgIdMessage: "Org Id copied successfully",
  removeTessalyClient: "Remove Tessaly Client",
} as const;

export const logsTexts = {
  title: "Logs",
  logLevel: "Log Level",
  appLogs: "App Logs",
  appLogsCopy: "Copy Logs",
} as const;

export const debugTexts = {
  debugMode: "DEBUG",
} as const;

export const debugDialogTexts = {
  enabledHeading: "Debug Mode Enabled",
} as const;

export const commonTexts = {
  okButton: "OK",
} as const;

export const uninstallTexts = {
  dialogTitle: "Uninstall Tessaly Client?",
  dialogMessage: "This will permanently remove Tessaly Client from your system. This action cannot be undone.",
  cleanUninstall: "Clean uninstall (remove all app data)",
  buttonCancel: "Cancel",
  buttonConfirm: "Uninstall",
  progressText: "Uninstalling...",
} as const;

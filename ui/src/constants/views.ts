/** The pages that the side menu and the main layout switch between. */
export const View = {
  Landing: "Landing",
  NetworkProfile: "NetworkProfile",
  Logs: "Logs",
  About: "About",
  Error: "Error",
} as const;
export type View = (typeof View)[keyof typeof View];

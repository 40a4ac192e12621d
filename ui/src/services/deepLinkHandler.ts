import { getCurrent, onOpenUrl } from "../bridge/deepLink";
import { onDeepLinkReceived } from "../bridge/commands";
import { LINK_SCHEME } from "../constants/app";

const SCHEME_PREFIX = `${LINK_SCHEME}://`;
const ENROLL_PATH = "api/v1/mobile/enroll/";

/** The root component's record of the latest accepted link. */
export interface EnrollmentData {
  url: string;
  token: string;
}

export interface EnrollmentLink {
  enrollmentUrl: string;
  jwtToken: string;
}

/** The https enrollment address and the token (the last path segment), or null. */
export function parseEnrollmentUrl(link: string): EnrollmentLink | null {
  if (!link.startsWith(SCHEME_PREFIX)) return null;
  const enrollmentUrl = `https://${link.slice(SCHEME_PREFIX.length)}`;
  let parsed: URL;
  try {
    parsed = new URL(enrollmentUrl);
  } catch {
    return null;
  }
  const jwtToken = parsed.pathname.split("/").pop() ?? "";
  if (jwtToken === "") return null;
  return { enrollmentUrl, jwtToken };
}

/** Takes enrollment links from the launch, from the deep-link service and from a second launch. */
export class DeepLinkHandler {
  constructor(private readonly onDeepLink?: (link: string) => void) {}

  isOnboardingLink(value: unknown): boolean {
    return typeof value === "string" && value.toLowerCase().includes(ENROLL_PATH);
  }

  async initialize(): Promise<void> {
    const current = await getCurrent();
    if (Array.isArray(current) && current.length > 0) this.offer(current[0]);
    await onOpenUrl((urls) => {
      if (Array.isArray(urls) && urls.length > 0) this.offer(urls[0]);
    });
    await onDeepLinkReceived((link) => this.offer(link));
  }

  open(link: string): void {
    this.onDeepLink?.(link);
  }

  private offer(link: unknown): void {
    if (this.isOnboardingLink(link)) this.open(link as string);
  }
}

import type { ReactNode } from "react";
import { defaultLogoPath } from "../../constants/assets";

export interface OnboardingLayoutProps {
  heading: string;
  message: string;
  children?: ReactNode;
  className?: string;
  logoUrl?: string | null;
}

/** The frame of the four onboarding pages: logo, heading, message and an action area. */
export default function OnboardingLayout({ heading, message, children, className, logoUrl }: OnboardingLayoutProps) {
  const custom = Boolean(logoUrl);
  return (
    <div className={className ? `onboarding-container ${className}` : "onboarding-container"}>
      <div className="onboarding-content">
        <div className="onboarding-logo">
          <img
            className={custom ? "onboarding-logo-image custom-logo" : "onboarding-logo-image"}
            src={logoUrl || defaultLogoPath}
            alt="Tessaly Client"
          />
        </div>
        <div className="onboarding-text">
          <h1 className="onboarding-heading">{heading}</h1>
          <p className="onboarding-message">{message}</p>
        </div>
        <div className="onboarding-action">{children}</div>
      </div>
    </div>
  );
}

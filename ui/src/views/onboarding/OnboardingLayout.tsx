import type { ReactNode } from "react";
import OrganizationLogo from "../../components/OrganizationLogo";

export interface OnboardingLayoutProps {
  heading: string;
  message: string;
  children?: ReactNode;
  className?: string;
  logoUrl?: string | null;
}

const logoClasses = { own: "onboarding-logo-image custom-logo", fallback: "onboarding-logo-image" };

/** The frame of the four onboarding pages: logo, heading, message and an action area. */
export default function OnboardingLayout({ heading, message, children, className, logoUrl }: OnboardingLayoutProps) {
  return (
    <div className={className ? `onboarding-container ${className}` : "onboarding-container"}>
      <div className="onboarding-content">
        <div className="onboarding-logo">
          <OrganizationLogo logoUrl={logoUrl} alt="Tessaly Client" classes={logoClasses} />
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

import Button from "../../components/Button";
import { onboardingTexts } from "../../constants/texts";
import OnboardingLayout from "./OnboardingLayout";

export interface CompleteViewProps {
  onFinish: () => void;
  logoUrl?: string | null;
}

/** Onboarding step 4. */
export default function CompleteView({ onFinish, logoUrl }: CompleteViewProps) {
  return (
    <OnboardingLayout
      heading={onboardingTexts.completeHeading}
      message={onboardingTexts.completeMessage}
      logoUrl={logoUrl}
    >
      <Button variant="primary" onClick={() => onFinish()}>
        Finish
      </Button>
    </OnboardingLayout>
  );
}

export interface CompleteViewProps {
  onFinish: () => void;
  logoUrl?: string;
}

/** Onboarding step 4; its content comes with the onboarding work. */
export default function CompleteView(_props: CompleteViewProps) {
  return <div className="onboarding-container" />;
}

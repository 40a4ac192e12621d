import Button from "../components/Button";
import { onboardingTexts } from "../constants/texts";
import { defaultLogoPath, errorIconPath } from "../constants/assets";

export interface ErrorViewProps {
  errorHeading: string;
  errorMessage: string;
  onRetry: () => void;
}

export default function ErrorView({ errorHeading, errorMessage, onRetry }: ErrorViewProps) {
  return (
    <div className="error-container">
      <div className="error-content">
        <div className="error-logo">
          <img className="error-logo-image" src={defaultLogoPath} alt="Tessaly Client" />
        </div>
        <img className="error-icon" src={errorIconPath} alt="Error" />
        <div className="error-message-section">
          <h1 className="error-heading">{errorHeading}</h1>
          <p className="error-message">{errorMessage}</p>
          <div className="error-button-container">
            <Button variant="primary" onClick={() => onRetry()}>
              {onboardingTexts.retry}
            </Button>
          </div>
        </div>
      </div>
    </div>
  );
}

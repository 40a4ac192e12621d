import { onboardingTexts } from "../constants/texts";
import { defaultLogoPath } from "../constants/assets";

export default function LandingView() {
  return (
    <div className="landing-container">
      <div className="landing-content">
        <div className="logo">
          <img className="logo-image" src={defaultLogoPath} alt="Tessaly Client" />
        </div>
        <div className="warning-icon">{"\u26A0\uFE0F"}</div>
        <div className="message-container">
          <h2 className="heading">{onboardingTexts.noNetworkHeading}</h2>
          <p className="message">{onboardingTexts.noNetworkMessage}</p>
        </div>
      </div>
    </div>
  );
}

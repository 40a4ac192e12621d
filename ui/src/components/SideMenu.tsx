import { View } from "../constants/views";
import { DebugConfigService } from "../services/debugConfig";
import { appTexts, debugTexts } from "../constants/texts";
import { aboutIconPath, appIconPath, logsIconPath, networkProfilesIconPath } from "../constants/assets";

type MenuView = typeof View.Landing | typeof View.NetworkProfile | typeof View.Logs | typeof View.About;

export function getTabLabel(view: MenuView): string {
  switch (view) {
    case View.Landing:
      return "Network Onboarding";
    case View.NetworkProfile:
      return "Network Profiles";
    case View.Logs:
      return "Logs";
    case View.About:
      return "About";
  }
}

export function getTabIcon(view: MenuView): string {
  switch (view) {
    case View.Landing:
    case View.NetworkProfile:
      return networkProfilesIconPath;
    case View.Logs:
      return logsIconPath;
    case View.About:
      return aboutIconPath;
  }
}

export interface SideMenuProps {
  isShowing: boolean;
  selectedTab: View;
  onClose: () => void;
  onSelectTab: (view: View) => void;
  hasProfile?: boolean;
  debugModeEnabled?: boolean;
  onDebugModeToggle: (enabled: boolean) => void;
}

export default function SideMenu({
  isShowing,
  selectedTab,
  onClose,
  onSelectTab,
  hasProfile = false,
  debugModeEnabled = false,
  onDebugModeToggle,
}: SideMenuProps) {
  const entries: MenuView[] = [
    hasProfile ? View.NetworkProfile : View.Landing,
    ...(debugModeEnabled ? [View.Logs] : []),
    View.About,
  ];

  const choose = (view: View) => {
    onSelectTab(view);
    onClose();
  };

  // A failed save has been logged; it stops here and is left to the global handler.
  const switchDebugMode = async (enabled: boolean) => {
    await new DebugConfigService().setDebugMode(enabled);
    onDebugModeToggle(enabled);
    if (!enabled && selectedTab === View.Logs) onSelectTab(hasProfile ? View.NetworkProfile : View.Landing);
  };

  return (
    <div className={isShowing ? "sidemenu-overlay show" : "sidemenu-overlay"}>
      <div className="sidemenu-backdrop" data-testid="sidemenu-backdrop" onClick={onClose} />
      <div className="sidemenu-container">
        <div className="sidemenu-header">
          <img className="sidemenu-app-icon" src={appIconPath} alt="Tessaly" />
          <div className="sidemenu-header-text">
            <h2 className="sidemenu-title">{appTexts.title}</h2>
            <p className="sidemenu-subtitle">{appTexts.subtitle}</p>
          </div>
        </div>
        <div className="sidemenu-list">
          {entries.map((view) => (
            <div
              key={view}
              className={view === selectedTab ? "sidemenu-item active" : "sidemenu-item"}
              role="menuitem"
              onClick={() => choose(view)}
            >
              <img className="sidemenu-icon" src={getTabIcon(view)} alt="" />
              <span className="sidemenu-text">{getTabLabel(view)}</span>
            </div>
          ))}
        </div>
        {debugModeEnabled ? (
          <div className="sidemenu-debug-toggle">
            <div className="sidemenu-debug-badge">{debugTexts.debugMode}</div>
            <label className="sidemenu-toggle-switch">
              <input
                type="checkbox"
                checked={Boolean(debugModeEnabled)}
                onChange={(event) => void switchDebugMode(event.target.checked)}
              />
              <span className="sidemenu-toggle-slider" />
            </label>
          </div>
        ) : null}
      </div>
    </div>
  );
}

// Image assets, imported so that the build names them (content-hashed under /assets/).
import appIcon from "../assets/tessaly-icon.png";
import defaultLogo from "../assets/hollice-logo.svg";
import copyIcon from "../assets/copy-icon.svg";
import tickIcon from "../assets/tick-mark.png";
import binIcon from "../assets/bin-icon.svg";
import errorIcon from "../assets/error-icon.svg";
import aboutIcon from "../assets/about-icon.svg";
import networkProfilesIcon from "../assets/network-profiles-icon.svg";
import logsIcon from "../assets/logs-icon.svg";
import minimizeIcon from "../assets/minimize-icon.svg";
import closeIcon from "../assets/close-icon.svg";
import sideMenuIcon from "../assets/side-menu.svg";
import wifiConnectedIcon from "../assets/wifi-connected-icon.svg";
import wifiDisconnectedIcon from "../assets/wifi-disconnected-icon.svg";
import chevronDownIcon from "../assets/chevron-down.svg";

export const appIconPath = appIcon;
export const defaultLogoPath = defaultLogo;
export const copyIconPath = copyIcon;
export const tickIconPath = tickIcon;
export const binIconPath = binIcon;

export const errorIconPath = errorIcon;
export const aboutIconPath = aboutIcon;
export const networkProfilesIconPath = networkProfilesIcon;
export const logsIconPath = logsIcon;
export const minimizeIconPath = minimizeIcon;
export const closeIconPath = closeIcon;
export const sideMenuIconPath = sideMenuIcon;
export const wifiConnectedIconPath = wifiConnectedIcon;
export const wifiDisconnectedIconPath = wifiDisconnectedIcon;
export const chevronDownIconPath = chevronDownIcon;

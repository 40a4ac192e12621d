import { wifiConnectedIconPath, wifiDisconnectedIconPath } from "../constants/assets";

export interface NetworkCellProps {
  network: { ssid: string; authType: string; isConnected: boolean };
}

export default function NetworkCell({ network }: NetworkCellProps) {
  const { ssid, authType, isConnected } = network;
  return (
    <div className="network-cell">
      {isConnected ? (
        <img className="network-status-icon connected" src={wifiConnectedIconPath} alt="Connected" />
      ) : (
        <img className="network-status-icon disconnected" src={wifiDisconnectedIconPath} alt="Disconnected" />
      )}
      <div className="network-details">
        <p className="network-ssid">{ssid}</p>
        <p className="network-auth">Security: {authType} - Enterprise</p>
      </div>
    </div>
  );
}

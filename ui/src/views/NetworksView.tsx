/** The Network Profiles page; its content comes with the network-status work. */
export default function NetworksView() {
  return <div className="networks-container" />;
}

/** The Logs page; its content comes with the diagnostics work. */
export default function LogsView() {
  return <div className="logs-container" />;
}

export interface AboutViewProps {
  debugModeEnabled: boolean;
  onDebugModeChange: (enabled: boolean) => void;
}

/** The About page; its content comes with later work. */
export default function AboutView(_props: AboutViewProps) {
  return <div className="about-container" />;
}

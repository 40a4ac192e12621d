import { Component, type ReactNode } from "react";
import TitleBar from "./components/TitleBar";
import ErrorView from "./views/ErrorView";
import { reportCaughtError } from "./services/launchReport";

export interface RootErrorBoundaryProps {
  children: ReactNode;
  /** Called on Retry, before the children are rendered again. */
  onRetry?: () => void;
  /** A new value renders the children again, as Retry does (a new enrollment link). */
  resetKey?: unknown;
}

interface State {
  failed: boolean;
}

/**
 * The error page, in the window's frame, instead of an empty window when rendering below fails.
 * A class: React hands render failures only to class components.
 */
export default class RootErrorBoundary extends Component<RootErrorBoundaryProps, State> {
  state: State = { failed: false };

  static getDerivedStateFromError(): State {
    return { failed: true };
  }

  componentDidCatch(error: unknown): void {
    void reportCaughtError(error);
  }

  componentDidUpdate(previous: RootErrorBoundaryProps): void {
    if (this.state.failed && previous.resetKey !== this.props.resetKey) this.setState({ failed: false });
  }

  private readonly retry = () => {
    this.props.onRetry?.();
    this.setState({ failed: false });
  };

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="app-layout">
        <TitleBar />
        <div className="app-content">
          <div className="page-transition">
            <ErrorView
              errorHeading="Something Went Wrong"
              errorMessage="This page could not be shown."
              onRetry={this.retry}
            />
          </div>
        </div>
      </div>
    );
  }
}

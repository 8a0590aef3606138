import { Component, type ErrorInfo, type ReactNode } from "react";
import { Button } from "./kit/Button";
import { HelpIcon } from "./kit/icons";

export interface ProblemDraft {
  category: "bug";
  message: string;
}
// The feedback form drawn over the error screen (the frame below it is gone while it shows).
export type ReportProblemScreen = (draft: ProblemDraft, onClose: () => void) => ReactNode;

interface Props {
  children: ReactNode;
  reportScreen: ReportProblemScreen;
}

interface State {
  error: unknown;
  componentStack: string | null;
  report: ProblemDraft | null;
}

// Any render error below it replaces the whole window with the error screen until a reload.
export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null, componentStack: null, report: null };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error ?? new Error("Unknown error") };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("ErrorBoundary caught an error:", error, info.componentStack);
    this.setState({ componentStack: info.componentStack ?? null });
  }

  render() {
    if (this.state.error === null) return this.props.children;
    const error = this.state.error;
    const text = error instanceof Error ? `${error.name}: ${error.message}` : String(error);
    const message = error instanceof Error ? error.message : String(error);
    return (
      <div role="alert" className="flex h-full w-full items-center justify-center overflow-auto bg-canvas p-6 text-text-primary">
        <div className="flex w-full max-w-[640px] flex-col gap-4 rounded-lg border border-border-medium bg-surface p-6 shadow-float">
          <h1 className="font-display text-2xl font-semibold">Application Error</h1>
          <p className="text-text-secondary">Tobrel encountered an error and cannot continue. Please restart the application.</p>
          <div className="rounded-md border border-border-light bg-canvas-secondary p-4 font-mono text-xs">
            <h2 className="mb-2 font-body text-sm font-semibold">Error Details:</h2>
            <pre className="whitespace-pre-wrap break-words">{text}</pre>
            {this.state.componentStack && (
              <>
                <h2 className="mb-2 mt-4 font-body text-sm font-semibold">Component Stack:</h2>
                <pre className="max-h-48 overflow-auto whitespace-pre-wrap break-words">{this.state.componentStack}</pre>
              </>
            )}
          </div>
          <div className="flex flex-wrap gap-2">
            <Button variant="primary" onClick={() => window.location.reload()}>
              Reload Application
            </Button>
            <Button variant="ghost" onClick={() => this.setState({ report: { category: "bug", message } })}>
              <HelpIcon size={15} aria-hidden />
              Report this problem
            </Button>
          </div>
        </div>
        {this.state.report && this.props.reportScreen(this.state.report, () => this.setState({ report: null }))}
      </div>
    );
  }
}

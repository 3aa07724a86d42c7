import { Component, type ErrorInfo, type ReactNode } from "react";

interface Props {
  label?: string;
  children: ReactNode;
}

interface State {
  error: Error | null;
}

/** Keeps a view that throws while rendering from taking the page down. */
export class ViewErrorBoundary extends Component<Props, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("[Lumivane]", this.props.label ?? "view", error, info.componentStack);
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="flex h-full w-full items-center justify-center p-6">
        <div className="surface-card flex max-w-md flex-col gap-3 p-5">
          <p className="text-sm font-semibold">Something went wrong loading this view</p>
          <p className="font-mono text-xs break-all text-text-secondary">{error.message}</p>
          <button type="button" className="btn-secondary self-start px-3 py-2" onClick={() => this.setState({ error: null })}>
            Try again
          </button>
        </div>
      </div>
    );
  }
}

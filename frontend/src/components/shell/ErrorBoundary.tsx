import { Component, type ErrorInfo, type ReactNode } from 'react';
import { logger } from '../../lib/logger';

interface State {
  error: Error | null;
}

/** Catches a rendering failure below the frame and replaces the page with a notice. */
export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  override state: State = { error: null };

  static getDerivedStateFromError(error: Error): State {
    return { error };
  }

  override componentDidCatch(error: Error, info: ErrorInfo): void {
    logger.error('[ErrorBoundary] Uncaught error:', error, info);
  }

  override render() {
    if (!this.state.error) return this.props.children;
    return (
      <div className="flex h-full w-full flex-col items-center justify-center gap-3 bg-bg-primary p-8 text-center text-text-primary">
        <h1 className="text-lg font-semibold">Something went wrong</h1>
        <p className="max-w-md text-sm text-text-secondary">{this.state.error.message || 'An unexpected error occurred.'}</p>
        <button
          type="button"
          className="rounded-md bg-accent-primary px-4 py-2 text-sm font-medium text-white"
          onClick={() => {
            this.setState({ error: null });
            window.location.reload();
          }}
        >
          Reload Application
        </button>
      </div>
    );
  }
}

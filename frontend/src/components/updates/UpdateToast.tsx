import { useEffect, useRef, useState } from 'react';
import { ArrowUpCircle, Download, RefreshCw, RotateCw, X } from 'lucide-react';
import { cn } from '../../lib/classNames';
import { useUpdaterStore } from '../../stores/updaterStore';
import { Button } from '../ui/Button';

export const UPDATE_TOAST_FADE_MS = 200;

/** The update toast, drawn by the application root at all times. */
export function UpdateToast() {
  const updateAvailable = useUpdaterStore((s) => s.updateAvailable);
  const isDownloading = useUpdaterStore((s) => s.isDownloading);
  const isInstalling = useUpdaterStore((s) => s.isInstalling);
  const downloadProgress = useUpdaterStore((s) => s.downloadProgress);
  const error = useUpdaterStore((s) => s.error);
  const dismissed = useUpdaterStore((s) => s.notificationDismissed);
  const dismiss = useUpdaterStore((s) => s.dismissNotification);
  const clearError = useUpdaterStore((s) => s.clearError);
  const downloadAndInstall = useUpdaterStore((s) => s.downloadAndInstall);

  // Whether a download or installation has run since the toast last went away.
  const [downloadRan, setDownloadRan] = useState(false);
  const busy = isDownloading || isInstalling;
  useEffect(() => {
    if (busy) setDownloadRan(true);
  }, [busy]);

  const installFinished = !updateAvailable && error !== null && (downloadRan || busy);
  const wanted = !dismissed && (updateAvailable !== null || busy || installFinished);

  const [mounted, setMounted] = useState(false);
  const wasWanted = useRef(false);
  const [shown, setShown] = useState(false);
  // The last version seen, so the text stays while the toast fades out.
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    if (updateAvailable) setVersion(updateAvailable.version);
  }, [updateAvailable]);

  useEffect(() => {
    if (wanted) {
      wasWanted.current = true;
      setMounted(true);
      const frame = requestAnimationFrame(() => setShown(true));
      return () => cancelAnimationFrame(frame);
    }
    if (!wasWanted.current) return; // never shown: nothing to take away
    wasWanted.current = false;
    setShown(false);
    const timer = setTimeout(() => {
      setMounted(false);
      setDownloadRan(false);
      if (useUpdaterStore.getState().error !== null) clearError();
    }, UPDATE_TOAST_FADE_MS);
    return () => clearTimeout(timer);
  }, [wanted, clearError]);

  if (!mounted) return null;

  const percent = Math.round(downloadProgress);
  return (
    <div
      role="status"
      aria-live="polite"
      data-testid="update-toast"
      className={cn(
        'fixed right-6 bottom-6 z-[1100] w-[300px] max-w-[calc(100vw-48px)] rounded-xl border border-border-default bg-bg-elevated p-3.5 shadow-xl',
        'transition-all duration-200 ease-out',
        shown ? 'translate-y-0 opacity-100' : 'translate-y-3 opacity-0',
      )}
    >
      {installFinished ? (
        <div className="flex items-start gap-2.5">
          <RotateCw className="mt-0.5 h-4 w-4 shrink-0 text-accent-success" aria-hidden="true" />
          <div className="min-w-0 flex-1">
            <div className="text-sm font-semibold text-text-primary">Update installed</div>
            <div className="mt-0.5 text-xs text-text-secondary">Restart Zentrova to finish applying it.</div>
            <div className="mt-3 flex justify-end">
              <Button variant="secondary" size="sm" onClick={dismiss}>
                Got it
              </Button>
            </div>
          </div>
        </div>
      ) : (
        <div>
          <div className="flex items-start gap-2.5">
            <ArrowUpCircle className="mt-0.5 h-4 w-4 shrink-0 text-accent-primary" aria-hidden="true" />
            <div className="min-w-0 flex-1">
              <div className="text-sm font-semibold text-text-primary">Update available</div>
              <div className="mt-0.5 text-xs text-text-secondary">Zentrova v{updateAvailable?.version ?? version} ready to install</div>
            </div>
            {!busy && (
              <button
                type="button"
                aria-label="Dismiss"
                onClick={dismiss}
                className="rounded p-0.5 text-text-muted transition-colors hover:bg-bg-hover hover:text-text-primary"
              >
                <X className="h-3.5 w-3.5" />
              </button>
            )}
          </div>
          {error !== null && (
            <div className="mt-2.5 flex items-start gap-1.5 rounded-md bg-accent-danger-muted px-2 py-1.5 text-xs text-accent-danger">
              <span className="min-w-0 flex-1 break-words" data-testid="update-toast-error">
                {error}
              </span>
              <button type="button" aria-label="Dismiss error" onClick={clearError} className="rounded p-0.5 hover:bg-accent-danger/10">
                <X className="h-3 w-3" />
              </button>
            </div>
          )}
          {busy ? (
            <div className="mt-3">
              <div className="flex items-center gap-1.5 text-xs text-text-secondary">
                <RefreshCw className="h-3.5 w-3.5 animate-spin" aria-hidden="true" />
                <span>{isInstalling ? 'Installing…' : 'Downloading…'}</span>
              </div>
              <div
                role="progressbar"
                aria-valuemin={0}
                aria-valuemax={100}
                aria-valuenow={percent}
                className="mt-2 h-1.5 w-full overflow-hidden rounded-full bg-bg-tertiary"
              >
                <div className="h-full rounded-full bg-accent-primary transition-[width] duration-300" style={{ width: `${percent}%` }} />
              </div>
            </div>
          ) : (
            <div className="mt-3 flex justify-end gap-2">
              <Button variant="ghost" size="sm" onClick={dismiss}>
                Later
              </Button>
              <Button size="sm" onClick={() => void downloadAndInstall()}>
                <Download className="h-3.5 w-3.5" aria-hidden="true" />
                {error !== null ? 'Retry' : 'Update'}
              </Button>
            </div>
          )}
        </div>
      )}
    </div>
  );
}

import { useEffect, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { AlertCircle, Check, CheckCircle2, Download, ExternalLink, Monitor, Moon, RefreshCw, Shield, Sun, X } from 'lucide-react';
import { cn } from '../../lib/classNames';
import { interfaceScaleOptions, uiZoomFactors, zoomFactorOf, type Theme } from '../../lib/appearance';
import { APP_VERSION } from '../../lib/version';
import { useLatest } from '../../hooks/useLatest';
import { useSettingsStore } from '../../stores/settingsStore';
import { useUpdaterStore } from '../../stores/updaterStore';
import { appLogo } from './appLogo';

export const GITHUB_URL = 'https://github.com/';

export interface SettingsDialogProps {
  isOpen: boolean;
  onClose: () => void;
}

const themes: { value: Theme; label: string; icon: typeof Sun }[] = [
  { value: 'light', label: 'Light', icon: Sun },
  { value: 'dark', label: 'Dark', icon: Moon },
  { value: 'system', label: 'System', icon: Monitor },
];

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="px-4 py-3">
      <h3 className="mb-2 text-[10px] font-semibold tracking-wider text-text-muted uppercase">{title}</h3>
      {children}
    </section>
  );
}

/** The settings card: version and updates, theme, interface scale, analytics. */
export function SettingsDialog({ isOpen, onClose }: SettingsDialogProps) {
  const theme = useSettingsStore((s) => s.theme);
  const fontSize = useSettingsStore((s) => s.fontSize);
  const analyticsEnabled = useSettingsStore((s) => s.analyticsEnabled);
  const setTheme = useSettingsStore((s) => s.setTheme);
  const setFontSize = useSettingsStore((s) => s.setFontSize);
  const setAnalyticsEnabled = useSettingsStore((s) => s.setAnalyticsEnabled);

  const updateAvailable = useUpdaterStore((s) => s.updateAvailable);
  const isChecking = useUpdaterStore((s) => s.isChecking);
  const isDownloading = useUpdaterStore((s) => s.isDownloading);
  const downloadProgress = useUpdaterStore((s) => s.downloadProgress);
  const error = useUpdaterStore((s) => s.error);
  const checkForUpdates = useUpdaterStore((s) => s.checkForUpdates);
  const downloadAndInstall = useUpdaterStore((s) => s.downloadAndInstall);
  const clearError = useUpdaterStore((s) => s.clearError);

  const close = useLatest(onClose);
  useEffect(() => {
    if (!isOpen) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') close.current();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [isOpen, close]);

  if (!isOpen) return null;

  return createPortal(
    <div
      data-testid="settings-backdrop"
      className="fixed inset-0 z-[500] flex items-center justify-center bg-black/40 animate-fade-in"
      onClick={(event) => {
        if (event.target === event.currentTarget) close.current();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="app-info-title"
        data-testid="settings-dialog"
        style={{ zoom: zoomFactorOf(fontSize) }}
        className="w-full max-w-[340px] overflow-hidden rounded-xl border border-border-default bg-bg-secondary text-text-primary shadow-lg animate-dialog-in"
      >
        {/* 1. header */}
        <div className="flex items-center gap-3 border-b border-border-muted px-4 py-3">
          <img src={appLogo} alt="Zentrova" width={32} height={32} className="h-8 w-8 rounded-lg" />
          <div className="min-w-0 flex-1">
            <h2 id="app-info-title" className="text-sm font-semibold">
              Zentrova
            </h2>
            <div className="font-mono text-[10px] text-text-muted">v{APP_VERSION}</div>
          </div>
          <button
            type="button"
            aria-label="Close"
            onClick={() => close.current()}
            className="rounded-md p-1 text-text-muted transition-colors hover:bg-bg-tertiary hover:text-text-primary"
          >
            <X className="h-4 w-4" />
          </button>
        </div>

        {/* 2. updates */}
        <Section title="Updates">
          {error !== null && (
            <div className="mb-2 flex items-start gap-2 rounded-md bg-accent-danger-muted px-2.5 py-2 text-xs text-accent-danger" data-testid="settings-update-error">
              <AlertCircle className="mt-px h-3.5 w-3.5 shrink-0" aria-hidden="true" />
              <span className="min-w-0 flex-1 break-words">{error}</span>
              <button type="button" aria-label="Clear error" onClick={clearError} className="rounded p-0.5 hover:bg-accent-danger/10">
                <X className="h-3 w-3" />
              </button>
            </div>
          )}
          {isDownloading ? (
            <div>
              <div className="flex items-center gap-1.5 text-xs text-text-secondary">
                <RefreshCw className="h-3.5 w-3.5 animate-spin" aria-hidden="true" />
                <span>Downloading update...</span>
              </div>
              <div
                role="progressbar"
                aria-valuemin={0}
                aria-valuemax={100}
                aria-valuenow={Math.round(downloadProgress)}
                className="mt-2 h-1.5 w-full overflow-hidden rounded-full bg-bg-tertiary"
              >
                <div className="h-full rounded-full bg-accent-primary transition-[width] duration-300" style={{ width: `${downloadProgress}%` }} />
              </div>
            </div>
          ) : updateAvailable ? (
            <button
              type="button"
              onClick={() => void downloadAndInstall()}
              className="flex w-full items-center gap-2 rounded-md bg-accent-success-muted px-3 py-2 text-xs font-medium text-accent-success transition-colors hover:opacity-90"
            >
              <span className="h-2 w-2 rounded-full bg-accent-success animate-pulse" aria-hidden="true" />
              <span className="flex-1 text-left">v{updateAvailable.version} available</span>
              <Download className="h-3.5 w-3.5" aria-hidden="true" />
            </button>
          ) : (
            <div className="flex items-center gap-2 text-xs">
              <CheckCircle2 className="h-3.5 w-3.5 text-accent-success" aria-hidden="true" />
              <span className="flex-1 text-text-secondary">{isChecking ? 'Checking...' : 'Up to date'}</span>
              <button
                type="button"
                disabled={isChecking}
                onClick={() => void checkForUpdates()}
                aria-label="Check now"
                className="rounded px-1.5 py-0.5 text-xs font-medium text-accent-primary transition-colors hover:bg-accent-primary-muted disabled:opacity-60"
              >
                {isChecking ? <RefreshCw className="h-3.5 w-3.5 animate-spin" aria-hidden="true" /> : 'Check now'}
              </button>
            </div>
          )}
        </Section>

        {/* 3. theme */}
        <Section title="Theme">
          <div className="grid grid-cols-3 gap-1 rounded-lg bg-bg-tertiary p-1" role="group" aria-label="Theme">
            {themes.map(({ value, label, icon: Icon }) => {
              const selected = theme === value;
              return (
                <button
                  key={value}
                  type="button"
                  aria-pressed={selected}
                  onClick={() => setTheme(value)}
                  className={cn(
                    'flex items-center justify-center gap-1.5 rounded-md py-1.5 text-xs font-medium transition-colors',
                    selected ? 'bg-bg-secondary text-text-primary shadow-sm' : 'text-text-muted hover:text-text-secondary',
                  )}
                >
                  <Icon className="h-3.5 w-3.5" aria-hidden="true" />
                  {label}
                </button>
              );
            })}
          </div>
        </Section>

        {/* 4. interface scale */}
        <Section title="Interface Scale">
          <div className="grid grid-cols-4 gap-1.5" role="group" aria-label="Interface Scale">
            {interfaceScaleOptions.map((scale) => {
              const selected = fontSize === scale;
              return (
                <button
                  key={scale}
                  type="button"
                  aria-pressed={selected}
                  onClick={() => setFontSize(scale)}
                  className={cn(
                    'flex flex-col items-center justify-center rounded-md border py-1.5 text-xs font-medium transition-colors',
                    selected
                      ? 'border-accent-primary/40 bg-accent-primary-muted text-accent-primary'
                      : 'border-border-default text-text-secondary hover:bg-bg-tertiary',
                  )}
                >
                  <span>{Math.round(uiZoomFactors[scale] * 100)}%</span>
                  {selected && <Check className="mt-0.5 h-3 w-3" aria-hidden="true" />}
                </button>
              );
            })}
          </div>
        </Section>

        {/* 5. privacy */}
        <Section title="Privacy">
          <button
            type="button"
            role="switch"
            aria-checked={analyticsEnabled}
            onClick={() => setAnalyticsEnabled(!analyticsEnabled)}
            className="flex w-full items-center gap-2.5 rounded-md px-2 py-1.5 text-left transition-colors hover:bg-bg-tertiary"
          >
            <Shield className="h-4 w-4 shrink-0 text-text-muted" aria-hidden="true" />
            <span className="min-w-0 flex-1">
              <span className="block text-xs font-medium text-text-primary">Anonymous usage analytics</span>
              <span className="block text-[10px] text-text-muted">No personal data. Helps improve Zentrova.</span>
            </span>
            <span
              aria-hidden="true"
              className={cn('relative h-4 w-7 shrink-0 rounded-full transition-colors', analyticsEnabled ? 'bg-accent-primary' : 'bg-bg-secondary ring-1 ring-border-default')}
            >
              <span
                className={cn(
                  'absolute top-0.5 left-0.5 h-3 w-3 rounded-full bg-white shadow-sm transition-transform',
                  analyticsEnabled ? 'translate-x-3' : 'translate-x-0',
                )}
              />
            </span>
          </button>
        </Section>

        {/* 6. footer */}
        <div className="flex items-center justify-between border-t border-border-muted px-4 py-2.5 text-[10px] text-text-muted">
          <span>Made with ♥</span>
          <a href={GITHUB_URL} target="_blank" rel="noopener noreferrer" className="flex items-center gap-1 transition-colors hover:text-text-secondary">
            GitHub
            <ExternalLink className="h-2.5 w-2.5" aria-hidden="true" />
          </a>
        </div>
      </div>
    </div>,
    document.body,
  );
}

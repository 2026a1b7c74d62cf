// Shown when no container engine answers: where to get one, and a fresh check.
import { useEffect, useRef, useState } from 'react';
import { Check, Copy, ExternalLink, Loader2, RefreshCw } from 'lucide-react';
import { opener } from '../../platform/bridge';
import { copyText } from '../../sql/copy';
import { useDockerStore } from '../../stores/dockerStore';
import { Button } from '../ui/Button';
import { SimpleTooltip } from '../ui/Tooltip';

export const DOCKER_DESKTOP_URL = 'https://www.docker.com/products/docker-desktop/';
const COPIED_MS = 2000;

function CopyCommand({ command }: { command: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const copy = async () => {
    try {
      await copyText(command);
    } catch {
      return;
    }
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };
  return (
    <div className="mt-1.5 flex items-center gap-1 rounded-md border border-border-muted bg-bg-tertiary px-2 py-1">
      <code className="min-w-0 flex-1 truncate font-mono text-[11px] text-text-secondary">{command}</code>
      <SimpleTooltip content="Copy to clipboard">
        <button type="button" aria-label="Copy to clipboard" onClick={() => void copy()} className="rounded p-1 text-text-muted hover:bg-bg-elevated hover:text-text-primary">
          {copied ? <Check className="h-3 w-3 text-emerald-400" /> : <Copy className="h-3 w-3" />}
        </button>
      </SimpleTooltip>
    </div>
  );
}

function Option({ title, badge, description, children }: { title: string; badge?: string; description: string; children: React.ReactNode }) {
  return (
    <div className="rounded-xl border border-border-muted bg-bg-primary/50 p-3">
      <div className="flex items-center gap-2">
        <span className="text-xs font-semibold text-text-primary">{title}</span>
        {badge && <span className="rounded bg-emerald-500/15 px-1.5 py-px text-[9px] font-semibold text-emerald-400 uppercase">{badge}</span>}
      </div>
      <p className="mt-0.5 text-[11px] text-text-muted">{description}</p>
      {children}
    </div>
  );
}

export function DockerInstallHelp() {
  const [checking, setChecking] = useState(false);
  const checkAgain = async () => {
    setChecking(true);
    try {
      const store = useDockerStore.getState();
      await store.checkDocker();
      await store.loadEngines();
    } finally {
      setChecking(false);
    }
  };
  return (
    <div className="flex flex-col gap-3" data-testid="docker-install-help">
      <div className="py-2 text-center">
        <h3 className="text-sm font-semibold text-text-primary">Docker not detected</h3>
        <p className="mt-1 text-xs text-text-secondary">Install Docker to run local database instances directly from Zentrova.</p>
      </div>
      <Option title="Docker Desktop" badge="Recommended" description="GUI app — recommended for most users">
        <button
          type="button"
          onClick={() => void opener.openUrl(DOCKER_DESKTOP_URL).catch(() => undefined)}
          className="mt-1.5 inline-flex items-center gap-1 text-[11px] font-medium text-accent-primary hover:underline"
        >
          Download
          <ExternalLink className="h-3 w-3" />
        </button>
      </Option>
      <Option title="Colima" description="Lightweight CLI alternative (open source)">
        <CopyCommand command="brew install colima docker && colima start" />
      </Option>
      <Option title="OrbStack" description="Fast, lightweight Docker & Linux on macOS">
        <CopyCommand command="brew install orbstack" />
      </Option>
      <Button variant="secondary" size="sm" disabled={checking} onClick={() => void checkAgain()} className="self-center">
        {checking ? <Loader2 className="h-3.5 w-3.5 animate-spin" /> : <RefreshCw className="h-3.5 w-3.5" />}
        {checking ? 'Checking...' : 'Check Again'}
      </Button>
    </div>
  );
}

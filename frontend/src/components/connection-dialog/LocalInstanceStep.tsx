// The connection dialog's local-instance step: choose an engine, name, version, port and
// password, then create the instance in a container and watch its stages. The back end saves
// the instance's connection; the saved connections are reloaded to show it in the sidebar.
import { useEffect, useRef, useState } from 'react';
import { ArrowLeft, Container, Eye, EyeOff, Loader2, Lock } from 'lucide-react';
import { cn } from '../../lib/classNames';
import { credentialStoreName } from '../../lib/platform';
import { connectionService, toError } from '../../services';
import type { EngineInfo } from '../../services/dockerService';
import { useAppStore } from '../../stores/appStore';
import { useDockerStore } from '../../stores/dockerStore';
import { notifyError, notifySuccess } from '../../stores/notificationStore';
import { StageBar } from '../docker/CreateProgressCard';
import { EngineTile } from '../docker/EngineTile';
import { defaultInstanceName, engineStyle, instanceName, prefillPassword, stageStyle } from '../docker/dockerDisplay';
import { Button } from '../ui/Button';
import { DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../ui/Dialog';
import { Input } from '../ui/Input';

export const OPEN_PANEL_DELAY_MS = 200;

const ENGINE_NAMES: Record<string, string> = { postgresql: 'PostgreSQL', mysql: 'MySQL', redis: 'Redis', mongodb: 'MongoDB' };

function FieldLabel({ children }: { children: React.ReactNode }) {
  return <span className="text-[11px] font-medium tracking-wide text-text-muted uppercase">{children}</span>;
}

export function LocalInstanceStep({ initialEngine, onBack, onClose }: { initialEngine: string; onBack: () => void; onClose: () => void }) {
  const status = useDockerStore((s) => s.dockerStatus);
  const engines = useDockerStore((s) => s.engines);
  const isCreating = useDockerStore((s) => s.isCreating);
  const progress = useDockerStore((s) => s.createProgress);
  const [engine, setEngine] = useState(initialEngine);
  const [name, setName] = useState(() => defaultInstanceName(initialEngine));
  const [version, setVersion] = useState('');
  const [port, setPort] = useState(0);
  // Made once when the step opens; never a fixed text shipped in the page.
  const [password, setPassword] = useState(() => prefillPassword(initialEngine));
  const [showPassword, setShowPassword] = useState(false);
  const [submitting, setSubmitting] = useState(false);
  // The engine's (or the port check's) reason stays beside the form it refused, not only in a passing toast.
  const [failure, setFailure] = useState<string | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    const store = useDockerStore.getState();
    void store.checkDocker().then(() => store.loadEngines());
    return () => {
      mounted.current = false;
    };
  }, []);

  const info: EngineInfo | undefined = engines.find((e) => e.id === engine);
  // The engine whose defaults the form holds. The table is loaded again each time the step
  // opens, and a copy arriving after the user changed the port must not put the default back.
  const defaultsFor = useRef<string | null>(null);
  // When the table first gives the chosen engine: its port, and a version and name if empty.
  useEffect(() => {
    if (!info || defaultsFor.current === info.id) return;
    defaultsFor.current = info.id;
    setPort(info.defaultPort);
    setVersion((v) => (v && info.versions.includes(v) ? v : info.defaultVersion));
    setName((n) => (n.trim() ? n : defaultInstanceName(info.id)));
  }, [info]);

  const choose = (next: EngineInfo) => {
    if (next.id === engine) return;
    defaultsFor.current = next.id;
    setEngine(next.id);
    setVersion(next.defaultVersion);
    setPort(next.defaultPort);
    setName(defaultInstanceName(next.id));
    setPassword(prefillPassword(next.id));
  };

  const openPanel = () => {
    onClose();
    setTimeout(() => useDockerStore.getState().setPanelOpen(true), OPEN_PANEL_DELAY_MS);
  };

  const busy = isCreating || submitting;
  const submit = async () => {
    if (!name.trim() || !version || busy) return;
    const typed = name;
    setSubmitting(true);
    setFailure(null);
    try {
      const created = await useDockerStore.getState().createEnvironment({ name: instanceName(typed), engine, version, hostPort: port, password });
      // Every engine but MySQL gets a saved connection; without one (the keyring refused its
      // password) the password in this step is the only copy left, so the step stays open.
      if (!created.connectionId && engine !== 'mysql') {
        const text = `"${typed}" is running, but its connection could not be saved: its password could not be stored in ${credentialStoreName()}. Copy the password before you close this step; it is kept nowhere else.`;
        if (mounted.current) setFailure(text);
        notifyError(`Connection for "${typed}" not saved`, text);
        return;
      }
      notifySuccess(`Database "${typed}" created and running!`);
      // Closed while the creation ran, the dialog may since show another opening: not ours to close.
      if (mounted.current) onClose();
      try {
        useAppStore.getState().setConnections(await connectionService.getAll());
      } catch {
        // The sidebar shows the connection with its next reload.
      }
    } catch (error) {
      const text = toError(error);
      if (mounted.current) setFailure(text);
      notifyError(text);
    } finally {
      if (mounted.current) setSubmitting(false);
    }
  };

  const style = engineStyle(engine);
  const unavailable = status !== null && !status.available;
  const isRedis = engine === 'redis';

  return (
    <div className="flex flex-col" data-testid="local-instance-step">
      <DialogHeader className="flex-row items-center gap-2 px-6 pt-5 pb-3">
        <button type="button" aria-label="Back" disabled={busy} onClick={onBack} className="rounded-md p-1 text-text-muted hover:bg-bg-tertiary hover:text-text-primary disabled:opacity-50">
          <ArrowLeft className="h-4 w-4" />
        </button>
        <span className="flex h-7 w-7 items-center justify-center rounded-md" style={{ backgroundColor: style.color }}>
          {style.icon ? <img src={style.icon} alt="" className="h-4 w-4 brightness-0 invert" draggable={false} /> : <span className="text-[10px] font-bold text-white">{style.short}</span>}
        </span>
        <DialogTitle>{ENGINE_NAMES[engine] ?? info?.name ?? engine}</DialogTitle>
        <span className="rounded bg-sky-500/15 px-1.5 py-px text-[9px] font-semibold text-sky-400">DOCKER</span>
        <DialogDescription className="sr-only">Create a local database instance in Docker</DialogDescription>
      </DialogHeader>

      {unavailable ? (
        <div className="flex flex-col items-center gap-2 px-6 pt-4 pb-8 text-center" data-testid="docker-unavailable">
          <span className="flex h-10 w-10 items-center justify-center rounded-xl bg-bg-tertiary text-text-muted">
            <Container className="h-5 w-5" />
          </span>
          <h3 className="text-sm font-semibold text-text-primary">Docker is not running</h3>
          <p className="text-xs text-text-secondary">Start Docker Desktop or Colima, then come back here.</p>
          <Button size="sm" variant="secondary" className="mt-2" onClick={openPanel}>
            Open Docker Panel
          </Button>
        </div>
      ) : (
        <form
          className="flex flex-col gap-4 px-6 pb-4"
          onSubmit={(event) => {
            event.preventDefault();
            void submit();
          }}
        >
          <div className="grid grid-cols-4 gap-2" role="radiogroup" aria-label="Engine">
            {engines.map((e) => (
              <button
                key={e.id}
                type="button"
                role="radio"
                aria-checked={e.id === engine}
                disabled={busy}
                onClick={() => choose(e)}
                className={cn(
                  'flex flex-col items-center gap-1 rounded-lg border px-2 py-2 text-[11px] font-medium transition-colors',
                  e.id === engine ? 'border-accent-primary bg-accent-primary-muted text-text-primary' : 'border-border-muted text-text-secondary hover:bg-bg-tertiary',
                )}
              >
                <EngineTile engine={e.id} size="sm" />
                {e.name}
              </button>
            ))}
          </div>
          <Input label="Name" placeholder="my-postgres" value={name} disabled={busy} onChange={(e) => setName(e.target.value)} />
          <div className="grid grid-cols-[1fr_110px] gap-2">
            <label className="flex flex-col gap-1">
              <FieldLabel>Version</FieldLabel>
              <select
                aria-label="Version"
                value={version}
                disabled={busy}
                onChange={(e) => setVersion(e.target.value)}
                className="h-8 rounded-md border border-border-default bg-bg-tertiary px-2 text-xs text-text-primary focus:border-accent-primary focus:outline-none"
              >
                {(info?.versions ?? []).map((v) => (
                  <option key={v} value={v}>
                    {v}
                    {v === info?.defaultVersion ? ' (latest)' : ''}
                  </option>
                ))}
              </select>
            </label>
            <Input
              label="Port"
              inputMode="numeric"
              value={String(port)}
              disabled={busy}
              onChange={(e) => {
                const parsed = Number.parseInt(e.target.value, 10);
                setPort(Number.isNaN(parsed) ? 0 : parsed);
              }}
            />
          </div>
          <label className="flex flex-col gap-1">
            <FieldLabel>
              Password {isRedis && <span className="tracking-normal normal-case">(optional)</span>}
            </FieldLabel>
            <div className="relative">
              <input
                aria-label="Password"
                type={showPassword ? 'text' : 'password'}
                value={password}
                disabled={busy}
                placeholder={isRedis ? 'Leave empty for no auth' : undefined}
                onChange={(e) => setPassword(e.target.value)}
                autoComplete="new-password"
                spellCheck={false}
                className="h-8 w-full rounded-md border border-border-default bg-bg-tertiary pr-8 pl-2.5 font-mono text-xs text-text-primary placeholder:font-sans placeholder:text-text-muted focus:border-accent-primary focus:outline-none"
              />
              <button
                type="button"
                aria-label={showPassword ? 'Hide password' : 'Show password'}
                onClick={() => setShowPassword((v) => !v)}
                className="absolute top-1/2 right-1.5 -translate-y-1/2 rounded p-1 text-text-muted hover:text-text-primary"
              >
                {showPassword ? <EyeOff className="h-3.5 w-3.5" /> : <Eye className="h-3.5 w-3.5" />}
              </button>
            </div>
          </label>

          {busy && progress ? (
            <div className="flex flex-col gap-2 rounded-lg border border-border-muted bg-bg-primary/50 p-3" role="status" data-testid="local-instance-progress">
              <div className={cn('flex items-center gap-2 text-xs font-semibold', stageStyle(progress.stage).color)}>
                <Loader2 className={cn('h-3.5 w-3.5', progress.stage !== 'ready' && 'animate-spin')} />
                {stageStyle(progress.stage).dialogLabel}
              </div>
              <StageBar progress={progress} />
            </div>
          ) : (
            <div className="flex flex-col gap-2">
              <p className="text-[11px] text-text-muted">Data persisted via Docker volume. A connection will be auto-created.</p>
              <p className="flex items-start gap-2 rounded-md bg-bg-primary/50 px-3 py-2 text-[11px] text-text-muted">
                <Lock className="mt-px h-3 w-3 shrink-0" aria-hidden="true" />
                <span>
                  <strong className="font-semibold text-text-secondary">Stored securely.</strong> Saved in {credentialStoreName()} and encrypted by your system — never as plain text.
                </span>
              </p>
            </div>
          )}
          {failure && !busy && (
            <p role="alert" data-testid="local-instance-error" className="rounded-md border border-accent-danger/40 bg-accent-danger-muted px-3 py-2 text-[11px] break-words text-accent-danger">
              {failure}
            </p>
          )}
          <button type="submit" hidden />
        </form>
      )}

      <DialogFooter className="border-t border-border-muted px-6 py-3">
        <Button variant="ghost" size="sm" disabled={busy} onClick={onClose}>
          Cancel
        </Button>
        {!unavailable && (
          <Button size="sm" disabled={!name.trim() || busy} onClick={() => void submit()}>
            {busy ? <Loader2 className="h-3.5 w-3.5 animate-spin" /> : null}
            {busy ? 'Creating...' : 'Create & Start'}
          </Button>
        )}
      </DialogFooter>
    </div>
  );
}

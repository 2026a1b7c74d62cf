// One local instance: engine tile, status dot, name, "image:version | :port" and its actions.
import { Loader2, Play, RotateCw, Square, Trash2 } from 'lucide-react';
import type { DockerEnvironment } from '../../services/dockerService';
import { cn } from '../../lib/classNames';
import { firstClickOnly } from '../../lib/firstClick';
import { SimpleTooltip } from '../ui/Tooltip';
import { EngineTile } from './EngineTile';
import { engineStyle, statusStyle } from './dockerDisplay';

export interface EnvironmentActions {
  onStart(env: DockerEnvironment): void;
  onStop(env: DockerEnvironment): void;
  onRestart(env: DockerEnvironment): void;
  onDelete(env: DockerEnvironment): void;
}

function CardButton({ label, onClick, danger, children }: { label: string; onClick: () => void; danger?: boolean; children: React.ReactNode }) {
  return (
    <button
      type="button"
      // An action re-sorts the list at once (a stopped instance goes down).
      onClick={firstClickOnly(onClick)}
      className={cn(
        'flex h-7 items-center gap-1 rounded-md border border-border-muted px-2 text-[11px] font-medium text-text-secondary transition-colors',
        danger ? 'hover:border-accent-danger/40 hover:bg-accent-danger-muted hover:text-accent-danger' : 'hover:bg-bg-tertiary hover:text-text-primary',
      )}
    >
      {children}
      {label}
    </button>
  );
}

export function EnvironmentCard({ env, actions }: { env: DockerEnvironment } & { actions: EnvironmentActions }) {
  const status = statusStyle(env.status);
  const busy = env.status === 'creating' || env.status === 'pulling';
  return (
    <li className="flex flex-col gap-1.5 rounded-xl border border-border-muted bg-bg-primary/50 p-3" aria-label={`${env.name} (${status.ariaLabel})`} data-testid="environment-card">
      <div className="flex items-center gap-3">
        <EngineTile engine={env.engine} />
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-1.5">
            {status.dot && (
              <SimpleTooltip content={status.label}>
                <span className={cn('h-2 w-2 shrink-0 rounded-full', status.dot)} aria-label={status.label} role="img" />
              </SimpleTooltip>
            )}
            <span className="truncate text-sm font-medium text-text-primary">{env.name}</span>
          </div>
          <div className="mt-0.5 font-mono text-[11px] text-text-muted">
            {engineStyle(env.engine).image}:{env.version ?? ''} <span className="text-border-default">|</span> :{env.hostPort ?? ''}
          </div>
        </div>
        <div className="flex shrink-0 gap-1.5">
          {busy ? (
            <Loader2 className="h-4 w-4 animate-spin text-text-muted" aria-label="Working" />
          ) : env.status === 'running' ? (
            <>
              <CardButton label="Restart" onClick={() => actions.onRestart(env)}>
                <RotateCw className="h-3 w-3" />
              </CardButton>
              <CardButton label="Stop" onClick={() => actions.onStop(env)}>
                <Square className="h-3 w-3" />
              </CardButton>
            </>
          ) : (
            <>
              <CardButton label="Start" onClick={() => actions.onStart(env)}>
                <Play className="h-3 w-3" />
              </CardButton>
              <CardButton label="Delete" danger onClick={() => actions.onDelete(env)}>
                <Trash2 className="h-3 w-3" />
              </CardButton>
            </>
          )}
        </div>
      </div>
      {env.errorMessage ? <p className="text-[11px] break-words text-accent-danger">{env.errorMessage}</p> : null}
    </li>
  );
}

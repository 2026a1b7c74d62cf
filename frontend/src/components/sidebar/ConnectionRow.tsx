// One saved connection in the sidebar: drag handle, driver icon with its connection state,
// container status, name and host line, the hover toolbar and the row menu.

import { memo } from 'react';
import { useSortable } from '@dnd-kit/sortable';
import { Database, GripVertical, Loader2, Pencil, Plug, Trash2, Unplug } from 'lucide-react';
import { firstClickOnly } from '../../lib/firstClick';
import { cn } from '../../lib/classNames';
import type { DockerEnvironment } from '../../services/dockerService';
import type { ConnectionInfo } from '../../types';
import { ContextMenu, ContextMenuContent, ContextMenuItem, ContextMenuLabel, ContextMenuSeparator, ContextMenuTrigger } from '../ui/ContextMenu';
import { DB_ICON_PATHS, DbIcon } from '../ui/DbIcon';
import { connectionDragId } from './dropRules';
import { shortHostLabel } from './hostLabel';

export interface ConnectionRowActions {
  onActivate(connection: ConnectionInfo): void;
  onConnect(connection: ConnectionInfo): void;
  onDisconnect(connection: ConnectionInfo): void;
  onEdit(connection: ConnectionInfo): void;
  onDelete(connection: ConnectionInfo): void;
  onStartContainer(env: DockerEnvironment): void;
  onStopContainer(env: DockerEnvironment): void;
}

const CONTAINER_DOT: Record<string, string> = {
  running: 'bg-emerald-500',
  creating: 'bg-yellow-400 animate-pulse',
  pulling: 'bg-yellow-400 animate-pulse',
  stopped: 'bg-zinc-500',
  error: 'bg-red-500',
};

function DockerMark({ className }: { className?: string }) {
  return (
    <span
      aria-hidden="true"
      className={cn('inline-block h-3 w-3 shrink-0 bg-current', className)}
      style={{ WebkitMask: 'url(/db-icons/docker.svg) center / contain no-repeat', mask: 'url(/db-icons/docker.svg) center / contain no-repeat' }}
    />
  );
}

// Connect and Disconnect share the toolbar's first place: once the first click is answered the
// other one is under the pointer, so only the first click of a double click acts.
function ToolbarButton({ label, onClick, children, danger }: { label: string; onClick: () => void; children: React.ReactNode; danger?: boolean }) {
  const once = firstClickOnly(onClick);
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      onClick={(event) => {
        event.stopPropagation();
        once(event);
      }}
      // The row takes Enter and Space for itself; every other key still reaches the window's shortcuts.
      onKeyDown={(event) => {
        if (event.key === 'Enter' || event.key === ' ') event.stopPropagation();
      }}
      className={cn(
        'rounded p-1 text-text-muted transition-colors hover:bg-bg-hover',
        danger ? 'hover:text-accent-danger' : 'hover:text-text-primary',
      )}
    >
      {children}
    </button>
  );
}

export interface ConnectionRowProps {
  connection: ConnectionInfo;
  inFolder: boolean;
  isActive: boolean;
  isConnecting: boolean;
  environment?: DockerEnvironment;
  actions: ConnectionRowActions;
  /** The row's height in the virtualised list (a number, so that the row stays memoised). */
  height?: number;
}

export const ConnectionRow = memo(function ConnectionRow({ connection, inFolder, isActive, isConnecting, environment, actions, height }: ConnectionRowProps) {
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, isDragging } = useSortable({ id: connectionDragId(connection.id) });
  const connected = connection.isConnected;
  const hasLogo = !!DB_ICON_PATHS[connection.driver];
  const host = shortHostLabel(connection.host, connection.port);
  const status = connected ? 'Session active' : 'Not connected';
  const tooltip = [
    connection.name,
    `${connection.database}@${connection.host}:${connection.port}`,
    ...(environment ? [`Docker: ${environment.status}`] : []),
    status,
  ].join('\n');

  const activate = () => actions.onActivate(connection);

  return (
    <div
      ref={setNodeRef}
      style={height === undefined ? undefined : { height }}
      className={cn('relative px-2 py-[2px]', inFolder && 'pl-6 before:absolute before:inset-y-0 before:left-[17px] before:w-px before:bg-border-default')}
      data-testid="connection-row"
      data-connection-id={connection.id}
    >
      <ContextMenu>
        <ContextMenuTrigger asChild>
          <div
            role="button"
            tabIndex={0}
            aria-label={`${connection.name}, ${connected ? 'session active' : 'not connected'}`}
            aria-current={isActive ? 'true' : undefined}
            title={tooltip}
            onClick={activate}
            onKeyDown={(event) => {
              if (event.target !== event.currentTarget) return;
              if (event.key === 'Enter' || event.key === ' ') {
                event.preventDefault();
                activate();
              }
            }}
            className={cn(
              'group relative flex h-10 cursor-pointer items-center gap-2 rounded-md pr-1.5 pl-1 transition-colors outline-none',
              'focus-visible:ring-1 focus-visible:ring-accent-primary',
              isActive ? 'bg-bg-tertiary ring-1 ring-accent-primary/40' : 'hover:bg-bg-tertiary/70',
              isDragging && 'border border-dashed border-border-default bg-transparent opacity-60 ring-0',
            )}
          >
            <button
              type="button"
              ref={setActivatorNodeRef}
              aria-label={`Drag ${connection.name}`}
              className="flex h-6 w-3 shrink-0 cursor-grab items-center justify-center text-text-muted opacity-0 transition-opacity group-hover:opacity-100 focus-visible:opacity-100"
              onClick={(event) => event.stopPropagation()}
              {...attributes}
              {...listeners}
            >
              <GripVertical className="h-3 w-3" aria-hidden="true" />
            </button>
            <span
              className={cn(
                'relative flex h-6 w-6 shrink-0 items-center justify-center rounded-md',
                hasLogo ? (connected ? 'bg-bg-elevated ring-1 ring-accent-success/70' : 'bg-bg-tertiary') : '',
              )}
              style={hasLogo ? undefined : { backgroundColor: connection.color || 'var(--color-postgres)' }}
            >
              {hasLogo ? <DbIcon driver={connection.driver} size={15} /> : <Database className="h-3.5 w-3.5 text-white" aria-hidden="true" />}
              {environment && (
                <span
                  title={`Container: ${environment.status}`}
                  className={cn('absolute -right-0.5 -bottom-0.5 h-2 w-2 rounded-full ring-2 ring-bg-secondary', CONTAINER_DOT[environment.status] ?? 'bg-zinc-500')}
                />
              )}
            </span>
            <span className="flex min-w-0 flex-1 flex-col">
              <span className={cn('truncate text-[13px] leading-tight', connected ? 'font-medium text-text-primary' : 'text-text-secondary')}>{connection.name}</span>
              <span className="flex min-w-0 items-center gap-1 truncate text-[11px] leading-tight text-text-muted">
                {environment && (
                  <>
                    <DockerMark />
                    <span>·</span>
                  </>
                )}
                <span className="truncate">{host}</span>
                {connection.database && (
                  <>
                    <span>·</span>
                    <span className="truncate">{connection.database}</span>
                  </>
                )}
              </span>
            </span>
            <span className={cn('flex shrink-0 items-center gap-0.5', isConnecting ? 'flex' : 'hidden group-hover:flex group-focus-within:flex')}>
              {isConnecting ? (
                <Loader2 className="h-3.5 w-3.5 animate-spin text-text-muted" aria-label="Connecting" />
              ) : (
                <>
                  {connected ? (
                    <ToolbarButton label="Disconnect" onClick={() => actions.onDisconnect(connection)}>
                      <Unplug className="h-3.5 w-3.5" />
                    </ToolbarButton>
                  ) : (
                    <ToolbarButton label="Connect" onClick={() => actions.onConnect(connection)}>
                      <Plug className="h-3.5 w-3.5" />
                    </ToolbarButton>
                  )}
                  <ToolbarButton label="Edit" onClick={() => actions.onEdit(connection)}>
                    <Pencil className="h-3.5 w-3.5" />
                  </ToolbarButton>
                  <ToolbarButton label="Delete" danger onClick={() => actions.onDelete(connection)}>
                    <Trash2 className="h-3.5 w-3.5" />
                  </ToolbarButton>
                </>
              )}
            </span>
          </div>
        </ContextMenuTrigger>
        <ContextMenuContent data-testid="connection-menu">
          <ContextMenuLabel className="flex items-center gap-1.5">
            {environment && <DockerMark />}
            {connection.name}
          </ContextMenuLabel>
          {connected ? (
            <ContextMenuItem onSelect={() => actions.onDisconnect(connection)}>Disconnect</ContextMenuItem>
          ) : (
            <ContextMenuItem onSelect={() => actions.onConnect(connection)}>Connect</ContextMenuItem>
          )}
          <ContextMenuItem onSelect={() => actions.onEdit(connection)}>Edit</ContextMenuItem>
          {environment?.status === 'stopped' && <ContextMenuItem onSelect={() => actions.onStartContainer(environment)}>Start Container</ContextMenuItem>}
          {environment?.status === 'running' && <ContextMenuItem onSelect={() => actions.onStopContainer(environment)}>Stop Container</ContextMenuItem>}
          <ContextMenuSeparator />
          <ContextMenuItem destructive onSelect={() => actions.onDelete(connection)}>
            Delete
          </ContextMenuItem>
        </ContextMenuContent>
      </ContextMenu>
    </div>
  );
});

export function ConnectionDragPreview({ connection }: { connection: ConnectionInfo }) {
  const color = connection.color || 'var(--color-postgres)';
  return (
    <div className="flex max-w-[200px] items-center gap-2 rounded-md border-2 bg-bg-elevated px-2 py-1.5 shadow-lg" style={{ borderColor: color }}>
      <span className="flex h-5 w-5 shrink-0 items-center justify-center rounded" style={{ backgroundColor: `color-mix(in srgb, ${color} 25%, transparent)` }}>
        <DbIcon driver={connection.driver} size={13} />
      </span>
      <span className="flex min-w-0 flex-col">
        <span className="truncate text-xs font-medium text-text-primary">{connection.name}</span>
        <span className="truncate text-[10px] text-text-muted">
          {connection.host}:{connection.port}
        </span>
      </span>
    </div>
  );
}

export { DockerMark };

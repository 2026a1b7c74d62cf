// One button per workspace (shown only with two or more): icon, name, tab count and an activity
// or pinned dot; a click makes the workspace's connection active.

import { memo } from 'react';
import { ChevronRight } from 'lucide-react';
import { cn } from '../../lib/classNames';
import { shortcutLabel } from '../../lib/platform';
import { useAppStore } from '../../stores/appStore';
import { ContextMenu, ContextMenuContent, ContextMenuItem, ContextMenuSeparator, ContextMenuTrigger } from '../ui/ContextMenu';
import { DbIcon } from '../ui/DbIcon';
import { SimpleTooltip } from '../ui/Tooltip';
import { ReopenButton } from './TabBar';
import { tabLabelParts, type Workspace } from './tabModel';
import { requestClose } from '../../stores/tabClosing';

const plural = (n: number, word: string) => `${n.toLocaleString('en-US')} ${word}${n === 1 ? '' : 's'}`;

// Names are isolated: one holding bidirectional controls would reorder the words after it.
function WorkspaceTooltip({ workspace, position }: { workspace: Workspace; position: number }) {
  const { connection, tabs } = workspace;
  return (
    <div className="flex max-w-[260px] flex-col gap-1">
      <div className="flex items-center gap-1.5">
        <span className="font-medium">{connection.name}</span>
        {position < 9 && <span className="rounded bg-bg-tertiary px-1 text-[10px] text-text-muted">{shortcutLabel(String(position + 1))}</span>}
        {!connection.isConnected && <span className="rounded bg-accent-warning-muted px-1 text-[10px] text-accent-warning">Offline</span>}
      </div>
      <span className="text-text-muted">
        {connection.driver} · <bdi>{connection.database}</bdi> · {plural(tabs.length, 'tab')}
      </span>
      <div className="flex flex-col text-text-secondary">
        {tabs.slice(0, 8).map((tab) => {
          const { prefix, leaf } = tabLabelParts(tab);
          return (
            <span key={tab.data.id} className="truncate">
              {prefix && (
                <>
                  <bdi>{prefix}</bdi> /
                </>
              )}
              <bdi>{leaf}</bdi>
            </span>
          );
        })}
        {tabs.length > 8 && <span className="text-text-muted">+{tabs.length - 8} more…</span>}
      </div>
    </div>
  );
}

const WorkspaceButton = memo(function WorkspaceButton({ workspace, position, active, collapsed }: { workspace: Workspace; position: number; active: boolean; collapsed: boolean }) {
  const { connection, tabs } = workspace;
  const executing = tabs.some((t) => t.type === 'query' && t.data.isExecuting);
  const hasPinned = tabs.some((t) => t.data.pinned);
  const store = useAppStore.getState;
  const onClick = () => {
    if (collapsed) store().toggleWorkspaceCollapsed(connection.id);
    store().setActiveConnection(connection.id);
  };
  return (
    <ContextMenu>
      <ContextMenuTrigger asChild>
        <span className="flex">
          <SimpleTooltip content={<WorkspaceTooltip workspace={workspace} position={position} />} side="bottom" delayDuration={350}>
            <button
              type="button"
              aria-pressed={active}
              data-testid="workspace-button"
              onClick={onClick}
              className={cn(
                'flex h-6 items-center gap-1.5 rounded-md px-2 text-xs transition-[opacity,background-color]',
                active ? 'bg-bg-tertiary text-text-primary' : 'text-text-secondary hover:bg-bg-tertiary/60',
                !active && (connection.isConnected ? 'opacity-65 hover:opacity-100' : 'opacity-35 hover:opacity-70'),
              )}
            >
              <DbIcon driver={connection.driver} size={13} accentColor={connection.color ?? undefined} tinted={active} />
              <span className="max-w-[140px] truncate">{connection.name}</span>
              <span className="rounded bg-bg-primary/60 px-1 text-[10px] text-text-muted tabular-nums">{tabs.length}</span>
              {executing ? (
                <span className="h-1.5 w-1.5 animate-pulse rounded-full bg-accent-success" aria-label="Activity" />
              ) : hasPinned ? (
                <span className="h-1.5 w-1.5 rounded-full" style={{ backgroundColor: connection.color || 'var(--color-accent-primary)' }} aria-label="Has pinned tabs" />
              ) : null}
              {collapsed && <ChevronRight className="h-3 w-3 text-text-muted" aria-hidden="true" />}
            </button>
          </SimpleTooltip>
        </span>
      </ContextMenuTrigger>
      <ContextMenuContent>
        <ContextMenuItem onSelect={() => store().toggleWorkspaceCollapsed(connection.id)}>{collapsed ? 'Expand workspace' : 'Collapse workspace'}</ContextMenuItem>
        <ContextMenuSeparator />
        <ContextMenuItem destructive onSelect={() => requestClose({ kind: 'workspace', connectionId: connection.id })}>
          Close workspace ({plural(tabs.length, 'tab')})
        </ContextMenuItem>
      </ContextMenuContent>
    </ContextMenu>
  );
});

export function WorkspaceBar({ workspaces, shownId }: { workspaces: Workspace[]; shownId: string | null }) {
  const collapsedIds = useAppStore((s) => s.collapsedWorkspaceIds);
  const hasClosed = useAppStore((s) => s.recentlyClosedTabs.length > 0);
  return (
    <nav aria-label="Connection workspaces" className="flex h-7 shrink-0 items-center gap-1 border-b border-border-muted bg-bg-secondary px-1.5" data-testid="workspace-bar">
      <div className="flex min-w-0 flex-1 items-center gap-1 overflow-x-auto" style={{ scrollbarWidth: 'none' }}>
        {workspaces.map((w, i) => (
          <WorkspaceButton key={w.connection.id} workspace={w} position={i} active={w.connection.id === shownId} collapsed={collapsedIds.has(w.connection.id)} />
        ))}
      </div>
      {hasClosed && <ReopenButton withLabel />}
    </nav>
  );
}

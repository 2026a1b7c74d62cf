// The main area of a connected, chosen connection: "No tabs open", or its workspace's tabs with
// the tab host.

import type { MutableRefObject } from 'react';
import { Database, Plus, Search, TerminalSquare } from 'lucide-react';
import { useShallow } from 'zustand/react/shallow';
import { shortcutLabel } from '../../lib/platform';
import { useAppStore } from '../../stores/appStore';
import type { ConnectionInfo } from '../../types';
import { TabBar } from '../tabs/TabBar';
import { TabHost } from '../tabs/TabHost';
import { groupTabsByWorkspace, shownWorkspace } from '../tabs/tabModel';
import { WorkspaceBar } from '../tabs/WorkspaceBar';
import { Button } from '../ui/Button';
import { DbIcon } from '../ui/DbIcon';
import { Centered, Hints } from './CenteredViews';

function NoTabs({ connection }: { connection: ConnectionInfo }) {
  const cardName = `${connection.name}, connected, database ${connection.database}, ${connection.host} port ${connection.port}`;
  return (
    <Centered testId="no-tabs">
      <TerminalSquare className="h-8 w-8 text-text-muted/70" aria-hidden="true" />
      <div>
        <h2 className="text-base font-semibold text-text-primary">No tabs open</h2>
        <p className="mt-1 max-w-sm text-sm text-text-secondary">Start a query or open a table from the sidebar. Use search to jump to any object.</p>
      </div>
      <div className="flex gap-2">
        <Button size="sm" onClick={() => useAppStore.getState().openQueryTab(connection.id)}>
          <Plus className="h-3.5 w-3.5" aria-hidden="true" />
          New query
        </Button>
        <Button size="sm" variant="secondary" onClick={() => useAppStore.getState().setQuickOpenVisible(true)}>
          <Search className="h-3.5 w-3.5" aria-hidden="true" />
          Browse
        </Button>
      </div>
      <Hints
        items={[
          [shortcutLabel('t'), 'Search'],
          [shortcutLabel('b'), 'Sidebar'],
          [shortcutLabel('k'), 'AI'],
        ]}
      />
      <div className="mt-2 w-full max-w-xs border-t border-border-muted pt-4">
        <div className="mb-2 text-[10px] font-semibold tracking-wider text-text-muted uppercase">Active connection</div>
        <div
          role="group"
          aria-label={cardName}
          title={`Name ${connection.name}\nDatabase ${connection.database}\nHost ${connection.host}`}
          className="flex items-center gap-3 rounded-lg border border-border-default bg-bg-secondary px-3 py-2.5 text-left"
        >
          <span className="flex h-8 w-8 items-center justify-center rounded-md bg-bg-tertiary">
            {connection.driver ? <DbIcon driver={connection.driver} size={18} /> : <Database className="h-4 w-4" />}
          </span>
          <span className="flex min-w-0 flex-col">
            <span className="truncate text-sm font-medium text-text-primary">{connection.name}</span>
            <span className="truncate text-[11px] text-text-muted">
              {connection.database} · {connection.host}:{connection.port}
            </span>
          </span>
          <span className="ml-auto h-2 w-2 rounded-full bg-accent-success" aria-hidden="true" />
        </div>
      </div>
    </Centered>
  );
}

export function ConnectionWorkspace({ connection: active, shownTabs }: { connection: ConnectionInfo; shownTabs: MutableRefObject<Set<string>> }) {
  const { connections, activeConnectionId, tabs } = useAppStore(useShallow((s) => ({ connections: s.connections, activeConnectionId: s.activeConnectionId, tabs: s.tabs })));
  if (!tabs.some((t) => t.data.connectionId === active.id)) return <NoTabs connection={active} />;

  const workspaces = groupTabsByWorkspace(tabs, connections);
  const shown = shownWorkspace(workspaces, activeConnectionId);
  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="tab-area">
      {workspaces.length >= 2 && <WorkspaceBar workspaces={workspaces} shownId={shown?.connection.id ?? null} />}
      {shown && <TabBar workspace={shown} singleWorkspace={workspaces.length < 2} />}
      <TabHost shownTabs={shownTabs} />
    </div>
  );
}

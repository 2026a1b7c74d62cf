// What the main area shows: the welcome view, the count of connected databases, the "No tabs
// open" view of a connected connection, or its workspace's tabs with the tab host.

import { useRef, type ReactNode } from 'react';
import { Database, MousePointerClick, Plus, Search, TerminalSquare } from 'lucide-react';
import { shortcutLabel } from '../../lib/platform';
import { useAppStore } from '../../stores/appStore';
import type { ConnectionInfo } from '../../types';
import { appLogo } from '../settings/appLogo';
import { TabBar } from '../tabs/TabBar';
import { TabHost } from '../tabs/TabHost';
import { groupTabsByWorkspace, shownWorkspace } from '../tabs/tabModel';
import { WorkspaceBar } from '../tabs/WorkspaceBar';
import { Button } from '../ui/Button';
import { DbIcon } from '../ui/DbIcon';
import { useShallow } from 'zustand/react/shallow';

function Hint({ keys, label }: { keys: string; label: string }) {
  return (
    <span className="flex items-center gap-1.5">
      <kbd className="rounded border border-border-default bg-bg-tertiary px-1.5 py-0.5 font-mono text-[10px] text-text-secondary">{keys}</kbd>
      <span>{label}</span>
    </span>
  );
}

function Hints({ items }: { items: [string, string][] }) {
  return (
    <div className="mt-2 flex gap-4 text-xs text-text-muted" data-testid="shortcut-hints">
      {items.map(([keys, label]) => (
        <Hint key={label} keys={keys} label={label} />
      ))}
    </div>
  );
}

function Centered({ children, testId }: { children: ReactNode; testId?: string }) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-4 px-6 text-center" data-testid={testId}>
      {children}
    </div>
  );
}

function ConnectedCount({ connected }: { connected: ConnectionInfo[] }) {
  return (
    <Centered testId="connected-count">
      <MousePointerClick className="h-8 w-8 text-text-muted" aria-hidden="true" />
      <div>
        <div className="text-sm font-medium text-text-primary">
          {connected.length.toLocaleString('en-US')} {connected.length > 1 ? 'databases' : 'database'} connected
        </div>
        <div className="mt-1 text-xs text-text-secondary">Select a connection from the sidebar to start browsing</div>
      </div>
      <div className="flex max-w-md flex-wrap justify-center gap-1.5">
        {connected.slice(0, 5).map((c) => (
          <span key={c.id} title={c.name} className="rounded-full border border-border-muted bg-bg-tertiary px-2.5 py-0.5 text-[11px] text-text-secondary">
            {c.name}
          </span>
        ))}
        {connected.length > 5 && <span className="rounded-full bg-bg-tertiary px-2 py-0.5 text-[11px] text-text-muted">+{connected.length - 5} more</span>}
      </div>
    </Centered>
  );
}

function Welcome() {
  return (
    <Centered testId="welcome">
      <img src={appLogo} alt="Zentrova" width={56} height={56} className="h-14 w-14 rounded-xl shadow-md animate-float" />
      <div>
        <h1 className="text-xl font-semibold text-text-primary">Welcome to Zentrova</h1>
        <p className="mt-1 text-sm text-text-secondary">Connect to a database to get started</p>
      </div>
      <Button onClick={() => useAppStore.getState().setConnectionDialogOpen(true, null)}>
        <Plus className="h-4 w-4" aria-hidden="true" />
        New Connection
      </Button>
      <Hints
        items={[
          [shortcutLabel('t'), 'Search'],
          [shortcutLabel('k'), 'AI'],
          [shortcutLabel('b'), 'Sidebar'],
        ]}
      />
    </Centered>
  );
}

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

export function MainArea() {
  const { connections, activeConnectionId, tabs } = useAppStore(useShallow((s) => ({ connections: s.connections, activeConnectionId: s.activeConnectionId, tabs: s.tabs })));
  // The tabs that have been shown, kept while the main area exists (also across empty states).
  const shownTabs = useRef(new Set<string>());
  const active = connections.find((c) => c.id === activeConnectionId);

  if (!active || !active.isConnected) {
    const connected = connections.filter((c) => c.isConnected);
    return connected.length > 0 ? <ConnectedCount connected={connected} /> : <Welcome />;
  }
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

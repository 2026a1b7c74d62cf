// What the main area shows: the welcome view, the count of connected databases, the "No tabs
// open" view of a connected connection, or its workspace's tabs with the tab host. The first
// two are part of the first screen; the views of a chosen connection come after its paint.

import { Suspense, useRef } from 'react';
import { MousePointerClick, Plus } from 'lucide-react';
import { lazyAfterFirstPaint } from '../../lib/afterFirstPaint';
import { shortcutLabel } from '../../lib/platform';
import { useAppStore } from '../../stores/appStore';
import type { ConnectionInfo } from '../../types';
import { AppLogoMark } from '../settings/AppLogoMark';
import { buttonClasses } from '../ui/buttonClasses';
import { Centered, Hints } from './CenteredViews';

const ConnectionWorkspace = lazyAfterFirstPaint(() => import('./ConnectionWorkspace').then((m) => m.ConnectionWorkspace));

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
      <AppLogoMark size={56} className="h-14 w-14 rounded-xl shadow-md animate-float" />
      <div>
        <h1 className="text-xl font-semibold text-text-primary">Welcome to Zentrova</h1>
        <p className="mt-1 text-sm text-text-secondary">Connect to a database to get started</p>
      </div>
      <button type="button" className={buttonClasses()} onClick={() => useAppStore.getState().setConnectionDialogOpen(true, null)}>
        <Plus className="h-4 w-4" aria-hidden="true" />
        New Connection
      </button>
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

export function MainArea() {
  const connections = useAppStore((s) => s.connections);
  const activeConnectionId = useAppStore((s) => s.activeConnectionId);
  // The tabs that have been shown, kept while the main area exists (also across empty states).
  const shownTabs = useRef(new Set<string>());
  const active = connections.find((c) => c.id === activeConnectionId);

  if (!active || !active.isConnected) {
    const connected = connections.filter((c) => c.isConnected);
    return connected.length > 0 ? <ConnectedCount connected={connected} /> : <Welcome />;
  }
  return (
    <Suspense fallback={null}>
      <ConnectionWorkspace connection={active} shownTabs={shownTabs} />
    </Suspense>
  );
}

// Keeps the view of every tab that has been shown alive: each open tab is a layer filling the
// content area; the active one is shown, the others stay mounted but hidden, inert and skipped by
// layout. The set of shown tabs belongs to the main area, so it outlives this host.

import { Suspense, type CSSProperties, type MutableRefObject } from 'react';
import { Loader2 } from 'lucide-react';
import { useAppStore, type Tab } from '../../stores/appStore';
import type { ConnectionInfo } from '../../types';
import { tabViewFor, tabViewKind } from '../../views/tabViewRegistry';
import { TabActiveProvider } from './TabActive';

const shownStyle: CSSProperties = { zIndex: 1, opacity: 1, pointerEvents: 'auto', visibility: 'visible' };
const hiddenStyle: CSSProperties = { zIndex: 0, opacity: 0, pointerEvents: 'none', visibility: 'hidden', contentVisibility: 'hidden' };

function ViewSpinner() {
  return (
    <div className="flex h-full w-full items-center justify-center">
      <Loader2 className="h-4 w-4 animate-spin text-text-muted" aria-label="Loading view" />
    </div>
  );
}

function Layer({ tab, connection, active }: { tab: Tab; connection: ConnectionInfo; active: boolean }) {
  const View = tabViewFor(tabViewKind(tab, connection));
  return (
    <div
      className="absolute inset-0 bg-bg-primary"
      style={active ? shownStyle : hiddenStyle}
      inert={!active}
      aria-hidden={active ? undefined : true}
      data-testid="tab-layer"
      data-tab-id={tab.data.id}
      data-active={active}
    >
      <TabActiveProvider active={active}>
        <Suspense fallback={<ViewSpinner />}>
          <View tab={tab} connection={connection} />
        </Suspense>
      </TabActiveProvider>
    </div>
  );
}

export function TabHost({ shownTabs }: { shownTabs: MutableRefObject<Set<string>> }) {
  const tabs = useAppStore((s) => s.tabs);
  const activeTabId = useAppStore((s) => s.activeTabId);
  const connections = useAppStore((s) => s.connections);

  const shown = shownTabs.current;
  if (activeTabId) shown.add(activeTabId);
  const open = new Set(tabs.map((t) => t.data.id));
  for (const id of [...shown]) if (!open.has(id)) shown.delete(id);

  const byId = new Map(connections.map((c) => [c.id, c]));
  return (
    <div className="relative min-h-0 flex-1 overflow-hidden" data-testid="tab-host">
      {tabs.map((tab) => {
        const connection = byId.get(tab.data.connectionId);
        if (!connection || !shown.has(tab.data.id)) return null;
        return <Layer key={tab.data.id} tab={tab} connection={connection} active={tab.data.id === activeTabId} />;
      })}
    </div>
  );
}

// Test-only host of the table viewer, built apart from the product (vite.config.ts here) and
// served over the real `zentrova --serve` origin: one table tab, and `window.tableHarness`
// to connect, open a table and reach the viewer through the table-viewer registry, as the
// assistant does. The benchmark bench/table_page drives it.

import '../../src/styles/fonts.css';
import '../../src/styles/index.css';

import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import TableViewer from '../../src/components/table-viewer/TableViewer';
import { ToastStack } from '../../src/components/notifications/ToastStack';
import { connectionService } from '../../src/services';
import { useAppStore } from '../../src/stores/appStore';
import { useTableViewerRegistry } from '../../src/stores/tableViewerRegistry';
import type { ConnectionConfig, ConnectionInfo } from '../../src/types';

declare global {
  interface Window {
    tableHarness: {
      connect(config: ConnectionConfig): Promise<string>;
      open(connectionId: string, table: string, schema: string): string;
      navigatePage(direction: unknown): boolean;
      /** The statement the back end ran for the page shown. */
      lastQuery(): string | null;
    };
  }
}

let show: (tabId: string | null) => void = () => undefined;

function Harness() {
  const [tabId, setTabId] = useState<string | null>(null);
  show = setTabId;
  const tab = useAppStore((s) => s.tabs.find((t) => t.data.id === tabId));
  const connection = useAppStore((s) => s.connections.find((c) => c.id === tab?.data.connectionId));
  return (
    <div className="h-screen bg-bg-primary text-text-primary">
      {tab && connection ? <TableViewer key={tab.data.id} tab={tab} connection={connection} /> : <div data-testid="harness-ready">ready</div>}
      <ToastStack />
    </div>
  );
}

window.tableHarness = {
  async connect(config) {
    const info: ConnectionInfo = await connectionService.create(config);
    await connectionService.connect(info.id, config.password);
    useAppStore.getState().addConnection({ ...info, isConnected: true });
    return info.id;
  },
  open(connectionId, table, schema) {
    const id = useAppStore.getState().openTableTab(connectionId, table, schema);
    show(id);
    return id;
  },
  navigatePage: (direction) => useTableViewerRegistry.getState().navigatePage(null, direction),
  lastQuery() {
    const tab = useAppStore.getState().tabs.find((t) => t.type === 'table');
    return tab?.type === 'table' ? (tab.data.data?.query ?? null) : null;
  },
};

createRoot(document.getElementById('root')!).render(<Harness />);

// Derived tab data: workspaces (one per connection, in the order of their first tab) and the
// texts a tab is shown with in the tab bar, its tooltip and quick open.

import type { Tab, TabType } from '../../stores/appStore';
import type { ConnectionInfo } from '../../types';

export interface Workspace {
  connection: ConnectionInfo;
  tabs: Tab[];
}

/** Tabs of connections that are not in the list are left out. */
export function groupTabsByWorkspace(tabs: Tab[], connections: ConnectionInfo[]): Workspace[] {
  const byId = new Map(connections.map((c) => [c.id, c]));
  const groups = new Map<string, Workspace>();
  for (const tab of tabs) {
    const connection = byId.get(tab.data.connectionId);
    if (!connection) continue;
    let group = groups.get(connection.id);
    if (!group) {
      group = { connection, tabs: [] };
      groups.set(connection.id, group);
    }
    group.tabs.push(tab);
  }
  return [...groups.values()];
}

/** The active connection's workspace, else the first, else none. */
export function shownWorkspace(workspaces: Workspace[], activeConnectionId: string | null): Workspace | null {
  return workspaces.find((w) => w.connection.id === activeConnectionId) ?? workspaces[0] ?? null;
}

export interface TabLabelParts {
  prefix?: string;
  leaf: string;
}

export function tabLabelParts(tab: Tab): TabLabelParts {
  switch (tab.type) {
    case 'table':
      return { prefix: tab.data.schema || undefined, leaf: tab.data.tableName };
    case 'diagram':
      return { prefix: 'ER', leaf: tab.data.schema || 'all' };
    case 'aggregation':
      return { prefix: tab.data.collection, leaf: 'aggregation' };
    case 'query':
      return { leaf: tab.data.title };
  }
}

const KIND_LABELS: Record<TabType, string> = { query: 'Query', table: 'Table', aggregation: 'Aggregation', diagram: 'Diagram' };

export function tabKindLabel(tab: Tab): string {
  return KIND_LABELS[tab.type];
}

/** The title quick open lists: "schema.table" for a table tab, the title otherwise. */
export function tabLabel(tab: Tab): string {
  if (tab.type === 'table') return tab.data.schema ? `${tab.data.schema}.${tab.data.tableName}` : tab.data.tableName;
  return tab.data.title;
}

/** Moves `activeId` to the position of `overId`; null when either is missing or they are the same. */
export function moveId(ids: string[], activeId: string, overId: string): string[] | null {
  const from = ids.indexOf(activeId);
  const to = ids.indexOf(overId);
  if (from < 0 || to < 0 || from === to) return null;
  const next = [...ids];
  next.splice(from, 1);
  next.splice(to, 0, activeId);
  return next;
}

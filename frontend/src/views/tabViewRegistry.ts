// Which view a tab shows, one lazily loaded module per kind; `registerTabView` can point a kind at
// another module (tests do).

import { lazy, type ComponentType, type LazyExoticComponent } from 'react';
import type { Tab } from '../stores/appStore';
import type { ConnectionInfo } from '../types';

export type TabViewKind = 'query' | 'table' | 'mongo-table' | 'diagram' | 'aggregation';

/** Every view gets its tab and the tab's connection; each kind reads what it needs from them. */
export interface TabViewProps {
  tab: Tab;
  connection: ConnectionInfo;
}

type ViewModule = { default: ComponentType<TabViewProps> };
type Loader = () => Promise<ViewModule>;

const loaders: Record<TabViewKind, Loader> = {
  query: () => import('../editor/query/QueryEditor').then((m) => ({ default: m.QueryEditor })),
  table: () => import('../components/table-viewer/TableViewer'),
  'mongo-table': () => import('../components/mongo/MongoDocumentBrowser').then((m) => ({ default: m.MongoDocumentBrowserTab })),
  diagram: () => import('../components/er-diagram/ERDiagram'),
  aggregation: () => import('../components/mongo/MongoAggregationBuilder').then((m) => ({ default: m.MongoAggregationBuilderTab })),
};

const views = new Map<TabViewKind, LazyExoticComponent<ComponentType<TabViewProps>>>();

export function registerTabView(kind: TabViewKind, loader: Loader): void {
  loaders[kind] = loader;
  views.delete(kind);
}

export function tabViewKind(tab: Tab, connection: ConnectionInfo): TabViewKind {
  if (tab.type === 'table') return connection.driver === 'mongodb' ? 'mongo-table' : 'table';
  return tab.type;
}

/** The same lazy component for a kind every time, so that a mounted view is never remounted. */
export function tabViewFor(kind: TabViewKind): LazyExoticComponent<ComponentType<TabViewProps>> {
  let view = views.get(kind);
  if (!view) {
    view = lazy(loaders[kind]);
    views.set(kind, view);
  }
  return view;
}

/** What the document browser opens: the tab's schema, else the connection's database, else "test". */
export function mongoDatabaseOf(tab: Tab, connection: ConnectionInfo): string {
  const schema = tab.type === 'table' ? tab.data.schema : undefined;
  return schema || connection.database || 'test';
}

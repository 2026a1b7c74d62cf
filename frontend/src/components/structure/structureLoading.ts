// Loading a connection's structure into the application store. Replies arrive after the user
// may have switched connections: a reply for a connection that is no longer the active one is
// dropped, so one connection's schemas never show under another.
//
// The columns reply of a big schema is megabytes the tree does not draw: the load waits for it
// to arrive, files schemas and objects so the tree can paint, and reads and merges the columns
// after that paint, in one store write.

import { schemaService, toError } from '../../services';
import { useAppStore } from '../../stores/appStore';
import { notifyError } from '../../stores/notificationStore';
import { logger } from '../../lib/logger';
import { readyReply, type DeferredReply } from '../../platform/bridge';
import type { TableColumns } from '../../stores/appStore';
import type { ConnectionInfo, SchemaInfo } from '../../types';

/** What a load leaves running once the tree can be drawn. */
export interface StructureLoad {
  /** Settles once the columns are merged into the store, or dropped. */
  columns: Promise<void>;
}

const nothingLeft: StructureLoad = { columns: Promise.resolve() };
const noColumns = (): DeferredReply<TableColumns> => readyReply({});

export function isKeyBrowserConnection(connection: Pick<ConnectionInfo, 'capabilities'> | null | undefined): boolean {
  return !!connection?.capabilities && connection.capabilities.hasKeyBrowser && !connection.capabilities.hasSql;
}

const stillActive = (connectionId: string) => useAppStore.getState().activeConnectionId === connectionId;

/** "public" when present, else the first schema. */
export function primarySchema(schemas: SchemaInfo[]): SchemaInfo | undefined {
  return schemas.find((s) => s.name === 'public') ?? schemas[0];
}

// The latest load of each connection's schema: an older load's columns, read later, are dropped.
const latestLoads = new Map<string, number>();
let loadCount = 0;

function startLoad(connectionId: string, schema: string): () => boolean {
  const key = `${connectionId}\u0000${schema}`;
  const mine = ++loadCount;
  latestLoads.set(key, mine);
  return () => latestLoads.get(key) === mine;
}

// The latest structure load of each connection: a Refresh still on its way when a later one
// (the one after a drop or create) answered would file the list from before, with a dropped
// database in it.
const latestStructures = new Map<string, number>();

function startStructureLoad(connectionId: string): () => boolean {
  const mine = ++loadCount;
  latestStructures.set(connectionId, mine);
  return () => latestStructures.get(connectionId) === mine;
}

/**
 * Resolves after the page has painted what the current task put in the store. React renders the
 * store's change in a task of its own, which may come after the next frame: the frame after that
 * one has it drawn.
 */
function afterPaint(): Promise<void> {
  if (typeof requestAnimationFrame !== 'function') return Promise.resolve();
  return new Promise((resolve) => {
    // The timer keeps the columns coming in a window that draws no frames (hidden, minimised).
    const timer = setTimeout(resolve, 200);
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        clearTimeout(timer);
        setTimeout(resolve, 0);
      }),
    );
  });
}

/** Reads the columns once the tree has painted and merges them, unless a newer load or connection took over. */
async function mergeColumnsLater(connectionId: string, reply: DeferredReply<TableColumns>, current: () => boolean): Promise<void> {
  await afterPaint();
  if (!current() || !stillActive(connectionId)) return;
  const columns = await reply.read().catch((error: unknown) => {
    logger.warn('Failed to read the columns reply', error);
    return {} as TableColumns;
  });
  if (current() && stillActive(connectionId)) useAppStore.getState().mergeTableColumns(columns);
}

/**
 * Schemas, then the objects and columns fetched for "public", filed under the primary schema.
 * Resolves once the tree can be drawn; the columns follow (see `StructureLoad`).
 */
export async function loadConnectionStructure(connectionId: string): Promise<StructureLoad> {
  const connection = useAppStore.getState().connections.find((c) => c.id === connectionId);
  if (isKeyBrowserConnection(connection)) {
    const schemas = await schemaService.getSchemas(connectionId).catch(() => [] as SchemaInfo[]);
    if (stillActive(connectionId)) useAppStore.getState().setSchemas(schemas);
    return nothingLeft;
  }
  const current = startLoad(connectionId, 'public');
  const latest = startStructureLoad(connectionId);
  try {
    const [schemas, objects, columns] = await Promise.all([
      schemaService.getSchemas(connectionId),
      schemaService.getObjects(connectionId, 'public').catch(() => []),
      schemaService.getAllColumnsDeferred(connectionId, 'public').catch(noColumns),
    ]);
    if (!stillActive(connectionId) || !latest()) return nothingLeft;
    const store = useAppStore.getState();
    store.setSchemas(schemas);
    const first = primarySchema(schemas);
    if (first && objects.length > 0) {
      store.addDatabaseObjects(first.name, objects);
      return { columns: mergeColumnsLater(connectionId, columns, current) };
    }
  } catch (error) {
    if (stillActive(connectionId) && latest()) notifyError('Failed to load structure', toError(error));
  }
  return nothingLeft;
}

/**
 * Objects and columns of one schema; a failure leaves it expanded and empty. Resolves once the
 * objects are filed; the columns follow.
 */
export async function loadSchemaObjects(connectionId: string, schema: string): Promise<StructureLoad> {
  const current = startLoad(connectionId, schema);
  try {
    const [objects, columns] = await Promise.all([
      schemaService.getObjects(connectionId, schema),
      schemaService.getAllColumnsDeferred(connectionId, schema).catch(noColumns),
    ]);
    if (!stillActive(connectionId)) return nothingLeft;
    useAppStore.getState().addDatabaseObjects(schema, objects);
    return { columns: mergeColumnsLater(connectionId, columns, current) };
  } catch (error) {
    logger.warn(`Failed to load objects of ${schema}`, error);
    return nothingLeft;
  }
}

/**
 * Refresh: the structure again, then every other expanded schema that was loaded; collapsed
 * schemas lose their loaded mark so that the next expansion fetches them afresh, and schemas
 * dropped since lose their objects, which quick open would otherwise still offer.
 */
export async function refreshConnectionStructure(connectionId: string): Promise<StructureLoad> {
  const before = useAppStore.getState();
  const expanded = [...before.expandedSchemas];
  const collapsed = [...before.loadedSchemas].filter((name) => !before.expandedSchemas.has(name));
  const primaryLoad = await loadConnectionStructure(connectionId);
  if (!stillActive(connectionId)) return primaryLoad;
  const after = useAppStore.getState();
  const primary = primarySchema(after.schemas)?.name;
  after.forgetLoadedSchemas(collapsed.filter((name) => name !== primary));
  const known = new Set(after.schemas.map((s) => s.name));
  // A failed schema list left the old one, which keeps everything.
  const filed = new Set([...after.loadedSchemas, ...after.expandedSchemas, ...after.databaseObjects.map((o) => o.schema || 'public')]);
  after.forgetVanishedSchemas([...filed].filter((name) => !known.has(name)));
  const others = await Promise.all(expanded.filter((name) => name !== primary && known.has(name)).map((name) => loadSchemaObjects(connectionId, name)));
  return { columns: Promise.all([primaryLoad, ...others].map((load) => load.columns)).then(() => undefined) };
}

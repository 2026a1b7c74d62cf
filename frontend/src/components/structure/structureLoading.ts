// Loading a connection's structure into the application store. Replies arrive after the user
// may have switched connections: a reply for a connection that is no longer the active one is
// dropped, so one connection's schemas never show under another.

import { schemaService, toError } from '../../services';
import { useAppStore } from '../../stores/appStore';
import { notifyError } from '../../stores/notificationStore';
import { logger } from '../../lib/logger';
import type { ConnectionInfo, SchemaInfo } from '../../types';

export function isKeyBrowserConnection(connection: Pick<ConnectionInfo, 'capabilities'> | null | undefined): boolean {
  return !!connection?.capabilities && connection.capabilities.hasKeyBrowser && !connection.capabilities.hasSql;
}

const stillActive = (connectionId: string) => useAppStore.getState().activeConnectionId === connectionId;

/** "public" when present, else the first schema. */
export function primarySchema(schemas: SchemaInfo[]): SchemaInfo | undefined {
  return schemas.find((s) => s.name === 'public') ?? schemas[0];
}

/** Schemas, then the objects and columns fetched for "public", filed under the primary schema. */
export async function loadConnectionStructure(connectionId: string): Promise<void> {
  const connection = useAppStore.getState().connections.find((c) => c.id === connectionId);
  if (isKeyBrowserConnection(connection)) {
    const schemas = await schemaService.getSchemas(connectionId).catch(() => [] as SchemaInfo[]);
    if (stillActive(connectionId)) useAppStore.getState().setSchemas(schemas);
    return;
  }
  try {
    const [schemas, objects, columns] = await Promise.all([
      schemaService.getSchemas(connectionId),
      schemaService.getObjects(connectionId, 'public').catch(() => []),
      schemaService.getAllColumns(connectionId, 'public').catch(() => ({})),
    ]);
    if (!stillActive(connectionId)) return;
    const store = useAppStore.getState();
    store.setSchemas(schemas);
    const first = primarySchema(schemas);
    if (first && objects.length > 0) {
      store.addDatabaseObjects(first.name, objects);
      store.mergeTableColumns(columns);
    }
  } catch (error) {
    if (stillActive(connectionId)) notifyError('Failed to load structure', toError(error));
  }
}

/** Objects and columns of one schema; a failure leaves it expanded and empty. */
export async function loadSchemaObjects(connectionId: string, schema: string): Promise<void> {
  try {
    const [objects, columns] = await Promise.all([
      schemaService.getObjects(connectionId, schema),
      schemaService.getAllColumns(connectionId, schema).catch(() => ({})),
    ]);
    if (!stillActive(connectionId)) return;
    useAppStore.getState().addDatabaseObjects(schema, objects);
    useAppStore.getState().mergeTableColumns(columns);
  } catch (error) {
    logger.warn(`Failed to load objects of ${schema}`, error);
  }
}

/**
 * Refresh: the structure again, then every other expanded schema that was loaded; collapsed
 * schemas lose their loaded mark so that the next expansion fetches them afresh.
 */
export async function refreshConnectionStructure(connectionId: string): Promise<void> {
  const before = useAppStore.getState();
  const expanded = [...before.expandedSchemas];
  const collapsed = [...before.loadedSchemas].filter((name) => !before.expandedSchemas.has(name));
  await loadConnectionStructure(connectionId);
  if (!stillActive(connectionId)) return;
  const after = useAppStore.getState();
  const primary = primarySchema(after.schemas)?.name;
  after.forgetLoadedSchemas(collapsed.filter((name) => name !== primary));
  const known = new Set(after.schemas.map((s) => s.name));
  await Promise.all(expanded.filter((name) => name !== primary && known.has(name)).map((name) => loadSchemaObjects(connectionId, name)));
}

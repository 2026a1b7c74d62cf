import { beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn();
vi.mock('../platform/bridge', () => ({ invoke: (...args: unknown[]) => invoke(...args) }));

const { connectionService, folderService, mongoService, queryService, redisService, schemaService } = await import('./index');

beforeEach(() => {
  invoke.mockReset();
  invoke.mockResolvedValue(null);
});

const lastCall = () => invoke.mock.calls[invoke.mock.calls.length - 1];

describe('queryService', () => {
  it('execute without a confirmation flag sends confirmed false and no database key', async () => {
    await queryService.execute('c1', 'SELECT 1');
    expect(lastCall()).toEqual(['execute_query', { connectionId: 'c1', query: 'SELECT 1', confirmed: false }]);
    expect('database' in lastCall()[1]).toBe(false);
  });

  it('execute sends an empty database name as given', async () => {
    await queryService.execute('c1', 'SELECT 1', true, '');
    expect(lastCall()).toEqual(['execute_query', { connectionId: 'c1', query: 'SELECT 1', confirmed: true, database: '' }]);
  });

  it('executeBeside asks the back end to leave the editor\'s run on the connection alone', async () => {
    await queryService.executeBeside('c1', 'SELECT count(*) FROM t');
    expect(lastCall()).toEqual(['execute_query', { connectionId: 'c1', query: 'SELECT count(*) FROM t', confirmed: false, preempt: false }]);
    await queryService.executeBeside('c1', 'db.t.countDocuments({})', true, 'shop');
    expect(lastCall()).toEqual(['execute_query', { connectionId: 'c1', query: 'db.t.countDocuments({})', confirmed: true, preempt: false, database: 'shop' }]);
  });

  it('executeStream, executeMultiple, executeTransaction and cancelQuery', async () => {
    await queryService.executeStream('c1', 'SELECT 1', 'qs-1');
    expect(lastCall()).toEqual(['execute_query_stream', { connectionId: 'c1', query: 'SELECT 1', streamId: 'qs-1', confirmed: false }]);
    await queryService.executeMultiple('c1', 'SELECT 1; SELECT 2', undefined, 'db');
    expect(lastCall()).toEqual(['execute_queries', { connectionId: 'c1', queries: 'SELECT 1; SELECT 2', confirmed: false, database: 'db' }]);
    await queryService.executeTransaction('c1', ['A', 'B']);
    expect(lastCall()).toEqual(['execute_transaction', { connectionId: 'c1', queries: ['A', 'B'], confirmed: false }]);
    await queryService.executeTransaction('c1', ['A'], true);
    expect(lastCall()).toEqual(['execute_transaction', { connectionId: 'c1', queries: ['A'], confirmed: true }]);
    await queryService.cancelQuery('c1');
    expect(lastCall()).toEqual(['cancel_query', { connectionId: 'c1' }]);
  });

  it('executeTableQuery defaults 100/0 and sends empty texts as null', async () => {
    await queryService.executeTableQuery('c1', 'users', 'public');
    expect(lastCall()).toEqual([
      'execute_table_query',
      { connectionId: 'c1', table: 'users', schema: 'public', whereClause: null, orderBy: null, limit: 100, offset: 0 },
    ]);
    await queryService.executeTableQuery('c1', 'users', 'public', { whereClause: '', orderBy: '"id" DESC', limit: 50, offset: 100 });
    expect(lastCall()[1]).toMatchObject({ whereClause: null, orderBy: '"id" DESC', limit: 50, offset: 100 });
  });
});

describe('redisService', () => {
  it('browseKeys with a count of 0 sends count null', async () => {
    await redisService.browseKeys('r1', '', undefined, 0);
    expect(lastCall()).toEqual(['redis_browse_keys', { connectionId: 'r1', pattern: null, cursor: null, count: null }]);
    await redisService.browseKeys('r1', 'user:*', '17', 200);
    expect(lastCall()).toEqual(['redis_browse_keys', { connectionId: 'r1', pattern: 'user:*', cursor: '17', count: 200 }]);
    await redisService.getKeyDetail('r1', 'k');
    expect(lastCall()).toEqual(['redis_get_key_detail', { connectionId: 'r1', key: 'k' }]);
    await redisService.getKeyDetail('r1', 'b:\\xff', true);
    expect(lastCall()).toEqual(['redis_get_key_detail', { connectionId: 'r1', key: 'b:\\xff', binary: true }]);
  });
});

describe('connectionService', () => {
  it('sends the camelCase argument objects', async () => {
    await connectionService.getAll();
    expect(lastCall()).toEqual(['get_connections', {}]);
    await connectionService.connect('c1');
    expect(lastCall()).toEqual(['connect_to_database', { id: 'c1' }]);
    await connectionService.connect('c1', 'pw');
    expect(lastCall()).toEqual(['connect_to_database', { id: 'c1', password: 'pw' }]);
    await connectionService.parseUrl('postgres://x');
    expect(lastCall()).toEqual(['parse_connection_url', { url: 'postgres://x' }]);
    await connectionService.getUri('c1');
    expect(lastCall()).toEqual(['get_connection_uri', { id: 'c1', includePassword: false }]);
    await connectionService.update('c1', { name: 'n' } as never);
    expect(lastCall()).toEqual(['update_connection', { id: 'c1', config: { name: 'n' } }]);
    await connectionService.disconnect('c1');
    expect(lastCall()).toEqual(['disconnect_from_database', { id: 'c1' }]);
  });

  it('throws the CommandError message, and a rejection text as it is', async () => {
    invoke.mockRejectedValueOnce({ message: 'Connection not found' });
    await expect(connectionService.connect('nope')).rejects.toThrow(new Error('Connection not found'));
    invoke.mockRejectedValueOnce('missing field `id` for command `connect_to_database`');
    await expect(connectionService.connect('x')).rejects.toThrow('missing field `id` for command `connect_to_database`');
  });

  it('asks for the whole script by the connection, and a refusal keeps the analysis it carries', async () => {
    await queryService.analyzeScript('c1', 'SELECT 1; SELECT 2');
    expect(lastCall()).toEqual(['analyze_queries_safety', { connectionId: 'c1', queries: ['SELECT 1; SELECT 2'] }]);
    const analysis = { riskLevel: 'dangerous', operationType: 'DELETE', message: 'DELETE without WHERE', requiresConfirmation: true };
    invoke.mockRejectedValueOnce({ message: 'This DELETE operation requires confirmation.', analysis });
    const refused = await queryService.execute('c1', 'DELETE FROM t').catch((error: unknown) => error);
    expect(refused).toBeInstanceOf(Error);
    expect((refused as Error).message).toBe('This DELETE operation requires confirmation.');
    expect((refused as { analysis?: unknown }).analysis).toEqual(analysis);
  });
});

describe('folderService', () => {
  it('refuses an empty id before any call', async () => {
    await expect(folderService.delete('')).rejects.toThrow('Folder ID is required');
    expect(invoke).not.toHaveBeenCalled();
    await folderService.delete('f1');
    expect(lastCall()).toEqual(['delete_folder', { id: 'f1' }]);
  });

  it('wraps records under their parameter names', async () => {
    await folderService.create({ name: 'Prod' });
    expect(lastCall()).toEqual(['create_folder', { config: { name: 'Prod' } }]);
    await folderService.moveConnection({ connectionId: 'c', folderId: 'f' });
    expect(lastCall()).toEqual(['move_connection', { request: { connectionId: 'c', folderId: 'f' } }]);
    await folderService.reorderFolders({ folderIds: ['a'] });
    expect(lastCall()).toEqual(['reorder_folders', { request: { folderIds: ['a'] } }]);
    await folderService.toggle('f1');
    expect(lastCall()).toEqual(['toggle_folder', { id: 'f1' }]);
  });
});

describe('schemaService', () => {
  it('leaves a missing schema out', async () => {
    await schemaService.getObjects('c1');
    expect(lastCall()).toEqual(['get_database_objects', { connectionId: 'c1' }]);
    await schemaService.getTableInfo('c1', 't', 'public');
    expect(lastCall()).toEqual(['get_table_info', { connectionId: 'c1', table: 't', schema: 'public' }]);
    await schemaService.getFunctionDDL('c1', 'f(int)');
    expect(lastCall()).toEqual(['get_function_ddl', { connectionId: 'c1', functionName: 'f(int)' }]);
    await schemaService.previewTable('c1', 't', undefined, 10);
    expect(lastCall()).toEqual(['preview_table_data', { connectionId: 'c1', table: 't', limit: 10 }]);
    await schemaService.getCapabilities('c1');
    expect(lastCall()).toEqual(['get_connection_capabilities', { connectionId: 'c1' }]);
  });
});

describe('mongoService', () => {
  it('puts connectionId and database first and maps empty values', async () => {
    await mongoService.createIndex('m', 'db', 'users', '{"a":1}', true, false, '');
    expect(lastCall()).toEqual([
      'mongo_create_index',
      { connectionId: 'm', database: 'db', collection: 'users', keysJson: '{"a":1}', unique: true, sparse: false, name: null },
    ]);
    await mongoService.analyzeSchema('m', 'db', 'users', 0);
    expect(lastCall()[1]).toMatchObject({ sampleSize: null });
    await mongoService.executeTableQueryCursor('m', 'db', 'users', { limit: 50, whereClause: '' });
    expect(lastCall()).toEqual([
      'mongo_execute_table_query_cursor',
      { connectionId: 'm', database: 'db', collection: 'users', whereClause: '', sortJson: null, limit: 50, cursorAfter: null },
    ]);
    await mongoService.dropDatabase('m', 'db');
    expect(lastCall()).toEqual(['mongo_drop_database', { connectionId: 'm', database: 'db' }]);
  });
});

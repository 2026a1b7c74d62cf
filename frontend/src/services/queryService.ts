import type { BackendScriptAnalysis, QueryResult, TransactionResult } from '../types';
import { callCommand, emptyToNull } from './call';

export interface TableQueryOptions {
  whereClause?: string | null;
  orderBy?: string | null;
  limit?: number;
  offset?: number;
}

function withDatabase(args: Record<string, unknown>, database: string | undefined): Record<string, unknown> {
  return database === undefined ? args : { ...args, database };
}

export const queryService = {
  /** `readOnly`: the back end runs it so that it cannot change data (the assistant's runs). */
  execute: (connectionId: string, query: string, confirmed?: boolean, database?: string, readOnly?: boolean) =>
    callCommand<QueryResult>(
      'execute_query',
      withDatabase({ connectionId, query, confirmed: confirmed ?? false, ...(readOnly ? { readOnly: true } : {}) }, database),
    ),
  /**
   * A statement of a view other than the query editor (a table's row count, the key and
   * document browsers, a value written from a result cell): the editor's run on the same
   * connection goes on, and Stop still stops the editor's run, not this one.
   */
  executeBeside: (connectionId: string, query: string, confirmed?: boolean, database?: string) =>
    callCommand<QueryResult>('execute_query', withDatabase({ connectionId, query, confirmed: confirmed ?? false, preempt: false }, database)),
  executeStream: (connectionId: string, query: string, streamId: string, confirmed?: boolean, database?: string) =>
    callCommand<QueryResult>(
      'execute_query_stream',
      withDatabase({ connectionId, query, streamId, confirmed: confirmed ?? false }, database),
    ),
  cancelQuery: (connectionId: string) => callCommand<boolean>('cancel_query', { connectionId }),
  /** The back end's one grade of a whole script, read by the connection's engine, with the statements it will run. */
  analyzeScript: (connectionId: string, text: string) =>
    callCommand<BackendScriptAnalysis>('analyze_queries_safety', { connectionId, queries: [text] }),
  executeMultiple: (connectionId: string, queries: string, confirmed?: boolean, database?: string) =>
    callCommand<QueryResult[]>('execute_queries', withDatabase({ connectionId, queries, confirmed: confirmed ?? false }, database)),
  /** A rolled-back transaction is a normal reply with success false; a warning-level statement runs only when `confirmed`. */
  executeTransaction: (connectionId: string, queries: string[], confirmed?: boolean) =>
    callCommand<TransactionResult>('execute_transaction', { connectionId, queries, confirmed: confirmed ?? false }),
  executeTableQuery: (connectionId: string, table: string, schema: string, options: TableQueryOptions = {}) =>
    callCommand<QueryResult>('execute_table_query', {
      connectionId,
      table,
      schema,
      whereClause: emptyToNull(options.whereClause),
      orderBy: emptyToNull(options.orderBy),
      limit: options.limit ?? 100,
      offset: options.offset ?? 0,
    }),
};

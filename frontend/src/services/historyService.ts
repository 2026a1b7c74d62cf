// The query history and snippet commands: the editor records every run, its history popover
// lists, marks, titles and tags them, and the assistant saves snippets.

import { callCommand } from './call';

export interface QueryHistoryRecord {
  id: string;
  query: string;
  connectionId: string;
  connectionName: string;
  databaseName: string;
  executedAt: number;
  executionTimeMs: number;
  rowCount: number;
  status: 'success' | 'error';
  errorMessage?: string;
}

export interface SnippetInput {
  id: string;
  title: string;
  description?: string;
  query: string;
  tags?: string[];
}

/** A history item as the back end sends it. */
export interface QueryHistoryItem {
  id: string;
  query: string;
  connection_id: string;
  connection_name: string;
  database_name: string;
  executed_at: number;
  execution_time_ms: number;
  row_count: number;
  status: 'success' | 'error';
  error_message?: string | null;
  is_favorite: boolean;
  title?: string | null;
  tags: string[];
}

export interface QuerySnippet {
  id: string;
  title: string;
  description?: string | null;
  query: string;
  tags: string[];
  created_at: number;
  updated_at: number;
  usage_count: number;
}

export interface HistoryQuery {
  connectionId?: string;
  databaseName?: string;
  search?: string;
  favoritesOnly?: boolean;
  limit?: number;
}

/** Drops absent options, so that the command sees only what was asked for. */
function present(args: Record<string, unknown>): Record<string, unknown> {
  return Object.fromEntries(Object.entries(args).filter(([, v]) => v !== undefined));
}

export const historyService = {
  addToHistory: (record: QueryHistoryRecord) => callCommand<null>('add_to_history', { ...record }),
  getHistory: (options: HistoryQuery = {}) =>
    callCommand<QueryHistoryItem[]>(
      'get_history',
      present({
        connectionId: options.connectionId,
        databaseName: options.databaseName,
        search: options.search,
        favoritesOnly: options.favoritesOnly ?? false,
        limit: options.limit ?? 100,
      }),
    ),
  toggleFavorite: (id: string) => callCommand<boolean>('toggle_history_favorite', { id }),
  deleteItem: (id: string) => callCommand<null>('delete_history_item', { id }),
  clearHistory: () => callCommand<number>('clear_history'),
  updateTitle: (id: string, title: string | undefined) => callCommand<null>('update_history_title', present({ id, title })),
  updateTags: (id: string, tags: string[]) => callCommand<null>('update_history_tags', { id, tags }),
  getAllTags: () => callCommand<string[]>('get_history_tags'),
  saveSnippet: (snippet: SnippetInput) =>
    callCommand<null>('save_snippet', { ...snippet, tags: snippet.tags ?? [] }),
  getSnippets: () => callCommand<QuerySnippet[]>('get_snippets'),
  deleteSnippet: (id: string) => callCommand<null>('delete_snippet', { id }),
  useSnippet: (id: string) => callCommand<null>('use_snippet', { id }),
};

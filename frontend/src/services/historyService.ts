// The query history and snippet commands the editor and the assistant use.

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

export const historyService = {
  addToHistory: (record: QueryHistoryRecord) => callCommand<null>('add_to_history', { ...record }),
  saveSnippet: (snippet: SnippetInput) =>
    callCommand<null>('save_snippet', { id: snippet.id, title: snippet.title, description: snippet.description, query: snippet.query, tags: snippet.tags ?? [] }),
};

// The query history commands the editor uses.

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

export const historyService = {
  addToHistory: (record: QueryHistoryRecord) => callCommand<null>('add_to_history', { ...record }),
};

// The query log of a result view: entries of what ran, with outcome and timing, their type
// from the statement's first word, and the badge each type wears.

import { useCallback, useEffect, useRef, useState } from 'react';
import { createId } from '../../lib/ids';

export type OperationType = 'read' | 'insert' | 'update' | 'delete' | 'ddl' | 'admin' | 'unknown';

export interface QueryLogEntry {
  id: string;
  timestamp: Date;
  query: string;
  duration?: number;
  rowCount?: number;
  rowsAffected?: number;
  success: boolean;
  error?: string;
  operationType: OperationType;
}

export type NewQueryLogEntry = Omit<QueryLogEntry, 'id' | 'timestamp' | 'operationType'> & { operationType?: OperationType };

const firstWord = (query: string): string => query.trim().toUpperCase().match(/^[A-Z]+/)?.[0] ?? '';

export function operationTypeOf(query: string): OperationType {
  const word = firstWord(query);
  if (['SELECT', 'EXPLAIN', 'SHOW', 'WITH'].includes(word)) return 'read';
  if (word === 'INSERT') return 'insert';
  if (word === 'UPDATE') return 'update';
  if (word === 'DELETE' || word === 'TRUNCATE') return 'delete';
  if (['CREATE', 'ALTER', 'DROP'].includes(word)) return 'ddl';
  if (['GRANT', 'REVOKE', 'SET', 'BEGIN', 'COMMIT', 'ROLLBACK'].includes(word)) return 'admin';
  return 'unknown';
}

export function operationLabel(entry: Pick<QueryLogEntry, 'query' | 'operationType'>): string {
  const word = firstWord(entry.query);
  switch (entry.operationType) {
    case 'read':
      return word === 'EXPLAIN' ? 'EXPLAIN' : 'SELECT';
    case 'insert':
      return 'INSERT';
    case 'update':
      return 'UPDATE';
    case 'delete':
      return word === 'TRUNCATE' ? 'TRUNCATE' : 'DELETE';
    case 'ddl':
      return ['CREATE', 'ALTER', 'DROP'].includes(word) ? word : 'DDL';
    case 'admin':
      return 'ADMIN';
    default:
      return 'SQL';
  }
}

export interface LogCounts {
  mutations: number;
  errors: number;
}

export function logCounts(entries: readonly QueryLogEntry[]): LogCounts {
  let mutations = 0;
  let errors = 0;
  for (const e of entries) {
    if (e.operationType !== 'read' && e.operationType !== 'unknown') mutations++;
    if (!e.success) errors++;
  }
  return { mutations, errors };
}

export interface QueryLogOptions {
  initiallyVisible?: boolean;
  scrollDelay?: number;
}

export function useQueryLog({ initiallyVisible = true, scrollDelay = 50 }: QueryLogOptions = {}) {
  const [queryLog, setQueryLog] = useState<QueryLogEntry[]>([]);
  const [showQueryLog, setShowQueryLog] = useState(initiallyVisible);
  const queryLogRef = useRef<HTMLDivElement | null>(null);
  const scrollTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (scrollTimer.current) clearTimeout(scrollTimer.current);
    },
    [],
  );

  const addToQueryLog = useCallback(
    (entry: NewQueryLogEntry) => {
      const stamped: QueryLogEntry = {
        ...entry,
        id: createId('log'),
        timestamp: new Date(),
        operationType: entry.operationType ?? operationTypeOf(entry.query),
      };
      setQueryLog((log) => [...log, stamped]);
      // Entries of one save arrive together: one scroll after the last of them.
      if (scrollTimer.current) clearTimeout(scrollTimer.current);
      scrollTimer.current = setTimeout(() => {
        scrollTimer.current = null;
        const el = queryLogRef.current;
        if (el) el.scrollTo?.({ top: el.scrollHeight, behavior: 'smooth' });
      }, scrollDelay);
    },
    [scrollDelay],
  );

  const clearQueryLog = useCallback(() => setQueryLog([]), []);
  const toggleQueryLog = useCallback(() => setShowQueryLog((v) => !v), []);

  return { queryLog, showQueryLog, queryLogRef, addToQueryLog, clearQueryLog, toggleQueryLog, setShowQueryLog };
}

export type QueryLog = ReturnType<typeof useQueryLog>;

// The query log of a result view: entries of what ran, with outcome and timing, their type
// from the statement's first word, and the badge each type wears.

import { useCallback, useEffect, useRef, useState } from 'react';
import { createId } from '../../lib/ids';

export type OperationType = 'read' | 'insert' | 'update' | 'delete' | 'ddl' | 'admin' | 'unknown';

/** The language a logged statement is written in: SQL's words mean nothing to the others. */
export type LogEngine = 'sql' | 'mongodb' | 'redis';

export function logEngineOf(driver: string | null | undefined): LogEngine {
  return driver === 'mongodb' ? 'mongodb' : driver === 'redis' ? 'redis' : 'sql';
}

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
  /** Absent: SQL. */
  engine?: LogEngine;
}

export type NewQueryLogEntry = Omit<QueryLogEntry, 'id' | 'timestamp' | 'operationType'> & { operationType?: OperationType };

const firstWord = (query: string): string => query.trim().toUpperCase().match(/^[A-Z]+/)?.[0] ?? '';

// A shell statement's method: db.c.find(...), db.getCollection("c").insertOne(...), db.dropDatabase().
function mongoMethod(query: string): string {
  const text = query.trim();
  const onCollection = /^db\s*(?:\.\s*getCollection\s*\(\s*(?:"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*')\s*\)|\.\s*[\p{L}\p{N}_$]+|\[\s*(?:"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*')\s*\])\s*\.\s*([A-Za-z]+)\s*\(/u.exec(text);
  if (onCollection) return onCollection[1];
  return /^db\s*\.\s*([A-Za-z]+)\s*\(/.exec(text)?.[1] ?? '';
}

const MONGO_TYPES: Record<string, OperationType> = {
  find: 'read', findOne: 'read', aggregate: 'read', count: 'read', countDocuments: 'read', estimatedDocumentCount: 'read',
  distinct: 'read', getIndexes: 'read', stats: 'read', getCollectionNames: 'read', listCollections: 'read',
  insertOne: 'insert', insertMany: 'insert', insert: 'insert',
  updateOne: 'update', updateMany: 'update', replaceOne: 'update', findOneAndUpdate: 'update', findOneAndReplace: 'update', update: 'update',
  deleteOne: 'delete', deleteMany: 'delete', findOneAndDelete: 'delete', remove: 'delete',
  createCollection: 'ddl', drop: 'ddl', dropDatabase: 'ddl', renameCollection: 'ddl', createIndex: 'ddl', dropIndex: 'ddl', dropIndexes: 'ddl',
  runCommand: 'admin', adminCommand: 'admin',
};

const REDIS_READS = new Set(['GET', 'MGET', 'GETRANGE', 'STRLEN', 'EXISTS', 'TYPE', 'TTL', 'PTTL', 'KEYS', 'SCAN', 'DBSIZE', 'INFO', 'HGET', 'HMGET', 'HGETALL', 'HKEYS', 'HVALS', 'HLEN', 'HSCAN', 'HRANDFIELD', 'LRANGE', 'LLEN', 'LINDEX', 'SMEMBERS', 'SCARD', 'SISMEMBER', 'SSCAN', 'SRANDMEMBER', 'ZRANGE', 'ZCARD', 'ZSCORE', 'ZSCAN', 'XRANGE', 'XREVRANGE', 'XLEN', 'SLOWLOG', 'MEMORY', 'OBJECT']);
const REDIS_WRITES = new Set(['SET', 'SETEX', 'PSETEX', 'SETNX', 'MSET', 'APPEND', 'INCR', 'INCRBY', 'DECR', 'DECRBY', 'HSET', 'HMSET', 'HSETNX', 'HDEL', 'LPUSH', 'RPUSH', 'LPOP', 'RPOP', 'LSET', 'LREM', 'SADD', 'SREM', 'ZADD', 'ZREM', 'XADD', 'EXPIRE', 'PEXPIRE', 'PERSIST', 'RENAME']);
const REDIS_REMOVALS = new Set(['DEL', 'UNLINK', 'FLUSHDB', 'FLUSHALL']);

function redisTypeOf(word: string): OperationType {
  if (REDIS_READS.has(word)) return 'read';
  if (REDIS_WRITES.has(word)) return 'update';
  if (REDIS_REMOVALS.has(word)) return 'delete';
  return 'unknown';
}

export function operationTypeOf(query: string, engine: LogEngine = 'sql'): OperationType {
  if (engine === 'mongodb') return MONGO_TYPES[mongoMethod(query)] ?? 'unknown';
  const word = firstWord(query);
  if (engine === 'redis') return redisTypeOf(word);
  if (['SELECT', 'EXPLAIN', 'SHOW', 'WITH'].includes(word)) return 'read';
  if (word === 'INSERT') return 'insert';
  if (word === 'UPDATE') return 'update';
  if (word === 'DELETE' || word === 'TRUNCATE') return 'delete';
  if (['CREATE', 'ALTER', 'DROP'].includes(word)) return 'ddl';
  if (['GRANT', 'REVOKE', 'SET', 'BEGIN', 'COMMIT', 'ROLLBACK'].includes(word)) return 'admin';
  return 'unknown';
}

/**
 * The badge: SQL's statement words for SQL; for the shell the method as written and for Redis
 * the command, which are what those languages call a statement ("MQL" or "Redis" when there
 * is none to read).
 */
export function operationLabel(entry: Pick<QueryLogEntry, 'query' | 'operationType' | 'engine'>): string {
  if (entry.engine === 'mongodb') return mongoMethod(entry.query) || 'MQL';
  if (entry.engine === 'redis') return firstWord(entry.query) || 'Redis';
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
        operationType: entry.operationType ?? operationTypeOf(entry.query, entry.engine),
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

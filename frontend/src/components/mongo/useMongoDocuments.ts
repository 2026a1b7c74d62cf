// The document browser's data: keyset pages (cursors[p] is where page p starts), the count for
// the filter in force (exact, or "~" from the estimate), and the writes' ids. A reply to a
// request that a later one superseded is dropped, so a slow page or count never lands over a
// newer one.
//
// A page arrives in pieces (services/mongoPageStream.ts): it shows with the reply's first rows
// and grows as the others come; a newer request, or closing the browser, stops the rest.

import { useCallback, useEffect, useRef, useState } from 'react';
import { queryService } from '../../services/queryService';
import { notifyError } from '../../stores/notificationStore';
import { toError } from '../../lib/errors';
import type { QueryResult, Row } from '../../types';
import { streamTableQueryCursor, type PageStream } from '../../services/mongoPageStream';
import { pagingDefaults } from './bsonText';
import { countQuery, estimatedCountQuery } from './mongoText';
import { canGoNext } from './documentModel';
import { rowsWithoutAbsentFields } from './fieldPresence';

/** The first page of the collection as the tab keeps it, so a reopened tab shows it at once. */
export interface StoredPage {
  result: QueryResult;
  ids?: string[];
  /** Where the second page starts. */
  nextCursor?: string | null;
  /** Tells one loaded page from another (the same page loaded again included). */
  key?: number;
}

/** How many rows the page holds once all of it is in (`ids` names every one from the start). */
export const pageRowCount = (page: StoredPage | null): number | null => (page ? (page.ids?.length ?? page.result.rows.length) : null);

let pageKeys = 0;

export function useMongoDocuments(opts: {
  connectionId: string;
  database: string;
  collection: string;
  initialData?: StoredPage | null;
  onDataPersist?: (page: StoredPage) => void;
}) {
  const { connectionId, database, collection } = opts;
  const [filter, setFilter] = useState('{}');
  const [sortJson, setSortJson] = useState<string | null>(null);
  const [page, setPage] = useState(0);
  const [pageSize, setPageSizeState] = useState<number>(pagingDefaults.DEFAULT_PAGE_SIZE);
  // A stored page's key was given in an earlier run of the page and may equal one given now.
  const [data, setData] = useState<StoredPage | null>(() => (opts.initialData ? { ...opts.initialData, key: ++pageKeys } : null));
  const [isLoading, setIsLoading] = useState(false);
  const [docCount, setDocCount] = useState<number | null>(null);
  const [isEstimatedCount, setIsEstimatedCount] = useState(false);
  const cursors = useRef<(string | null)[]>(opts.initialData?.nextCursor !== undefined ? [null, opts.initialData.nextCursor] : [null]);
  const pageSeq = useRef(0);
  const countSeq = useRef(0);
  const persist = useRef(opts.onDataPersist);
  persist.current = opts.onDataPersist;

  // The page still arriving, and how to settle its loadData when it is stopped.
  const arriving = useRef<{ stream: PageStream; settle: () => void } | null>(null);
  const stopArriving = () => {
    const current = arriving.current;
    arriving.current = null;
    if (!current) return;
    current.stream.cancel();
    current.settle();
  };
  useEffect(() => stopArriving, []);

  const loadData = useCallback(
    (p: number, f: string, size: number, sort: string | null) =>
      new Promise<void>((settle) => {
        stopArriving();
        const seq = ++pageSeq.current;
        setIsLoading(true);
        let stored: StoredPage | null = null;
        let rows: Row[] = [];
        let absent: string[][] | undefined;
        const stream = streamTableQueryCursor(
          connectionId,
          database,
          collection,
          { whereClause: f === '{}' ? null : f, sortJson: sort, limit: size, cursorAfter: p === 0 ? null : (cursors.current[p] ?? null) },
          {
            onHead(reply) {
              if (seq !== pageSeq.current) return;
              cursors.current[p + 1] = reply.nextCursor;
              absent = reply.absent;
              rows = rowsWithoutAbsentFields(reply.result.rows, absent, 0);
              stored = { result: { ...reply.result, rows }, ids: reply.ids, nextCursor: reply.nextCursor, key: ++pageKeys };
              setData(stored);
              setPage(p);
              setIsLoading(false);
            },
            onRows(more) {
              if (seq !== pageSeq.current || !stored) return;
              rows = rows.concat(rowsWithoutAbsentFields(more, absent, rows.length));
              stored = { ...stored, result: { ...stored.result, rows } };
              setData(stored);
            },
            onEnd(error) {
              if (seq !== pageSeq.current) return;
              arriving.current = null;
              if (error) notifyError('Failed to load documents', error);
              // Only the unfiltered first page is kept with the tab, and only whole: a reopened
              // tab starts there, with no filter or sort of its own.
              else if (stored && p === 0 && f === '{}' && sort === null && size === pagingDefaults.DEFAULT_PAGE_SIZE) persist.current?.(stored);
              settle();
            },
          },
        );
        arriving.current = { stream, settle };
        stream.head.catch((error: unknown) => {
          if (seq !== pageSeq.current) return;
          arriving.current = null;
          notifyError('Failed to load documents', toError(error));
          setIsLoading(false);
          settle();
        });
      }),
    [connectionId, database, collection],
  );

  const loadCount = useCallback(
    async (f: string) => {
      const seq = ++countSeq.current;
      const exact = countQuery(collection, f);
      const first = f === '{}' ? estimatedCountQuery(collection) : exact;
      const run = async (text: string) => {
        const result = await queryService.executeBeside(connectionId, text, false, database);
        const cell = result.rows[0] ? Object.values(result.rows[0])[0] : undefined;
        return typeof cell === 'number' ? cell : typeof cell === 'bigint' ? Number(cell) : null;
      };
      try {
        const n = await run(first);
        if (seq !== countSeq.current) return;
        setDocCount(n);
        setIsEstimatedCount(f === '{}');
      } catch {
        try {
          const n = await run(exact);
          if (seq !== countSeq.current) return;
          setDocCount(n);
          setIsEstimatedCount(false);
        } catch {
          /* the count stays as it was */
        }
      }
    },
    [connectionId, database, collection],
  );

  const mounted = useRef(false);
  useEffect(() => {
    if (mounted.current) return;
    mounted.current = true;
    // The count waits for the first page: both scan the same collection on the same server,
    // and the page is what the user is waiting for.
    if (opts.initialData) void loadCount('{}');
    else void loadData(0, '{}', pagingDefaults.DEFAULT_PAGE_SIZE, null).finally(() => void loadCount('{}'));
    // the first showing only
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const reset = () => {
    cursors.current = [null];
    setPage(0);
  };

  // A filter and a sort set in one action (Apply sets both) make one request that carries
  // both; the texts in force are kept here too, so no later call reads an older one.
  const current = useRef({ filter: '{}', sort: null as string | null });
  const wanted = useRef<{ filter: string; sort: string | null } | null>(null);
  const request = (change: { filter?: string; sort?: string | null }) => {
    const first = wanted.current === null;
    wanted.current = { ...(wanted.current ?? current.current), ...change };
    if (!first) return;
    queueMicrotask(() => {
      const next = wanted.current!;
      wanted.current = null;
      const filterChanged = next.filter !== current.current.filter;
      current.current = next;
      setFilter(next.filter);
      setSortJson(next.sort);
      reset();
      if (filterChanged) setDocCount(null);
      void loadData(0, next.filter, pageSize, next.sort);
      if (filterChanged) void loadCount(next.filter);
    });
  };
  const applyFilter = (f: string) => request({ filter: f });

  const rows = pageRowCount(data);
  const nextAllowed = canGoNext({ rows, page, pageSize, count: docCount, estimated: isEstimatedCount });

  return {
    filter,
    sortJson,
    page,
    pageSize,
    data,
    rowCount: rows ?? 0,
    isLoading,
    docCount,
    isEstimatedCount,
    nextAllowed,
    applyFilter,
    clearFilter: () => applyFilter('{}'),
    applySort: (sort: string | null) => request({ sort }),
    refresh: () => {
      void loadData(page, filter, pageSize, sortJson);
      void loadCount(filter);
    },
    previousPage: () => {
      if (page > 0) void loadData(page - 1, filter, pageSize, sortJson);
    },
    nextPage: () => {
      if (nextAllowed) void loadData(page + 1, filter, pageSize, sortJson);
    },
    setPageSize: (size: number) => {
      setPageSizeState(size);
      reset();
      void loadData(0, filter, size, sortJson);
    },
  };
}

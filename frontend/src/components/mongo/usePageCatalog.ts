// The browser's field catalog, kept off the frames that show a page: the rows are taken in a
// few at a time in tasks of their own, after the page has been drawn, each task stopping once
// it has used its slice. A page of large documents costs a parse of every nested text, which
// in one pass over the page would hold up the frame for as long.

import { useEffect, useRef, useState } from 'react';
import type { QueryResult } from '../../types';
import { addRowToPageCatalog, emptyCatalog, pageCatalogResult, startPageCatalog, type FieldCatalog, type PageCatalog } from './fieldCatalog';

const SLICE_MS = 6;

interface Progress {
  collection: string;
  pageKey: unknown;
  page: PageCatalog | null;
}

/** The catalog of the pages shown so far in `collection`; `pageKey` tells a newly loaded page. */
export function usePageCatalog(collection: string, pageKey: unknown, result: QueryResult | null): FieldCatalog {
  const [catalog, setCatalog] = useState<{ collection: string; catalog: FieldCatalog }>(() => ({ collection, catalog: emptyCatalog() }));
  const progress = useRef<Progress>({ collection, pageKey: undefined, page: null });

  useEffect(() => {
    let p = progress.current;
    if (p.collection !== collection) p = progress.current = { collection, pageKey: undefined, page: null };
    if (!result) return;
    if (p.pageKey !== pageKey || !p.page) {
      const base = p.page ? pageCatalogResult(p.page) : emptyCatalog();
      p.page = startPageCatalog(base, result.columns);
      p.pageKey = pageKey;
    }
    const page = p.page;
    const rows = result.rows as Record<string, unknown>[];
    if (page.seen >= rows.length) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const step = () => {
      const until = performance.now() + SLICE_MS;
      do addRowToPageCatalog(page, rows[page.seen]);
      while (page.seen < rows.length && performance.now() < until);
      setCatalog({ collection, catalog: pageCatalogResult(page) });
      if (page.seen < rows.length) timer = setTimeout(step, 0);
    };
    timer = setTimeout(step, 0);
    return () => clearTimeout(timer);
  }, [collection, pageKey, result]);

  return catalog.collection === collection ? catalog.catalog : emptyCatalog();
}

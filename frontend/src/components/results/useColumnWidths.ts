// The grid's layout state: the container's width (re-read at most once per animation
// frame), manual widths by column name, dragging a header handle, and fitting to content.

import { useCallback, useLayoutEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { getUiZoom } from '../../stores/settingsStore';
import { AUTO_FIT_FONT, ESTIMATE_ROWS, autoFitWidth, estimateColumnWidth, layoutColumns, resizedWidth, textWidth, type WidthColumn } from './gridWidths';

/**
 * The container's width, and whether it has been read yet. The first read comes before the
 * first paint, in a layout effect: a grid that draws its rows only once it is read lays them
 * out once, at their fitted widths, instead of at the fallback and then again. Given the width
 * its host expects (`initial`), it starts from that and only follows the resize observer, so
 * the first render already draws rows and nothing makes the page lay out in the middle of it.
 */
export function useContainerWidth(ref: RefObject<HTMLElement | null>, fallback = 1000, initial?: number): { width: number; read: boolean } {
  const [state, setState] = useState(() => (initial !== undefined && initial > 0 ? { width: initial, read: true } : { width: fallback, read: false }));
  const readAtMount = useRef(!state.read);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    let frame = 0;
    const read = () => {
      frame = 0;
      const w = el.clientWidth;
      setState((s) => (s.read && (w <= 0 || w === s.width) ? s : { width: w > 0 ? w : s.width, read: true }));
    };
    if (readAtMount.current) read();
    readAtMount.current = true;
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      if (!frame) frame = requestAnimationFrame(read);
    });
    observer.observe(el);
    return () => {
      observer.disconnect();
      if (frame) cancelAnimationFrame(frame);
    };
  }, [ref]);
  return state;
}

export interface ColumnWidthsInput {
  columns: readonly WidthColumn[];
  rows: readonly Record<string, unknown>[];
  containerWidth: number;
  showCheckbox: boolean;
  showRowNumbers: boolean;
}

export function useColumnWidths({ columns, rows, containerWidth, showCheckbox, showRowNumbers }: ColumnWidthsInput) {
  const [manual, setManual] = useState<Record<string, number>>({});
  const [resizing, setResizing] = useState<string | null>(null);
  const canvas = useRef<HTMLCanvasElement | null>(null);
  const rowsRef = useRef(rows);
  rowsRef.current = rows;
  // Estimates read the first five rows only: a streamed result growing does not redo them.
  const head = rows.slice(0, ESTIMATE_ROWS);
  const estimates = useMemo(() => {
    const out: Record<string, number> = {};
    for (const c of columns) out[c.name] = estimateColumnWidth(c, head);
    return out;
    // The same number of inputs on every render (React compares them place by place): a place
    // per estimated row, empty where the result has fewer rows.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [columns, head.length, ...Array.from({ length: ESTIMATE_ROWS }, (_, i) => head[i])]);
  const layout = useMemo(
    () => layoutColumns({ columns, estimates, manual, containerWidth, showCheckbox, showRowNumbers }),
    [columns, estimates, manual, containerWidth, showCheckbox, showRowNumbers],
  );

  const startResize = useCallback(
    (column: string, clientX: number) => {
      const startWidth = layout.widths[column] ?? 150;
      const zoom = getUiZoom();
      let frame = 0;
      let pending = startWidth;
      setResizing(column);
      const previousCursor = document.body.style.cursor;
      const previousSelect = document.body.style.userSelect;
      document.body.style.cursor = 'col-resize';
      document.body.style.userSelect = 'none';
      const move = (e: PointerEvent | MouseEvent) => {
        pending = resizedWidth(startWidth, e.clientX - clientX, zoom);
        if (!frame)
          frame = requestAnimationFrame(() => {
            frame = 0;
            setManual((m) => (m[column] === pending ? m : { ...m, [column]: pending }));
          });
      };
      const up = () => {
        if (frame) cancelAnimationFrame(frame);
        frame = 0;
        setManual((m) => ({ ...m, [column]: pending }));
        setResizing(null);
        document.body.style.cursor = previousCursor;
        document.body.style.userSelect = previousSelect;
        window.removeEventListener('pointermove', move);
        window.removeEventListener('pointerup', up);
      };
      window.addEventListener('pointermove', move);
      window.addEventListener('pointerup', up);
    },
    [layout.widths],
  );

  const autoFit = useCallback(
    (column: WidthColumn) => {
      if (!canvas.current) canvas.current = document.createElement('canvas');
      const ctx = canvas.current.getContext?.('2d') ?? null;
      if (ctx) ctx.font = AUTO_FIT_FONT;
      const measure = (text: string) => (ctx ? ctx.measureText(text).width : textWidth(text, 12, true));
      setManual((m) => ({ ...m, [column.name]: autoFitWidth(column, rowsRef.current, measure) }));
    },
    [],
  );

  return { widths: layout.widths, tableWidth: layout.tableWidth, resizing, startResize, autoFit };
}

// The document browser's pure rules: which page may follow, how a row is named for a write,
// how an edited text is prepared, and the grid's column widths and cell texts.

import type { Row } from '../../types';
import { parseJsonLossless } from '../../lib/losslessJson';
import { gridMetrics, isObjectIdText, jsonText, viewLimits } from './bsonText';

/** Next is refused without data, after a short page, or when an exact count is reached. */
export function canGoNext(opts: { rows: number | null; page: number; pageSize: number; count: number | null; estimated: boolean }): boolean {
  if (opts.rows === null) return false;
  if (opts.rows < opts.pageSize) return false;
  if (opts.count !== null && !opts.estimated && (opts.page + 1) * opts.pageSize >= opts.count) return false;
  return true;
}

/**
 * The idJson of a row when the page carries no stored ids (a page kept from before): a 24-digit
 * hex string as an ObjectId, other strings as strings, anything else as its JSON.
 */
export function fallbackIdJson(id: unknown): string {
  if (typeof id === 'string') return isObjectIdText(id) ? JSON.stringify({ $oid: id }) : JSON.stringify(id);
  return jsonText(id);
}

/** Cuts the top-level "_id" member out of a JSON object text, leaving every other byte alone. */
export function removeIdMember(text: string): string {
  let i = text.indexOf('{');
  if (i < 0) return text;
  i++;
  const ws = () => {
    while (i < text.length && /\s/.test(text[i])) i++;
  };
  const skipString = () => {
    i++;
    while (i < text.length && text[i] !== '"') i += text[i] === '\\' ? 2 : 1;
    i++;
  };
  const skipValue = () => {
    let depth = 0;
    while (i < text.length) {
      const c = text[i];
      if (c === '"') {
        skipString();
        continue;
      }
      if (c === '{' || c === '[') depth++;
      else if (c === '}' || c === ']') {
        if (depth === 0) return;
        depth--;
      } else if (c === ',' && depth === 0) return;
      i++;
    }
  };
  let prevValueEnd = -1;
  for (;;) {
    ws();
    if (text[i] !== '"') return text;
    const keyStart = i;
    skipString();
    const key = JSON.parse(text.slice(keyStart, i)) as string;
    ws();
    i++; // the colon
    ws();
    skipValue();
    let valueEnd = i;
    while (valueEnd > 0 && /\s/.test(text[valueEnd - 1])) valueEnd--;
    ws();
    const hasNext = text[i] === ',';
    if (key === '_id') {
      if (hasNext) {
        i++;
        ws();
        return text.slice(0, keyStart) + text.slice(i);
      }
      return prevValueEnd >= 0 ? text.slice(0, prevValueEnd) + text.slice(valueEnd) : text.slice(0, keyStart) + text.slice(valueEnd).trimStart();
    }
    if (!hasNext) return text;
    prevValueEnd = valueEnd;
    i++;
  }
}

/** Top-level strings holding object or array JSON are shown as those values (the page's own rows). */
export function restoreStringFields(row: Row): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  // Defined, not assigned: a field named "__proto__" is a field, not the copy's prototype.
  const put = (k: string, value: unknown) => Object.defineProperty(out, k, { value, writable: true, enumerable: true, configurable: true });
  for (const [k, v] of Object.entries(row)) {
    if (typeof v === 'string' && (v.startsWith('{') || v.startsWith('['))) {
      try {
        put(k, parseJsonLossless(v));
        continue;
      } catch {
        /* kept as text */
      }
    }
    put(k, v);
  }
  return out;
}

/** Widths by column name, without a prototype, so that any field name is a column of its own. */
export const columnTable = (): Record<string, number> => Object.create(null) as Record<string, number>;

const clampWidth = (w: number) => Math.min(gridMetrics.MAX_COLUMN_WIDTH, Math.max(gridMetrics.MIN_COLUMN_WIDTH, w));

function valueTextForWidth(v: unknown): string {
  return typeof v === 'string' ? v : jsonText(v);
}

export function initialColumnWidth(name: string, typeLabel: string | undefined, values: unknown[]): number {
  const header = name.length * 6.6 + 46;
  const type = typeLabel && !['unknown', 'mixed', 'null'].includes(typeLabel) ? typeLabel.length * 4.95 + 32 : 0;
  const texts = values.filter((v) => v !== null && v !== undefined).slice(0, 5).map(valueTextForWidth);
  const longest = texts.reduce((m, t) => Math.max(m, Math.min(t.length, 40)), 0);
  const value = texts.length ? longest * 7.2 + 16 : 0;
  return clampWidth(Math.ceil(Math.max(header, type, value)));
}

/** Widths that fill the panel: resized columns keep theirs, the others share what is left. */
export function fitColumnWidths(
  initial: Record<string, number>,
  resized: Record<string, number>,
  panelWidth: number,
  showRowNumbers = true,
): Record<string, number> {
  const space = panelWidth - (showRowNumbers ? gridMetrics.ROW_NUM_WIDTH : 0) - 20;
  // Own members only: a column may be named "constructor" or "__proto__".
  const wasResized = (k: string) => Object.hasOwn(resized, k);
  const resizedTotal = Object.entries(resized).reduce((s, [k, w]) => (Object.hasOwn(initial, k) ? s + w : s), 0);
  const others = Object.keys(initial).filter((k) => !wasResized(k));
  const othersTotal = others.reduce((s, k) => s + initial[k], 0);
  const factor = othersTotal > 0 ? (space - resizedTotal) / othersTotal : 1;
  const out = columnTable();
  for (const k of Object.keys(initial)) {
    if (wasResized(k)) out[k] = resized[k];
    else {
      const w = Math.floor(initial[k] * factor);
      out[k] = factor < 1 ? Math.max(gridMetrics.MIN_COLUMN_WIDTH, w) : w;
    }
  }
  return out;
}

/** A drag of `dx` screen pixels under interface zoom `zoom`. */
export function resizedWidth(start: number, dx: number, zoom: number): number {
  return clampWidth(start + dx / (zoom || 1));
}

export function cellTooltip(v: unknown): string {
  if (v === null || v === undefined) return 'null';
  if (typeof v === 'string') return v;
  const compact = jsonText(v);
  return compact.length > viewLimits.CELL_PRETTY_THRESHOLD ? jsonText(v, 2) : compact;
}

/** One-line JSON of an object cell, cut to 47 characters and "…" past 50. */
export function objectCellText(v: unknown): string {
  const text = jsonText(v);
  return text.length > viewLimits.CELL_ONE_LINE ? `${text.slice(0, 47)}…` : text;
}

let measureContext: CanvasRenderingContext2D | null | undefined;
/** Width of a text in the grid's 12 px monospace font (7.2 px a character where nothing measures). */
export function monospaceTextWidth(text: string): number {
  if (measureContext === undefined) {
    try {
      measureContext = document.createElement('canvas').getContext('2d');
      if (measureContext) measureContext.font = '12px monospace';
    } catch {
      measureContext = null;
    }
  }
  return measureContext ? measureContext.measureText(text).width : text.length * 7.2;
}

/** The width that fits a column: its header and type, or its widest value among the first 50 rows. */
export function fitColumnWidth(name: string, typeLabel: string | undefined, values: unknown[], measure = monospaceTextWidth): number {
  const header = name.length * 6.6 + 46;
  const type = typeLabel && !['unknown', 'mixed', 'null'].includes(typeLabel) ? typeLabel.length * 4.95 + 32 : 0;
  const widest = values
    .slice(0, 50)
    .filter((v) => v !== null && v !== undefined)
    .reduce<number>((m, v) => Math.max(m, measure(valueTextForWidth(v).slice(0, 100))), 0);
  return clampWidth(Math.ceil(Math.max(header, type, widest + 24)));
}

// Column widths of the result grid: an estimate from the name, type and first values, the
// share of the container each column gets, and the fitted width measured from the values.
// Pure functions; the grid applies them once per animation frame.

import { stringifyJsonLossless } from '../../lib/losslessJson';

export const MIN_COLUMN_WIDTH = 80;
export const MAX_COLUMN_WIDTH = 800;
export const DEFAULT_COLUMN_WIDTH = 150;
export const ROW_NUMBER_WIDTH = 48;
export const CHECKBOX_WIDTH = 40;

/** The custom property on the grid's table that holds the width of the column at this position. */
export const columnWidthVar = (index: number): string => `--zt-col-${index}`;
export const ESTIMATE_ROWS = 5;
export const AUTO_FIT_ROWS = 50;
export const AUTO_FIT_CHARS = 100;
export const AUTO_FIT_FONT = '12px "JetBrains Mono", "SF Mono", "Fira Code", monospace';

const WIDE_CHARS = /[A-Z_WMmw]/g;

export const clampWidth = (width: number): number => Math.min(MAX_COLUMN_WIDTH, Math.max(MIN_COLUMN_WIDTH, width));

/** Approximate drawn width of a text at a font size, wide letters counted a little wider. */
export function textWidth(text: string, size: number, monospace = false): number {
  const c = size * (monospace ? 0.6 : 0.55);
  const wide = text.match(WIDE_CHARS)?.length ?? 0;
  return text.length * c + wide * c * 0.15;
}

/** The text a value is measured by: objects as compact JSON. */
export function valueText(value: unknown): string {
  return typeof value === 'object' && value !== null ? stringifyJsonLossless(value) : String(value);
}

export interface WidthColumn {
  name: string;
  dataType?: string;
  isPrimaryKey?: boolean;
}

function headerWidth(column: WidthColumn): number {
  const header = textWidth(column.name, 12) + 16 + (column.isPrimaryKey ? 16 : 0) + 20;
  const type = textWidth(column.dataType ?? '', 10) + 16;
  return Math.max(header, type);
}

export function estimateColumnWidth(column: WidthColumn, rows: readonly Record<string, unknown>[]): number {
  let longest = -1;
  for (const row of rows.slice(0, ESTIMATE_ROWS)) {
    const v = row[column.name];
    if (v === null || v === undefined) continue;
    longest = Math.max(longest, valueText(v).length);
  }
  const value = longest < 0 ? 0 : textWidth('x'.repeat(Math.min(longest, 40)), 12, true) + 16;
  return clampWidth(Math.ceil(Math.max(headerWidth(column), value)));
}

export interface LayoutInput {
  columns: readonly WidthColumn[];
  estimates: Record<string, number>;
  manual: Record<string, number>;
  containerWidth: number;
  showCheckbox: boolean;
  showRowNumbers: boolean;
}

export interface Layout {
  widths: Record<string, number>;
  tableWidth: number;
}

export function layoutColumns({ columns, estimates, manual, containerWidth, showCheckbox, showRowNumbers }: LayoutInput): Layout {
  const extra = (showCheckbox ? CHECKBOX_WIDTH : 0) + (showRowNumbers ? ROW_NUMBER_WIDTH : 0);
  const available = containerWidth - extra - 20;
  const widths: Record<string, number> = {};
  if (available <= 0 || columns.length === 0) {
    for (const c of columns) widths[c.name] = manual[c.name] ?? estimates[c.name] ?? DEFAULT_COLUMN_WIDTH;
  } else {
    let manualSum = 0;
    let estimateSum = 0;
    for (const c of columns) {
      if (manual[c.name] !== undefined) manualSum += manual[c.name];
      else estimateSum += estimates[c.name] ?? DEFAULT_COLUMN_WIDTH;
    }
    const r = estimateSum > 0 ? (available - manualSum) / estimateSum : 1;
    for (const c of columns) {
      if (manual[c.name] !== undefined) {
        widths[c.name] = manual[c.name];
        continue;
      }
      const share = Math.floor((estimates[c.name] ?? DEFAULT_COLUMN_WIDTH) * r);
      widths[c.name] = r >= 1 ? share : Math.max(MIN_COLUMN_WIDTH, share);
    }
  }
  const sum = columns.reduce((total, c) => total + widths[c.name], 0) + extra;
  return { widths, tableWidth: Math.max(sum, containerWidth - 10, containerWidth) };
}

/** The width a dragged handle gives: pointer movement in page pixels, within 80..800. */
export function resizedWidth(startWidth: number, pointerDelta: number, zoom: number): number {
  return clampWidth(startWidth + pointerDelta / (zoom || 1));
}

/** Fitted width: the name-and-type estimate or the widest measured value + 20, within 80..800. */
export function autoFitWidth(column: WidthColumn, rows: readonly Record<string, unknown>[], measure: (text: string) => number): number {
  let widest = 0;
  for (const row of rows.slice(0, AUTO_FIT_ROWS)) {
    const v = row[column.name];
    if (v === null || v === undefined) continue;
    widest = Math.max(widest, measure(valueText(v).slice(0, AUTO_FIT_CHARS)));
  }
  return clampWidth(Math.max(estimateColumnWidth(column, []), Math.ceil(widest + 20)));
}

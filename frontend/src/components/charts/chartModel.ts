// What the chart view decides without drawing anything: chart cards, the first and next chart
// suggested from a result's column types, the series data (labels and numbers), the compact
// number format, the grid layout of the cards and the id-safe gradient ids.

import { stringifyJsonLossless } from '../../lib/losslessJson';
import type { Column, Row } from '../../types';

export type ChartType = 'number' | 'bar' | 'line' | 'area' | 'pie' | 'scatter';
export type LegendPosition = 'top' | 'bottom' | 'right' | 'hidden';
export type PaletteKey = 'vivid' | 'cool' | 'warm' | 'mono';

export const CHART_TYPES: { type: ChartType; label: string }[] = [
  { type: 'number', label: 'Number' },
  { type: 'bar', label: 'Bar' },
  { type: 'line', label: 'Line' },
  { type: 'area', label: 'Area' },
  { type: 'pie', label: 'Donut' },
  { type: 'scatter', label: 'Scatter' },
];
export const typeLabel = (type: ChartType) => CHART_TYPES.find((t) => t.type === type)!.label;

export const LEGEND_POSITIONS: { value: LegendPosition; label: string }[] = [
  { value: 'top', label: 'Top' },
  { value: 'bottom', label: 'Bottom' },
  { value: 'right', label: 'Right' },
  { value: 'hidden', label: 'Hidden' },
];

export interface DisplayOptions {
  showLegend: boolean;
  legendPosition: LegendPosition;
  showGrid: boolean;
  showDataLabels: boolean;
  xAxisLabel: string;
  yAxisLabel: string;
}

export interface ChartCard {
  id: string;
  type: ChartType;
  xKey: string;
  yKeys: string[];
  paletteKey: PaletteKey;
  display: DisplayOptions;
  title: string;
  subtitle: string;
  wide: boolean;
}

let cardCounter = 0;

/** "c-", a counter for the page's lifetime, "-", the time in base 36. */
export function newCardId(now = Date.now()): string {
  cardCounter += 1;
  return `c-${cardCounter}-${now.toString(36)}`;
}

export function newCard(init: Partial<ChartCard> = {}): ChartCard {
  return {
    id: newCardId(),
    type: 'bar',
    xKey: '',
    yKeys: [],
    paletteKey: 'vivid',
    display: { showLegend: true, legendPosition: 'bottom', showGrid: true, showDataLabels: false, xAxisLabel: '', yAxisLabel: '' },
    title: '',
    subtitle: '',
    wide: false,
    ...init,
  };
}

// ---- column classes ----

const NUMERIC = ['int', 'float', 'double', 'decimal', 'numeric', 'real', 'serial', 'money', 'bigint', 'smallint'];
const DATE = ['date', 'time', 'timestamp'];
const TEXT = ['char', 'text', 'varchar', 'name', 'uuid'];
const matchesAny = (dataType: string, words: string[]) => {
  const t = dataType.toLowerCase();
  return words.some((w) => t.includes(w));
};
export const isNumericColumn = (c: Column) => matchesAny(c.dataType, NUMERIC);
export const isDateColumn = (c: Column) => matchesAny(c.dataType, DATE);
export const isTextColumn = (c: Column) => matchesAny(c.dataType, TEXT);

export interface Suggestion {
  type: ChartType;
  xKey: string;
  yKeys: string[];
}

export function suggestFirstChart(columns: Column[], rows: Row[]): Suggestion {
  const numeric = columns.filter(isNumericColumn).map((c) => c.name);
  const dates = columns.filter(isDateColumn).map((c) => c.name);
  const texts = columns.filter(isTextColumn).map((c) => c.name);
  if (rows.length === 1 && numeric.length >= 1 && columns.length <= 3) return { type: 'number', xKey: numeric[0], yKeys: numeric };
  if (dates.length >= 1 && numeric.length >= 1) return { type: 'line', xKey: dates[0], yKeys: numeric.slice(0, 4) };
  if (texts.length >= 1 && numeric.length === 1 && rows.length <= 12) return { type: 'pie', xKey: texts[0], yKeys: [numeric[0]] };
  if (texts.length >= 1 && numeric.length >= 1) return { type: 'bar', xKey: texts[0], yKeys: numeric.slice(0, 4) };
  if (numeric.length >= 2) return { type: 'scatter', xKey: numeric[0], yKeys: [numeric[1]] };
  const first = columns[0]?.name ?? '';
  const after = columns.slice(1).filter(isNumericColumn).map((c) => c.name);
  return { type: 'bar', xKey: first, yKeys: after.length > 0 ? after : [columns[1]?.name ?? ''] };
}

export function suggestNextChart(firstType: ChartType | undefined, columns: Column[]): Suggestion {
  const numeric = columns.filter(isNumericColumn).map((c) => c.name);
  const texts = columns.filter(isTextColumn).map((c) => c.name);
  const type = firstType ?? 'bar';
  if (type === 'bar' && texts.length > 0 && numeric.length > 0) return { type: 'pie', xKey: texts[0], yKeys: [numeric[0]] };
  if ((type === 'line' || type === 'pie') && texts.length > 0 && numeric.length > 0) return { type: 'bar', xKey: texts[0], yKeys: numeric.slice(0, 2) };
  if (numeric.length >= 2) return { type: 'scatter', xKey: numeric[0], yKeys: [numeric[1]] };
  if (numeric.length >= 1) return { type: 'number', xKey: numeric[0], yKeys: numeric.slice(0, 3) };
  return { type: 'bar', xKey: '', yKeys: [] };
}

/** The card "Add chart" appends. */
export function nextCard(cards: ChartCard[], columns: Column[], rows: Row[]): ChartCard {
  const s = suggestNextChart(cards[0]?.type, columns);
  const firstNumeric = columns.find(isNumericColumn)?.name;
  const xKey = s.xKey || suggestFirstChart(columns, rows).xKey || columns[0]?.name || '';
  const yKeys = s.yKeys.length > 0 ? s.yKeys : firstNumeric ? [firstNumeric] : [];
  return newCard({ type: s.type, xKey, yKeys });
}

/** How the cards react to a new suggestion: a first card, or a first card without columns filled in. */
export function applySuggestion(cards: ChartCard[], suggestion: Suggestion): ChartCard[] {
  if (cards.length === 0) return [newCard({ type: suggestion.type, xKey: suggestion.xKey, yKeys: suggestion.yKeys })];
  const first = cards[0];
  if (!first.xKey && first.yKeys.length === 0) return [{ ...first, xKey: suggestion.xKey, yKeys: suggestion.yKeys }, ...cards.slice(1)];
  return cards;
}

// ---- rows ----

/**
 * The most rows a chart draws. Every row is an SVG shape of its own: a result at the run's cap
 * of 100,000 rows held the page for minutes before its first frame, and no chart of that many
 * bars or slices can be read. The first rows are drawn, in the result's order, and the footer
 * says how many of how many.
 */
export const CHART_ROW_LIMIT = 1_000;

export function drawnRows(rows: Row[]): Row[] {
  return rows.length > CHART_ROW_LIMIT ? rows.slice(0, CHART_ROW_LIMIT) : rows;
}

/** The footer's count: "6 rows", or "1,000 of 100,000 rows drawn" past the limit. */
export function rowCountText(count: number): string {
  if (count > CHART_ROW_LIMIT) return `${CHART_ROW_LIMIT.toLocaleString()} of ${count.toLocaleString()} rows drawn`;
  return `${count.toLocaleString()} row${count === 1 ? '' : 's'}`;
}

// ---- values ----

/** The x value as a label: "(null)", 22 characters and "…" past 24, JSON for objects, exact digits for bigint. */
export function labelOf(value: unknown): string {
  if (value === null || value === undefined) return '(null)';
  let text: string;
  if (typeof value === 'string') text = value;
  else if (typeof value === 'object') text = stringifyJsonLossless(value);
  else text = String(value);
  return cutToCharacters(text, 24, 22);
}

/**
 * The text itself when it has at most `limit` characters (code points), else its first `keep`
 * and "…". Counted in code points so that a cut never splits a character in two halves, which
 * the image export cannot encode. Reads no further than the cut, whatever the text's length.
 */
function cutToCharacters(text: string, limit: number, keep: number): string {
  if (text.length <= limit) return text;
  let units = 0;
  let keptUnits = 0;
  for (let count = 0; units < text.length; count++) {
    if (count === keep) keptUnits = units;
    if (count === limit) return `${text.slice(0, keptUnits)}…`;
    units += (text.codePointAt(units) ?? 0) > 0xffff ? 2 : 1;
  }
  return text;
}

/** A y value as a number: through Number(), which also takes bigint (unary plus would throw). */
export function numberOf(value: unknown): number {
  if (typeof value === 'number') return value;
  if (value === null || value === undefined) return 0;
  let n: number;
  try {
    n = Number(value);
  } catch {
    return 0;
  }
  return Number.isNaN(n) ? 0 : n;
}

export function compactNumber(value: unknown): string {
  let n: number;
  try {
    n = Number(value);
  } catch {
    n = NaN;
  }
  if (!Number.isFinite(n)) return value === undefined || value === null ? '' : String(value);
  const abs = Math.abs(n);
  if (abs >= 1e9) return `${(n / 1e9).toFixed(1)}B`;
  if (abs >= 1e6) return `${(n / 1e6).toFixed(1)}M`;
  if (abs >= 1e3) return `${(n / 1e3).toFixed(1)}K`;
  if (Number.isInteger(n)) return n.toLocaleString();
  return n.toFixed(2);
}

/** Series keys used inside the chart, so that a column name with dots or spaces is never read as a path. */
export const seriesKey = (index: number) => `s${index}`;
export const LABEL_KEY = '__label';

export type SeriesPoint = Record<string, string | number>;

/** One point per row, in row order: nothing is grouped. */
export function seriesData(card: Pick<ChartCard, 'xKey' | 'yKeys'>, rows: Row[]): SeriesPoint[] {
  return rows.map((row) => {
    const point: SeriesPoint = { [LABEL_KEY]: labelOf(row[card.xKey]) };
    card.yKeys.forEach((key, i) => (point[seriesKey(i)] = numberOf(row[key])));
    return point;
  });
}

/** The scatter's x is a number, not a label. */
export function scatterData(card: Pick<ChartCard, 'xKey' | 'yKeys'>, rows: Row[]): { x: number; y: number; label: string }[] {
  const y = card.yKeys[0] ?? '';
  return rows.map((row) => ({ x: numberOf(row[card.xKey]), y: numberOf(row[y]), label: labelOf(row[card.xKey]) }));
}

/** An SVG id for the area fill: every character outside [A-Za-z0-9-] written as "_" and its hex code. */
export function gradientId(cardId: string, column: string): string {
  const safe = [...column].map((ch) => (/[A-Za-z0-9-]/.test(ch) ? ch : `_${ch.codePointAt(0)!.toString(16)}`)).join('');
  return `area-${cardId}-${safe}`;
}

// ---- layout ----

export type GridLayout = 'single' | 'stacked' | 'grid' | 'scroll';

export function gridLayout(count: number): GridLayout {
  if (count <= 1) return 'single';
  if (count === 2) return 'stacked';
  if (count <= 4) return 'grid';
  return 'scroll';
}

/** Whether the card at `index` spans both columns of the grid. */
export function spansBoth(index: number, count: number, wide: boolean): boolean {
  const layout = gridLayout(count);
  if (layout === 'single' || layout === 'stacked') return false;
  if (wide) return true;
  return layout === 'scroll' && count % 2 === 1 && index === count - 1;
}

export function moveCard(cards: ChartCard[], fromId: string, toId: string): ChartCard[] {
  const from = cards.findIndex((c) => c.id === fromId);
  const to = cards.findIndex((c) => c.id === toId);
  if (from < 0 || to < 0 || from === to) return cards;
  const next = [...cards];
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}

// The texts of the assistant's cards: result cells, row counts, chart series and the folded tool steps.

import { stringifyJsonLossless } from '../../lib/losslessJson';

export const RESULT_PREVIEW_ROWS = 5;
/**
 * The y columns of a chart. The chart tool asks the model for several series "separated with
 * commas" and passes its text on unchanged, so a text is split at its commas, unless the text
 * itself names a column of the rows (a name that holds a comma). A list is taken as it is.
 */
export function chartSeries(yAxis: unknown, rows: Record<string, unknown>[]): string[] {
  if (Array.isArray(yAxis)) return yAxis as string[];
  if (typeof yAxis !== 'string' || yAxis === '') return [];
  if (!yAxis.includes(',') || rows.some((row) => Object.hasOwn(row, yAxis))) return [yAxis];
  return yAxis.split(',').map((name) => name.trim()).filter((name) => name !== '');
}

export const CHART_PALETTE = ['#6366f1', '#8b5cf6', '#a78bfa', '#c084fc', '#e879f9', '#f472b6', '#fb7185', '#f87171'];

const thousands = (n: number | bigint): string => n.toLocaleString();

export function formatResultCell(value: unknown): string {
  if (value === null || value === undefined) return 'NULL';
  if (typeof value === 'bigint') return thousands(value);
  if (typeof value === 'number') {
    if (Number.isInteger(value)) return thousands(value);
    return String(Number(value.toFixed(4)));
  }
  const text = cellTitle(value);
  return text.length > 60 ? `${text.slice(0, 57)}…` : text;
}

/** A cell's whole value as text: a JSON value (which may hold bigints) as its JSON text. */
export function cellTitle(value: unknown): string {
  if (value === null || value === undefined) return 'NULL';
  return typeof value === 'object' ? stringifyJsonLossless(value) : String(value);
}

/** A chart draws doubles: an integer beyond 2^53 is drawn at its nearest one. */
export function chartRows(rows: Record<string, unknown>[]): Record<string, unknown>[] {
  if (!rows.some((row) => Object.values(row).some((v) => typeof v === 'bigint'))) return rows;
  return rows.map((row) => Object.fromEntries(Object.entries(row).map(([k, v]) => [k, typeof v === 'bigint' ? Number(v) : v])));
}

export const rowsText = (n: number): string => `${thousands(n)} ${n === 1 ? 'row' : 'rows'}`;

export function resultFooter(shown: number, rowCount: number): string {
  return rowCount > shown ? `Showing ${thousands(shown)} of ${thousands(rowCount)} rows` : rowsText(rowCount);
}

export interface StepLike {
  status?: unknown;
}

const tools = (n: number) => (n === 1 ? 'tool' : 'tools');

/** The one line a settled run of tool steps folds into. */
export function foldedStepsText(steps: StepLike[]): string {
  const failed = steps.filter((s) => s.status === 'error').length;
  if (failed > 0) return `${steps.length} ${tools(steps.length)} (${failed} ${failed === 1 ? 'error' : 'errors'})`;
  const done = steps.filter((s) => s.status === 'done').length;
  return `${done} ${tools(done)} used`;
}

export const expandedStepsHeader = (steps: StepLike[]): string => `${steps.length} ${tools(steps.length)} used`;

/** A step's line: its message, and for a failed step the reason it did nothing. */
export function stepLine(step: { message?: unknown; tool?: unknown; status?: unknown; error?: unknown }): string {
  const message = (typeof step.message === 'string' && step.message) || (typeof step.tool === 'string' ? step.tool : '');
  return step.status === 'error' && typeof step.error === 'string' && step.error ? `${message}: ${step.error}` : message;
}

/** What an approved statement did, as its card ends: the affected rows, or the error. */
export function mutationOutcomeText(result: { status?: unknown; affectedRows?: unknown; executionTimeMs?: unknown; error?: unknown }): string {
  if (result.status === 'error') return `Failed: ${(typeof result.error === 'string' && result.error) || 'Execution failed'}`;
  const rows = typeof result.affectedRows === 'number' || typeof result.affectedRows === 'bigint' ? result.affectedRows : 0;
  const ms = typeof result.executionTimeMs === 'number' || typeof result.executionTimeMs === 'bigint' ? ` in ${result.executionTimeMs.toLocaleString()} ms` : '';
  return `Executed — ${thousands(rows)} ${rows === 1 || rows === 1n ? 'row' : 'rows'} affected${ms}`;
}

// The result's "Copy" text (tab-separated, with a header) and its "Export CSV" file.
// CSV: names and texts always quoted; an object or array as compact JSON; any other value
// quoted when it holds a comma, a double quote or a line break; inner quotes doubled. A
// jsonb cell therefore stays one field, and the file parses back to the same cells.

import { stringifyJsonLossless } from '../../lib/losslessJson';

type Row = Record<string, unknown>;
interface NamedColumn {
  name: string;
}

const plainText = (value: unknown): string =>
  value === null || value === undefined ? '' : typeof value === 'object' ? stringifyJsonLossless(value) : String(value);

const quoted = (text: string): string => `"${text.replace(/"/g, '""')}"`;

export function resultToText(columns: readonly NamedColumn[], rows: readonly Row[]): string {
  const lines = [columns.map((c) => c.name).join('\t')];
  for (const row of rows) lines.push(columns.map((c) => plainText(row[c.name])).join('\t'));
  return lines.join('\n');
}

function csvField(value: unknown): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'string') return quoted(value);
  const text = plainText(value);
  return /[",\n\r]/.test(text) ? quoted(text) : text;
}

export function resultToCsv(columns: readonly NamedColumn[], rows: readonly Row[]): string {
  const lines = [columns.map((c) => quoted(c.name)).join(',')];
  for (const row of rows) lines.push(columns.map((c) => csvField(row[c.name])).join(','));
  return lines.join('\n');
}

export const csvFileName = (now: number = Date.now()): string => `query-result-${now}.csv`;

/** Offers the text as a download; the window routes it through its save dialog. */
export function downloadCsv(text: string, now: number = Date.now()): string {
  const name = csvFileName(now);
  const url = URL.createObjectURL(new Blob([text], { type: 'text/csv' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  // The download has taken its copy of the blob by the next turn; keep it a little longer.
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
  return name;
}

// The result's "Copy" text (tab-separated, with a header) and its "Export CSV" file.
// CSV: names and texts always quoted; an object or array as compact JSON; any other value
// quoted when it holds a comma, a double quote or a line break; inner quotes doubled. A
// jsonb cell therefore stays one field, and the file parses back to the same cells.
// The file is written where the save dialog says, through the host's file plugin.

import { stringifyJsonLossless } from '../../lib/losslessJson';
import { dialog, fs } from '../../platform/bridge';
import { downloadFile } from '../../platform/hostFallbacks';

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

export interface ExportNotice {
  type: 'success' | 'warning';
  title: string;
  message: string;
}

const rowsText = (count: number): string => `${count.toLocaleString()} ${count === 1 ? 'row' : 'rows'}`;

/**
 * What an export says once the file is written: how many rows it holds and, for a result the
 * row limit cut short, that the query's other rows are not in it.
 */
export function exportNotice(path: string, rowCount: number, cappedAt: number | null): ExportNotice {
  const saved = `Saved as ${path.split(/[\\/]/).pop() ?? path}`;
  if (cappedAt === null) return { type: 'success', title: `Exported ${rowsText(rowCount)}`, message: saved };
  return {
    type: 'warning',
    title: `Exported ${rowsText(rowCount)} (limit reached)`,
    message: `The result was limited to ${rowsText(cappedAt)}; any further rows of the query are not in the file. ${saved}`,
  };
}

/** Offers the text as a download; the window routes it through its save dialog. */
export function downloadCsv(text: string, now: number = Date.now()): string {
  const name = csvFileName(now);
  downloadFile(name, new Blob([text], { type: 'text/csv' }));
  return name;
}

/**
 * Asks for a path with the host's save dialog and writes the text there. Resolves with the
 * path, or null when the dialog was cancelled. A host that cannot show a dialog (the served
 * page on a machine without a display) rejects the dialog call: the text is then offered as
 * the browser's own download instead, so Export always ends with a file.
 */
export async function saveCsv(text: string, now: number = Date.now()): Promise<string | null> {
  const name = csvFileName(now);
  let path: string | null;
  try {
    path = await dialog.save({ title: 'Export CSV', defaultPath: name, filters: [{ name: 'CSV', extensions: ['csv'] }] });
  } catch {
    return downloadCsv(text, now);
  }
  if (!path) return null;
  await fs.writeTextFile(path, text);
  return path;
}

// Clipboard copy formats. Every copy goes through `copyText`: the host's clipboard, else the
// browser's (the served page); it fails when neither takes the text.

import { writeClipboardText } from '../platform/hostFallbacks';
import { stringifyJsonLossless } from '../lib/losslessJson';
import { blobTextLiteral, classifyColumnType, isSqliteBlobType, quoteIdentifier, quoteText, sqlLiteral, type LiteralDialect } from './sqlText';
import { postgresJsonText } from './postgresJsonCells';

export type CopyFormat = 'plain-text' | 'json' | 'html' | 'markdown' | 'csv' | 'csv-header' | 'insert';

export interface CopyColumn {
  name: string;
  dataType?: string;
}

export interface CopyTarget {
  tableName?: string;
  schema?: string;
  /** How an INSERT writes its texts: "postgresql" so they read the same under either string setting. */
  dialect?: LiteralDialect;
}

type RowRecord = Record<string, unknown>;

export function copyText(text: string): Promise<void> {
  return writeClipboardText(text);
}

/** A value's clipboard text: "NULL" for none, compact JSON for an object, else its text. */
export function clipboardText(value: unknown): string {
  if (value === null || value === undefined) return 'NULL';
  if (typeof value === 'object') return stringifyJsonLossless(value);
  return String(value);
}

export function copyCellValue(value: unknown): Promise<void> {
  return copyText(clipboardText(value));
}

export function copyColumnValues(rows: RowRecord[], column: string): Promise<void> {
  return copyText(rows.map((r) => clipboardText(r[column])).join('\n'));
}

const escapeHtml = (text: string): string =>
  text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#039;');

function htmlCell(value: unknown): string {
  if (value === null || value === undefined) return '<em>NULL</em>';
  return escapeHtml(typeof value === 'object' ? stringifyJsonLossless(value) : String(value));
}

function markdownCell(value: unknown): string {
  const text = value === null || value === undefined ? '*NULL*' : typeof value === 'object' ? stringifyJsonLossless(value) : String(value);
  // A table row ends at any line break, and a pipe splits the row unless one backslash escapes
  // it: backslashes before a pipe are doubled so they stay text and the pipe's own escape holds.
  return text.replace(/(\\*)\|/g, (_m, slashes: string) => `${slashes}${slashes}\\|`).replace(/\r\n|\r|\n/g, ' ');
}

function csvCell(value: unknown): string {
  const text = value === null || value === undefined ? '' : typeof value === 'object' ? stringifyJsonLossless(value) : String(value);
  return /[",\n\r]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

/**
 * A json or jsonb value as the quoted JSON text the column takes: a scalar too (5, true, "x"),
 * which written bare or as a plain text would be refused or read as another value.
 */
function jsonLiteral(value: unknown, dialect: LiteralDialect): string {
  const text = postgresJsonText(value);
  return text === null ? 'NULL' : quoteText(text, dialect);
}

/** The text `copyRowsAs` writes, by format. */
export function formatRowsAs(rows: RowRecord[], columns: CopyColumn[], format: CopyFormat | string, target: CopyTarget = {}): string {
  const names = columns.map((c) => c.name);
  switch (format) {
    case 'json':
      return stringifyJsonLossless(rows, 2);
    case 'html': {
      const lines = ['<table>', '  <thead>', '    <tr>'];
      for (const name of names) lines.push(`      <th>${escapeHtml(name)}</th>`);
      lines.push('    </tr>', '  </thead>', '  <tbody>');
      for (const row of rows) {
        lines.push('    <tr>');
        for (const name of names) lines.push(`      <td>${htmlCell(row[name])}</td>`);
        lines.push('    </tr>');
      }
      lines.push('  </tbody>', '</table>');
      return lines.join('\n');
    }
    case 'markdown': {
      const frame = (cells: string[]) => `| ${cells.join(' | ')} |`;
      const lines = [
        frame(names.map((n) => markdownCell(n))),
        frame(columns.map((c) => (classifyColumnType(c.dataType ?? '') === 'numeric' ? '---:' : '---'))),
      ];
      for (const row of rows) lines.push(frame(names.map((n) => markdownCell(row[n]))));
      return lines.join('\n');
    }
    case 'csv':
    case 'csv-header': {
      const lines = format === 'csv-header' ? [names.map(csvCell).join(',')] : [];
      for (const row of rows) lines.push(names.map((n) => csvCell(row[n])).join(','));
      return lines.join('\n');
    }
    case 'insert': {
      const table = target.schema
        ? `${quoteIdentifier(target.schema)}.${quoteIdentifier(target.tableName || 'table_name')}`
        : quoteIdentifier(target.tableName || 'table_name');
      const cols = names.map(quoteIdentifier).join(', ');
      // A SQLite BLOB arrives as its hex text: the statement writes those bytes back, not that text.
      const blobs = new Set(columns.filter((c) => isSqliteBlobType(c.dataType)).map((c) => c.name));
      const dialect = target.dialect ?? 'standard';
      // A SQLite cell of a column declared JSON is the stored value itself, written as any other.
      const json = new Set(dialect === 'postgresql' ? columns.filter((c) => classifyColumnType(c.dataType ?? '') === 'json').map((c) => c.name) : []);
      const literal = (name: string, value: unknown) =>
        json.has(name) ? jsonLiteral(value, dialect) : ((blobs.has(name) ? blobTextLiteral(value) : null) ?? sqlLiteral(value, dialect));
      return rows.map((row) => `INSERT INTO ${table} (${cols}) VALUES (${names.map((n) => literal(n, row[n])).join(', ')});`).join('\n');
    }
    default:
      return rows.map((row) => names.map((n) => clipboardText(row[n])).join('\t')).join('\n');
  }
}

export function copyRowsAs(rows: RowRecord[], columns: CopyColumn[], format: CopyFormat | string, target: CopyTarget = {}): Promise<void> {
  return copyText(formatRowsAs(rows, columns, format, target));
}

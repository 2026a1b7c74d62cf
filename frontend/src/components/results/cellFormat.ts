// How cell values read: numbers grouped with every digit, date-time texts split from their
// offsets, UUIDs recognised. Shared by the grid's and the detail views' renderers.

import { isDecimalText } from '../../sql';

const integerFormat = new Intl.NumberFormat(undefined, { useGrouping: true, maximumFractionDigits: 0 });
const decimalSeparator = new Intl.NumberFormat().formatToParts(1.5).find((p) => p.type === 'decimal')?.value ?? '.';

/**
 * A decimal text with the locale's digit grouping, every digit kept: the integer part goes
 * through a bigint (exact at any length) and the fraction is copied as it stands, so 1.50 stays
 * 1.50 and 12345678901234567.89 is not rounded. Other texts are returned unchanged.
 */
export function groupDecimalText(text: string): string {
  if (!isDecimalText(text)) return text;
  const negative = text.startsWith('-');
  const body = negative ? text.slice(1) : text;
  const [intPart, fraction] = body.split('.');
  const grouped = integerFormat.format(BigInt(intPart || '0'));
  return `${negative ? '-' : ''}${grouped}${fraction !== undefined ? `${decimalSeparator}${fraction}` : ''}`;
}

/** A number drawn with grouping: a bigint exactly, a double by its shortest exact text. */
export function formatNumber(value: number | bigint): string {
  if (typeof value === 'bigint') return integerFormat.format(value);
  if (!Number.isFinite(value)) return String(value);
  const text = String(value);
  // Exponent forms (1e+21, 5e-7) are already the shortest exact text; grouping does not apply.
  return /e/i.test(text) ? text : groupDecimalText(text);
}

export const UUID_TEXT = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
export const DATE_TIME_OFFSET = /^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}(?:\.\d+)?)([+-]\d{2}:\d{2})$/;
export const DATE_OR_TIME = /^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}(?:\.\d+)?|\d{4}-\d{2}-\d{2}|\d{2}:\d{2}:\d{2}(?:\.\d+)?)$/;

export const isNullish = (value: unknown): value is null | undefined => value === null || value === undefined;

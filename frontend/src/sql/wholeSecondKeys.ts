// PostgreSQL times and timestamps reach the page shown to the whole second: their fraction is
// never written. A key condition built from such a shown value must therefore name the whole
// second it stands for, or it finds no row (the row's fraction is not zero) or another row (one
// exactly on the second, while the row shown has a fraction).

import { quoteIdentifier, quoteText } from './sqlText';

export type WholeSecondType = 'time' | 'timestamp' | 'timestamptz';

const TYPES: Record<string, WholeSecondType> = {
  time: 'time',
  'time without time zone': 'time',
  timestamp: 'timestamp',
  'timestamp without time zone': 'timestamp',
  timestamptz: 'timestamptz',
  'timestamp with time zone': 'timestamptz',
};

/** The type of a PostgreSQL column whose values are shown without their fraction, else null. */
export function wholeSecondType(dataType: string | undefined): WholeSecondType | null {
  // A precision ("timestamp(3) with time zone") changes what is stored, not what is shown.
  const name = (dataType ?? '').trim().toLowerCase().replace(/\s*\(\d+\)/, '').replace(/\s+/g, ' ');
  return TYPES[name] ?? null;
}

// The shapes the back end shows; any other text (infinity, a value typed elsewhere) is left to
// an exact comparison.
const TIME = /^(\d{2}):(\d{2}):(\d{2})$/;
const TIMESTAMP = /^\d{4,}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/;
const TIMESTAMPTZ = /^\d{4,}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\+00:00$/;

const two = (n: number): string => String(n).padStart(2, '0');

/**
 * The condition that the column's value lies within the second the shown value stands for, or
 * null when the value is not in the shape the back end shows. A time's next second is worked
 * out here, since adding a second to 23:59:59 would wrap to midnight; 24:00:00, the last time
 * there is, has no fraction beyond it.
 */
export function wholeSecondCondition(column: string, value: unknown, type: WholeSecondType): string | null {
  if (typeof value !== 'string') return null;
  const name = quoteIdentifier(column);
  const from = quoteText(value);
  if (type === 'time') {
    const parts = TIME.exec(value);
    if (!parts) return null;
    const seconds = Number(parts[1]) * 3600 + Number(parts[2]) * 60 + Number(parts[3]);
    if (seconds >= 86400) return null;
    const next = seconds + 1;
    return `${name} >= ${from} AND ${name} < '${two(Math.floor(next / 3600))}:${two(Math.floor(next / 60) % 60)}:${two(next % 60)}'`;
  }
  if (!(type === 'timestamp' ? TIMESTAMP : TIMESTAMPTZ).test(value)) return null;
  return `${name} >= ${from} AND ${name} < ${from}::${type} + interval '1 second'`;
}

// One grid cell's value on one line, drawn by its kind: NULL, a boolean pill, a grouped
// number with every digit, compact JSON, a date-time with its offset apart, a UUID, or text.

import { memo, type ReactNode } from 'react';
import { isDecimalText, parseJsonText, type TypeClass } from '../../sql';
import { stringifyJsonLossless } from '../../lib/losslessJson';
import { DATE_OR_TIME, DATE_TIME_OFFSET, UUID_TEXT, formatNumber, groupDecimalText, isNullish } from './cellFormat';
import { CutText } from './CutText';
import { displayPrefix, isLongText } from './largeText';

export const cutJson = (text: string): string => (text.length > 50 ? `${text.slice(0, 47)}...` : text);

export function BooleanPill({ value }: { value: boolean }) {
  return (
    <span
      className={
        value
          ? 'inline-flex items-center rounded-full bg-accent-success-muted px-1.5 text-[11px] font-medium text-accent-success'
          : 'inline-flex items-center rounded-full bg-accent-danger-muted px-1.5 text-[11px] font-medium text-accent-danger'
      }
    >
      {value ? '✓ true' : '✗ false'}
    </span>
  );
}

export const NullValue = () => <span className="text-text-muted italic">NULL</span>;

/** A new row's cell the user left alone: the server's default fills it. */
export const DefaultValue = () => <span className="text-text-muted italic">default</span>;

export interface CellValueProps {
  value: unknown;
  /** The column's type class: a decimal text in a numeric column is drawn as a number. */
  typeClass?: TypeClass | string;
}

/** A cell's drawing, called by the grid's rows directly: a component per cell costs the first frame more than its memo saves. */
export function gridCellValue(value: unknown, typeClass?: TypeClass | string): ReactNode {
  if (isNullish(value)) return <NullValue />;
  if (isLongText(value)) return <CutText text={value} />;
  if (typeof value === 'boolean') return <BooleanPill value={value} />;
  if (typeof value === 'number' || typeof value === 'bigint')
    return <span className="font-mono text-accent-warning">{formatNumber(value)}</span>;
  if (typeof value === 'object') return <span className="font-mono text-accent-purple">{cutJson(stringifyJsonLossless(value))}</span>;
  const text = String(value);
  if (typeClass === 'numeric' && isDecimalText(text)) return <span className="font-mono text-accent-warning">{groupDecimalText(text)}</span>;
  const withOffset = DATE_TIME_OFFSET.exec(text);
  if (withOffset)
    return (
      <span className="text-accent-info">
        {withOffset[1]}
        <span className="ml-0.5 text-[10px] text-text-muted">{withOffset[2]}</span>
      </span>
    );
  if (DATE_OR_TIME.test(text)) return <span className="text-accent-info">{text}</span>;
  if (UUID_TEXT.test(text)) return <span className="font-mono text-text-secondary">{text}</span>;
  const json = parseJsonText(text);
  if (json) return <span className="font-mono text-accent-purple">{cutJson(json.oneLine)}</span>;
  return text;
}

export const GridCellValue = memo(function GridCellValue({ value, typeClass }: CellValueProps) {
  return <>{gridCellValue(value, typeClass)}</>;
});

/** The cell's tooltip: the full text, objects and JSON texts indented. */
export function cellTitle(value: unknown): string {
  if (isNullish(value)) return 'NULL';
  const text = typeof value === 'object' ? stringifyJsonLossless(value, 2) : String(value);
  if (isLongText(text)) return `${displayPrefix(text)}… (${text.length.toLocaleString()} characters)`;
  if (typeof value === 'object') return text;
  return parseJsonText(text)?.pretty ?? text;
}

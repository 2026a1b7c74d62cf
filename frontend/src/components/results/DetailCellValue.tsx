// A value in a detail view (the row viewer, the related-record popover): like the grid's,
// but JSON indented in a small scrolling block and long texts as a clamped paragraph.

import { parseJsonText, isDecimalText, type TypeClass } from '../../sql';
import { stringifyJsonLossless } from '../../lib/losslessJson';
import { BooleanPill, NullValue } from './GridCellValue';
import { UUID_TEXT, formatNumber, groupDecimalText, isNullish } from './cellFormat';
import { CutText } from './CutText';
import { isLongText } from './largeText';

const jsonBlock = (text: string) => (
  <pre className="max-h-[100px] overflow-auto rounded bg-bg-tertiary p-1.5 font-mono text-[11px] whitespace-pre-wrap text-accent-purple">{text}</pre>
);

export function DetailCellValue({ value, typeClass }: { value: unknown; typeClass?: TypeClass | string }) {
  if (isNullish(value)) return <NullValue />;
  if (typeof value === 'boolean') return <BooleanPill value={value} />;
  if (typeof value === 'number' || typeof value === 'bigint') return <span className="font-mono text-accent-warning">{formatNumber(value)}</span>;
  if (typeof value === 'object') {
    // A JSON value of megabytes is drawn as its prefix, as a long text is; the viewer shows it whole.
    const text = stringifyJsonLossless(value, 2);
    return isLongText(text) ? <CutText text={text} /> : jsonBlock(text);
  }
  if (isLongText(value)) return <CutText text={value} />;
  const text = String(value);
  if (typeClass === 'numeric' && isDecimalText(text)) return <span className="font-mono text-accent-warning">{groupDecimalText(text)}</span>;
  if (UUID_TEXT.test(text)) return <code className="rounded bg-bg-tertiary px-1 font-mono text-[11px]">{text}</code>;
  const json = parseJsonText(text);
  if (json) return jsonBlock(json.pretty);
  if (text.length > 100)
    return (
      <p className="line-clamp-3 break-words" title={text}>
        {text}
      </p>
    );
  return <span className="break-words">{text}</span>;
}

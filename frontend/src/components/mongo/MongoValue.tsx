// Draws one MongoDB field value as compact, typed markup: ObjectIds, dates, numbers, links,
// long strings, Extended JSON wrappers, and nested documents and arrays whose keys copy their
// paths. Cells arrive as plain JSON values, Extended JSON objects or strings holding JSON text;
// all three are recognised here.

import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode, type MouseEvent } from 'react';
import { ExternalLink } from 'lucide-react';
import { copyText } from '../../sql/copy';
import { useCopyPillStore } from '../../stores/copyPillStore';
import {
  cellDateToIso,
  formatNumber,
  groupDigits,
  isArrayText,
  isBinaryPlaceholder,
  isCellDateText,
  isDateTimeText,
  isEmailText,
  isObjectIdText,
  isObjectText,
  isPlainObject,
  isWebLinkText,
  jsonText,
  parseJsonCached,
  viewLimits,
  wrapperDate,
  wrapperKeyOf,
} from './bsonText';

interface ExpandAll {
  value: boolean;
  nonce: number;
}
const ExpandAllContext = createContext<ExpandAll | null>(null);

export function ExpandAllProvider({ value, children }: { value: ExpandAll; children: ReactNode }) {
  return <ExpandAllContext.Provider value={value}>{children}</ExpandAllContext.Provider>;
}

/**
 * How many nodes "Expand all" opens in one frame. A large document holds thousands of nested
 * nodes; opened at once they would be drawn in one commit that stops the page for as long.
 * Nodes past the budget open in the frames after, from the outside in.
 */
const OPENINGS_PER_FRAME = 16;
const openings = { left: OPENINGS_PER_FRAME, armed: false };

function takeOpening(): boolean {
  if (typeof requestAnimationFrame !== 'function') return true;
  if (!openings.armed) {
    openings.armed = true;
    requestAnimationFrame(() => {
      openings.left = OPENINGS_PER_FRAME;
      openings.armed = false;
    });
  }
  if (openings.left <= 0) return false;
  openings.left--;
  return true;
}

/**
 * Starts as the expand-all value (or `initial`), and takes the value again on every new nonce;
 * an expand-all opening waits for its frame's budget.
 */
function useExpanded(initial: boolean): [boolean, (v: boolean) => void] {
  const context = useContext(ExpandAllContext);
  const [state, setState] = useState(() => {
    if (!context) return { open: initial, waiting: false };
    if (!context.value) return { open: false, waiting: false };
    const now = takeOpening();
    return { open: now, waiting: !now };
  });
  const nonce = context?.nonce;
  const mounted = useRef(false);
  useEffect(() => {
    // The first value was taken when the node was made.
    if (!mounted.current) {
      mounted.current = true;
      return;
    }
    if (!context) return;
    if (!context.value) setState({ open: false, waiting: false });
    else setState((s) => (s.open ? s : { open: false, waiting: true }));
    // only a new nonce re-applies the value
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [nonce]);
  useEffect(() => {
    if (!state.waiting) return;
    let frame = requestAnimationFrame(function retry() {
      if (takeOpening()) setState({ open: true, waiting: false });
      else frame = requestAnimationFrame(retry);
    });
    return () => cancelAnimationFrame(frame);
  }, [state.waiting]);
  const set = useCallback((open: boolean) => setState({ open, waiting: false }), []);
  return [state.open, set];
}

async function copyWithPill(text: string, pill: string) {
  try {
    await copyText(text);
    useCopyPillStore.getState().showCopied(pill);
  } catch {
    useCopyPillStore.getState().showCopyFailed('Could not access clipboard');
  }
}

const muted = 'italic text-text-muted';

function ObjectIdChip({ id }: { id: string }) {
  const copy = (e: MouseEvent | React.KeyboardEvent) => {
    e.stopPropagation();
    void copyWithPill(id, 'ObjectId copied');
  };
  return (
    <span
      role="button"
      tabIndex={0}
      data-testid="objectid-chip"
      title={`${id} — click to copy`}
      onClick={copy}
      onKeyDown={(e) => e.key === 'Enter' && copy(e)}
      className="cursor-pointer rounded bg-amber-500/10 px-1 font-mono text-[11px] text-amber-600 hover:bg-amber-500/20"
    >
      {id}
    </span>
  );
}

function DateValue({ date, stored }: { date: Date | null; stored: string }) {
  if (!date || Number.isNaN(date.getTime())) return <span className="text-accent-info">{stored}</span>;
  return (
    <span className="text-accent-info" title={stored} data-testid="date-value">
      {date.toLocaleString()}
    </span>
  );
}

function NumberText({ text }: { text: string }) {
  const shown = /^-?\d+(\.\d+)?([eE][+-]?\d+)?$/.test(text.trim()) ? groupDigits(text.trim()) : text;
  return (
    <span className="text-accent-primary" title={text}>
      {shown}
    </span>
  );
}

function StringValue({ text, compact }: { text: string; compact: boolean }) {
  const [all, setAll] = useState(false);
  if (compact && text.length > viewLimits.STRING_PEEK && !all)
    return (
      <span className="break-all text-emerald-600">
        "{text.slice(0, viewLimits.STRING_PEEK)}…"
        <button type="button" className="ml-1 text-[10px] text-accent-primary underline" title={`Full length: ${text.length} chars`} onClick={() => setAll(true)}>
          show all ({text.length})
        </button>
      </span>
    );
  return (
    <span className="whitespace-pre-wrap break-all text-emerald-600">
      "{text}"
      {all && (
        <button type="button" className="ml-1 text-[10px] text-accent-primary underline" onClick={() => setAll(false)}>
          show less
        </button>
      )}
    </span>
  );
}

function WrapperValue({ value }: { value: Record<string, unknown>; compact?: boolean }) {
  const key = wrapperKeyOf(value)!;
  const inner = value[key];
  switch (key) {
    case '$oid':
      return typeof inner === 'string' ? <ObjectIdChip id={inner} /> : <span>{jsonText(inner)}</span>;
    case '$numberDecimal':
    case '$numberLong':
    case '$numberInt':
    case '$numberDouble':
      return <NumberText text={String(inner)} />;
    case '$date':
      return <DateValue date={wrapperDate(inner)} stored={typeof inner === 'string' ? inner : jsonText(inner)} />;
    case '$timestamp': {
      const ts = isPlainObject(inner) ? inner : {};
      return <span title="BSON Timestamp" className="font-mono">{`ts(${ts.t ?? '?'}, ${ts.i ?? '?'})`}</span>;
    }
    case '$binary':
      return <span className={muted}>{'<binary>'}</span>;
    case '$regularExpression': {
      const re = isPlainObject(inner) ? inner : {};
      return <span className="font-mono text-rose-500">{`/${String(re.pattern ?? '')}/${String(re.options ?? '')}`}</span>;
    }
    case '$symbol':
    case '$code':
      return <span className="font-mono">{typeof inner === 'string' ? inner : jsonText(inner)}</span>;
    case '$undefined':
      return <span className={muted}>undefined</span>;
    case '$minKey':
      return <span className={muted}>MinKey</span>;
    case '$maxKey':
      return <span className={muted}>MaxKey</span>;
    case '$dbPointer':
      return <span className={muted}>DBPointer</span>;
    default:
      return <ObjectNode parsed={value} compact path="" />;
  }
}

function KeyButton({ label, path }: { label: string; path: string }) {
  return (
    <button
      type="button"
      className="mr-1 shrink-0 font-mono text-[11px] text-sky-600 hover:underline"
      title={`${path} — click to copy path`}
      onClick={(e) => {
        e.stopPropagation();
        void copyWithPill(path, `Copied path "${path}"`);
      }}
    >
      {label}:
    </button>
  );
}

const childPath = (parent: string, key: string) => (parent ? `${parent}.${key}` : key);

export function objectPreview(keys: string[]): string {
  const shown: string[] = [];
  for (const key of keys) {
    if (shown.length >= viewLimits.PREVIEW_KEYS) break;
    const joined = [...shown, key].join(', ');
    if (shown.length > 0 && joined.length > viewLimits.PREVIEW_CHARS) break;
    shown.push(key);
  }
  return shown.join(', ') + (shown.length < keys.length ? ', …' : '');
}

function ObjectNode({ parsed, compact, path }: { parsed: Record<string, unknown>; compact: boolean; path: string }) {
  const [open, setOpen] = useExpanded(!compact);
  const keys = Object.keys(parsed);
  const countText = `${keys.length} ${keys.length === 1 ? 'field' : 'fields'}`;
  if (compact && !open)
    return (
      <button
        type="button"
        className="font-mono text-[11px] text-text-secondary hover:text-text-primary"
        title={keys.length ? `${countText}: ${keys.join(', ')}` : 'empty object'}
        onClick={(e) => {
          e.stopPropagation();
          setOpen(true);
        }}
      >
        {'{'} {objectPreview(keys)} {'}'}
      </button>
    );
  return (
    <span className="inline-block align-top font-mono text-[11px]">
      {compact && (
        <button type="button" title={`${countText} — click to collapse`} onClick={(e) => (e.stopPropagation(), setOpen(false))}>
          {'{'}
        </button>
      )}
      <span className="block pl-3">
        {keys.map((key) => (
          <span key={key} className="flex items-start">
            <KeyButton label={key} path={childPath(path, key)} />
            <MongoValue value={parsed[key]} compact path={childPath(path, key)} />
          </span>
        ))}
      </span>
      {compact && '}'}
    </span>
  );
}

function isPlainItem(v: unknown): boolean {
  return v === null || ['string', 'number', 'bigint', 'boolean'].includes(typeof v);
}

function inlineItemText(v: unknown): string {
  if (v === null) return 'null';
  if (typeof v === 'string') return `"${v}"`;
  if (typeof v === 'number' || typeof v === 'bigint') return formatNumber(v);
  return String(v);
}

export function inlineArrayText(items: unknown[]): string | null {
  if (items.length > viewLimits.INLINE_ARRAY_ITEMS || !items.every(isPlainItem)) return null;
  const texts = items.map(inlineItemText);
  if (texts.join('').length > viewLimits.INLINE_ARRAY_CHARS) return null;
  return `[${texts.join(', ')}]`;
}

function ArrayNode({ parsed, path }: { parsed: unknown[]; compact: boolean; path: string }) {
  const [open, setOpen] = useExpanded(false);
  const countText = `${parsed.length} ${parsed.length === 1 ? 'item' : 'items'}`;
  if (!open) {
    const inline = inlineArrayText(parsed);
    if (inline !== null) return <span className="font-mono text-[11px]" data-testid="inline-array">{inline}</span>;
    return (
      <button type="button" className="font-mono text-[11px] text-text-secondary" title={countText} onClick={(e) => (e.stopPropagation(), setOpen(true))}>
        [{parsed.length}]
      </button>
    );
  }
  const chips =
    parsed.length >= 1 && parsed.length <= viewLimits.CHIP_MAX_ITEMS && parsed.every((v) => typeof v === 'string' && v.length <= viewLimits.CHIP_MAX_LENGTH);
  return (
    <span className="inline-block align-top font-mono text-[11px]">
      <button type="button" onClick={(e) => (e.stopPropagation(), setOpen(false))}>
        [
      </button>
      {chips ? (
        <span className="flex flex-wrap gap-1 pl-3">
          {parsed.map((v, i) => (
            <span key={i} className="rounded bg-bg-tertiary px-1" title={`${path}[${i}]`}>
              {String(v)}
            </span>
          ))}
        </span>
      ) : (
        <span className="block pl-3">
          {parsed.slice(0, 20).map((v, i) => (
            <span key={i} className="flex items-start">
              <KeyButton label={String(i)} path={`${path}.${i}`} />
              <MongoValue value={v} compact path={`${path}.${i}`} />
            </span>
          ))}
          {parsed.length > 20 && <span className={muted}>…{parsed.length - 20} more</span>}
        </span>
      )}
      ] <span className="text-text-muted">{parsed.length}</span>
    </span>
  );
}

export interface MongoValueProps {
  value: unknown;
  compact?: boolean;
  path?: string;
}

export function MongoValue({ value, compact = false, path = '' }: MongoValueProps) {
  if (value === null || value === undefined) return <span className={muted}>null</span>;
  if (typeof value === 'boolean')
    return value ? (
      <span className="rounded bg-emerald-500/10 px-1 text-[11px] text-emerald-600">✓ true</span>
    ) : (
      <span className="rounded bg-red-500/10 px-1 text-[11px] text-red-500">✗ false</span>
    );
  if (typeof value === 'number' || typeof value === 'bigint') return <span className="text-accent-primary">{formatNumber(value)}</span>;
  if (typeof value === 'string') {
    if (isObjectIdText(value)) return <ObjectIdChip id={value} />;
    if (isDateTimeText(value)) return <DateValue date={new Date(value)} stored={value} />;
    if (isCellDateText(value)) return <DateValue date={new Date(cellDateToIso(value)!)} stored={value} />;
    if (isEmailText(value))
      return (
        <a href={`mailto:${value}`} title={`Send mail to ${value}`} className="text-accent-primary underline" onClick={(e) => e.stopPropagation()}>
          {value}
        </a>
      );
    if (isWebLinkText(value))
      return (
        <a href={value} target="_blank" rel="noopener noreferrer" className="inline-flex items-center gap-0.5 text-accent-primary underline" onClick={(e) => e.stopPropagation()}>
          {value}
          <ExternalLink className="h-3 w-3" />
        </a>
      );
    if (isObjectText(value)) {
      const parsed = parseJsonCached(value);
      if (parsed.ok && isPlainObject(parsed.value))
        return wrapperKeyOf(parsed.value) ? <WrapperValue value={parsed.value} compact={compact} /> : <ObjectNode parsed={parsed.value} compact={compact} path={path} />;
    }
    if (isArrayText(value)) {
      const parsed = parseJsonCached(value);
      if (parsed.ok && Array.isArray(parsed.value)) return <ArrayNode parsed={parsed.value} compact={compact} path={path} />;
    }
    if (isBinaryPlaceholder(value)) return <span className={muted}>{value}</span>;
    return <StringValue text={value} compact={compact} />;
  }
  if (Array.isArray(value)) return <ArrayNode parsed={value} compact={compact} path={path} />;
  if (isPlainObject(value)) {
    if (wrapperKeyOf(value)) return <WrapperValue value={value} compact={compact} />;
    return <ObjectNode parsed={value} compact={compact} path={path} />;
  }
  return <span>{String(value)}</span>;
}

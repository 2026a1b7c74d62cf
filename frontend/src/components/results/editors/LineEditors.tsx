// The one-line editors: plain text, numbers (decimal grammar only) and dates. Enter (without
// Shift) saves, Tab and Shift+Tab save and go on to the next or previous cell, Escape cancels,
// leaving the field saves.

import { useRef, type KeyboardEvent } from 'react';
import { wholeSecondType } from '../../../sql';
import { tabStep } from '../../../lib/cellEditorKeys';
import type { FormProps } from './CellEditor';
import { useFocusSelect } from './useCellEditState';

export const lineFieldClass =
  'h-7 w-full rounded-md border border-accent-primary bg-bg-primary px-2 font-mono text-xs text-text-primary outline-none focus:ring-2 focus:ring-accent-primary/40';

function lineKeys(state: FormProps['state']) {
  return (event: KeyboardEvent<HTMLInputElement>) => {
    const step = tabStep(event);
    if (step !== null) {
      event.preventDefault();
      state.move(step);
    } else if (event.key === 'Enter' && !event.shiftKey) {
      event.preventDefault();
      state.save();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      state.cancel();
    }
  };
}

export const plainEditorWidth = (length: number) => Math.min(500, Math.max(200, 8 * length + 60));
export const numberEditorWidth = (length: number) => Math.min(300, Math.max(120, 10 * length + 50));
export const dateEditorWidth = (length: number, isTimestamp: boolean) => Math.min(400, Math.max(isTimestamp ? 280 : 220, 8 * length + 60));

/** What the numeric field accepts while typing: empty, "-", or -digits.digits. */
export const NUMBER_INPUT = /^(-?\d*\.?\d*)$/;

export function PlainCellEditor({ state }: FormProps) {
  const ref = useRef<HTMLInputElement>(null);
  useFocusSelect(ref, state.resumed);
  return (
    <input
      ref={ref}
      aria-label="Cell value"
      className={lineFieldClass}
      style={{ width: plainEditorWidth(state.text.length) }}
      value={state.text}
      onChange={(e) => state.setText(e.target.value)}
      onKeyDown={lineKeys(state)}
      onBlur={() => state.save()}
    />
  );
}

export function NumberCellEditor({ state }: FormProps) {
  const ref = useRef<HTMLInputElement>(null);
  useFocusSelect(ref, state.resumed);
  return (
    <input
      ref={ref}
      aria-label="Cell value"
      inputMode="decimal"
      placeholder="0"
      className={lineFieldClass}
      style={{ width: numberEditorWidth(state.text.length) }}
      value={state.text}
      onChange={(e) => {
        if (NUMBER_INPUT.test(e.target.value)) state.setText(e.target.value);
      }}
      onKeyDown={lineKeys(state)}
      onBlur={() => state.save()}
    />
  );
}

const pad = (n: number) => String(n).padStart(2, '0');
const localTime = (d: Date) => `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
const utcTime = (d: Date) => `${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}`;
const isoDate = (d: Date) => d.toISOString().slice(0, 10);

export function DateCellEditor({ state, dataType }: FormProps) {
  const ref = useRef<HTMLInputElement>(null);
  useFocusSelect(ref, state.resumed);
  const type = dataType.toLowerCase();
  const isTimestamp = type.includes('timestamp');
  const isTime = type === 'time';
  // A timestamptz is shown in UTC, and a date and time typed without an offset is written back
  // as UTC: its Now is the UTC clock, or the instant saved would be off by the user's own zone.
  const inUtc = wholeSecondType(dataType) === 'timestamptz';
  const placeholder = isTimestamp ? 'YYYY-MM-DD HH:MM:SS' : isTime ? 'HH:MM:SS' : 'YYYY-MM-DD';
  const put = (text: string) => {
    state.setText(text);
    ref.current?.focus();
  };
  const button = 'rounded-md border border-border-default bg-bg-tertiary px-2 py-1 text-[11px] text-text-secondary hover:bg-bg-hover hover:text-text-primary';
  return (
    <div className="flex items-center gap-1 rounded-lg border border-accent-primary/60 bg-bg-elevated p-1 shadow-xl" style={{ width: dateEditorWidth(state.text.length, isTimestamp) }}>
      <input
        ref={ref}
        aria-label="Cell value"
        placeholder={placeholder}
        className={lineFieldClass}
        value={state.text}
        onChange={(e) => state.setText(e.target.value)}
        onKeyDown={lineKeys(state)}
        onBlur={(e) => {
          // Moving to the Today/Now buttons is not leaving the editor.
          if (!(e.relatedTarget instanceof Node && e.currentTarget.parentElement?.contains(e.relatedTarget))) state.save();
        }}
      />
      {!isTime && (
        <button type="button" className={button} onMouseDown={(e) => e.preventDefault()} onClick={() => put(isoDate(new Date()))}>
          Today
        </button>
      )}
      {(isTimestamp || isTime) && (
        <button
          type="button"
          className={button}
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => {
            const now = new Date();
            put(isTimestamp ? `${isoDate(now)} ${inUtc ? utcTime(now) : localTime(now)}` : localTime(now));
          }}
        >
          Now
        </button>
      )}
    </div>
  );
}

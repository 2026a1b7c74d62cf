// The editors that save on a choice: the enumeration list (with a filter beyond five values)
// and the boolean buttons. The arrow keys go from choice to choice; Tab and Shift+Tab leave
// the value as it is and go on to the next or previous cell.

import { useRef, useState, type KeyboardEvent } from 'react';
import { Check } from 'lucide-react';
import { cn } from '../../../lib/classNames';
import type { FormProps } from './CellEditor';
import { editorPanelClass } from './CellEditor';
import { useFocusWhenShown, type CellEditState } from './useCellEditState';
import { tabStep } from '../../../lib/cellEditorKeys';

/** Escape, Tab and the arrow keys of a choice editor, whose choices are the buttons of the element listening. */
function choiceKeys(state: CellEditState, forward: string[], back: string[]) {
  return (e: KeyboardEvent<HTMLElement>) => {
    const box = e.currentTarget;
    const step = tabStep(e);
    if (step !== null) {
      e.preventDefault();
      state.move(step, true);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      state.cancel();
    } else if (forward.includes(e.key) || back.includes(e.key)) {
      const choices = [...box.querySelectorAll<HTMLElement>('button')];
      if (choices.length === 0) return;
      e.preventDefault();
      const at = choices.indexOf(document.activeElement as HTMLElement);
      const next = forward.includes(e.key) ? (at + 1) % choices.length : at <= 0 ? choices.length - 1 : at - 1;
      choices[next].focus();
    }
  };
}

export const enumEditorWidth = (values: readonly string[]) => {
  const longest = Math.max(10, ...values.map((v) => v.length));
  return Math.max(180, Math.min(300, 8 * longest + 60));
};

export function EnumCellEditor({ state, value, nullable, columnInfo }: FormProps) {
  const values = columnInfo?.enumValues ?? [];
  const [filter, setFilter] = useState('');
  const filterRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const withFilter = values.length > 5;
  useFocusWhenShown(() => (withFilter ? filterRef.current : listRef.current), undefined, [withFilter]);
  const needle = filter.toLowerCase();
  const shown = withFilter && needle ? values.filter((v) => v.toLowerCase().includes(needle)) : values;
  const current = value === null || value === undefined ? null : String(value);
  const choose = (v: string | null) => (v === current ? state.cancel() : state.saveValue(v));
  const item = (label: string, v: string | null, key: string) => (
    <button
      key={key}
      type="button"
      role="option"
      aria-selected={v === current}
      className={cn(
        'flex w-full items-center gap-2 rounded px-2 py-1 text-left hover:bg-bg-hover',
        v === current && 'bg-accent-primary-muted text-accent-primary',
        v === null && 'text-text-muted italic',
      )}
      onClick={() => choose(v)}
    >
      <span className="w-3">{v === current && <Check className="h-3 w-3" />}</span>
      <span className="truncate">{label}</span>
    </button>
  );
  return (
    <div
      ref={listRef}
      tabIndex={-1}
      className={cn(editorPanelClass, 'p-1 outline-none')}
      style={{ width: enumEditorWidth(values) }}
      onKeyDown={choiceKeys(state, ['ArrowDown'], ['ArrowUp'])}
    >
      {withFilter && (
        <input
          ref={filterRef}
          aria-label="Filter values"
          placeholder="Filter..."
          className="mb-1 h-7 w-full rounded-md border border-border-default bg-bg-primary px-2 text-xs outline-none focus:border-accent-primary"
          value={filter}
          onChange={(e) => setFilter(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && shown.length === 1) {
              e.preventDefault();
              choose(shown[0]);
            }
          }}
        />
      )}
      <div role="listbox" className="max-h-[240px] overflow-y-auto">
        {nullable && item('NULL', null, '\u0000null')}
        {shown.map((v) => item(v, v, v))}
        {shown.length === 0 && <div className="px-2 py-1 text-text-muted">No matches</div>}
      </div>
    </div>
  );
}

export function BooleanCellEditor({ state, value, nullable }: FormProps) {
  const pick = (v: boolean | null) => (v === (value ?? null) ? state.cancel() : state.saveValue(v));
  const ref = useRef<HTMLDivElement>(null);
  useFocusWhenShown(() => ref.current);
  const button = 'rounded-md px-2.5 py-1 text-[11px] font-medium transition-colors';
  return (
    <div
      ref={ref}
      tabIndex={-1}
      className={cn(editorPanelClass, 'flex gap-1 p-1 outline-none')}
      onKeyDown={choiceKeys(state, ['ArrowRight', 'ArrowDown'], ['ArrowLeft', 'ArrowUp'])}
    >
      <button type="button" className={cn(button, 'bg-accent-success-muted text-accent-success hover:opacity-80', value === true && 'ring-1 ring-accent-success')} onClick={() => pick(true)}>
        ✓ true
      </button>
      <button type="button" className={cn(button, 'bg-accent-danger-muted text-accent-danger hover:opacity-80', value === false && 'ring-1 ring-accent-danger')} onClick={() => pick(false)}>
        ✗ false
      </button>
      {nullable && (
        <button type="button" className={cn(button, 'bg-bg-tertiary text-text-muted italic hover:bg-bg-hover', value === null && 'ring-1 ring-border-default')} onClick={() => pick(null)}>
          null
        </button>
      )}
    </div>
  );
}

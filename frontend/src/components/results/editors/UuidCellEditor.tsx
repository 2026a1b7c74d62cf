// The UUID editor: a checked field, random (v4) or time-sortable (v7, RFC 9562) generation,
// and a copy button.

import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { Check, Copy, RefreshCw } from 'lucide-react';
import { v4 as uuidv4, v7 as uuidv7 } from 'uuid';
import { cn } from '../../../lib/classNames';
import { copyText } from '../../../sql';
import type { FormProps } from './CellEditor';
import { editorPanelClass } from './CellEditor';
import { UUID_TEXT } from '../cellFormat';
import { useFocusSelect } from './useCellEditState';
import { tabStep } from '../../../lib/cellEditorKeys';

export type UuidVersion = 'v4' | 'v7';

export const generateUuid = (version: UuidVersion): string => (version === 'v7' ? uuidv7() : uuidv4());

export function UuidCellEditor({ state }: FormProps) {
  const ref = useRef<HTMLInputElement>(null);
  const box = useRef<HTMLDivElement>(null);
  useFocusSelect(ref, state.resumed);
  const [version, setVersion] = useState<UuidVersion>('v4');
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(t);
  }, [copied]);
  const valid = state.text === '' || UUID_TEXT.test(state.text.trim());
  const keys = (event: KeyboardEvent) => {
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
  const choice = (v: UuidVersion, label: string) => (
    <button
      type="button"
      role="radio"
      aria-checked={version === v}
      title={label}
      onMouseDown={(e) => e.preventDefault()}
      onClick={() => setVersion(v)}
      className={cn('rounded px-2 py-0.5 text-[11px]', version === v ? 'bg-accent-primary text-white' : 'text-text-secondary hover:bg-bg-hover')}
    >
      {v} <span className={cn('text-[10px]', version === v ? 'text-white/80' : 'text-text-muted')}>{label}</span>
    </button>
  );
  const small = 'inline-flex items-center gap-1 rounded-md border border-border-default bg-bg-tertiary px-2 py-1 text-[11px] hover:bg-bg-hover disabled:opacity-50';
  return (
    <div ref={box} className={cn(editorPanelClass, 'flex flex-col gap-2 p-2')} style={{ minWidth: 380 }} onKeyDown={keys}>
      <input
        ref={ref}
        aria-label="Cell value"
        aria-invalid={!valid}
        maxLength={36}
        placeholder="xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"
        className={cn(
          'h-7 w-full rounded-md border bg-bg-primary px-2 font-mono text-xs outline-none',
          valid ? 'border-accent-primary' : 'border-accent-danger text-accent-danger',
        )}
        value={state.text}
        onChange={(e) => state.setText(e.target.value)}
        onBlur={(e) => {
          if (!(e.relatedTarget instanceof Node && box.current?.contains(e.relatedTarget))) state.save();
        }}
      />
      <div className="flex items-center gap-2">
        <div role="radiogroup" aria-label="UUID version" className="flex rounded-md border border-border-default bg-bg-primary p-0.5">
          {choice('v4', 'Random')}
          {choice('v7', 'Time-sortable')}
        </div>
        <button type="button" className={small} onMouseDown={(e) => e.preventDefault()} onClick={() => state.setText(generateUuid(version))}>
          <RefreshCw className="h-3 w-3" />
          Generate {version.toUpperCase()}
        </button>
        <button
          type="button"
          className={cn(small, 'ml-auto')}
          disabled={state.text === ''}
          title={state.text === '' ? 'Nothing to copy' : 'Copy to clipboard'}
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => void copyText(state.text).then(() => setCopied(true), () => undefined)}
        >
          {copied ? <Check className="h-3 w-3 text-accent-success" /> : <Copy className="h-3 w-3" />}
          {copied ? ' Copied' : 'Copy'}
        </button>
      </div>
    </div>
  );
}

// The multi-line editor for JSON and long texts. In JSON mode it checks the text as it is
// typed and refuses to save invalid JSON; Mod+Enter saves, Tab and Shift+Tab save and go on to
// the next or previous cell, Escape cancels.

import { useMemo, useRef } from 'react';
import { cn } from '../../../lib/classNames';
import { parseJsonLossless } from '../../../lib/losslessJson';
import { layoutJsonText, parseJsonText, type TypeClass } from '../../../sql';
import { Button } from '../../ui';
import type { FormProps } from './CellEditor';
import { editorPanelClass } from './CellEditor';
import { useFocusSelect } from './useCellEditState';
import { shortcutLabel } from '../../../lib/platform';
import { tabStep } from '../../../lib/cellEditorKeys';

export function jsonCheck(text: string): { valid: boolean; error?: string } {
  if (text.trim() === '') return { valid: true };
  try {
    parseJsonLossless(text);
    return { valid: true };
  } catch (e) {
    return { valid: false, error: e instanceof Error ? e.message : String(e) };
  }
}

/** A JSON column, or a text holding JSON, is edited as JSON: its text must parse to be saved. */
export function isJsonEdit(typeClass: TypeClass, value: unknown): boolean {
  return typeClass === 'json' || (typeof value === 'string' && parseJsonText(value) !== null);
}

export function TextCellEditor({ state, typeClass, value }: FormProps) {
  const ref = useRef<HTMLTextAreaElement>(null);
  useFocusSelect(ref, state.resumed);
  const jsonMode = useRef(isJsonEdit(typeClass, value)).current;
  const check = useMemo(() => (jsonMode ? jsonCheck(state.text) : { valid: true }), [jsonMode, state.text]);
  const reformat = (indent?: number) => {
    try {
      state.setText(layoutJsonText(state.text, indent));
    } catch {
      // The badge already says why.
    }
  };
  const small = 'h-6 px-2 text-[11px]';
  return (
    <div
      className={cn(editorPanelClass, 'flex flex-col gap-2 p-2')}
      style={{ width: 520, minWidth: 420 }}
      onKeyDown={(e) => {
        const step = tabStep(e);
        if (step !== null) {
          // Invalid JSON keeps the editor (and the focus) where it is, its error shown.
          e.preventDefault();
          if (check.valid) state.move(step);
        } else if (e.key === 'Enter' && (e.metaKey || e.ctrlKey)) {
          e.preventDefault();
          if (check.valid) state.save();
        } else if (e.key === 'Escape') {
          e.preventDefault();
          state.cancel();
        }
      }}
    >
      <div className="flex items-center gap-2">
        <span className="font-semibold text-text-primary">{jsonMode ? 'JSON Editor' : 'Text Editor'}</span>
        {jsonMode && state.text.trim() !== '' && (
          <span
            className={cn(
              'rounded-full px-1.5 text-[10px] font-medium',
              check.valid ? 'bg-accent-success-muted text-accent-success' : 'bg-accent-danger-muted text-accent-danger',
            )}
          >
            {check.valid ? '✓ Valid' : '✗ Invalid'}
          </span>
        )}
        <span className="ml-auto flex gap-1">
          {jsonMode && (
            <>
              <Button variant="ghost" className={small} onClick={() => reformat(2)}>
                Format
              </Button>
              <Button variant="ghost" className={small} onClick={() => reformat()}>
                Minify
              </Button>
            </>
          )}
          <Button variant="ghost" className={small} onClick={() => state.setText('')}>
            Clear
          </Button>
        </span>
      </div>
      <textarea
        ref={ref}
        aria-label="Cell value"
        className="resize-y rounded-md border border-border-default bg-bg-primary p-2 font-mono text-xs text-text-primary outline-none focus:border-accent-primary"
        style={{ minHeight: 180, maxHeight: '60vh' }}
        placeholder={jsonMode ? '{"key": "value"}' : 'Enter text...'}
        spellCheck={false}
        value={state.text}
        onChange={(e) => state.setText(e.target.value)}
      />
      {check.error && (
        <div className="rounded bg-accent-danger-muted px-2 py-1 font-mono text-[11px] text-accent-danger">
          <span className="font-semibold">Error:</span> {check.error}
        </div>
      )}
      <div className="flex items-center gap-2">
        <span className="text-[10px] text-text-muted">{shortcutLabel('Enter')} to save • Esc to cancel</span>
        <span className="ml-auto flex gap-1">
          <Button variant="secondary" size="sm" onClick={() => state.cancel()}>
            Cancel
          </Button>
          <Button size="sm" disabled={!check.valid} onClick={() => state.save()}>
            Save
          </Button>
        </span>
      </div>
    </div>
  );
}

// What opens in place of an editor for a text too long to hold in one: its size, the
// read-only viewer, and a way out. Nothing is changed from here.

import { useEffect, useRef, useState } from 'react';
import { Button } from '../../ui';
import { LargeTextViewer } from '../LargeTextViewer';
import { tooLargeToEditText } from '../largeText';
import { editorPanelClass } from './CellEditor';
import { tabStep } from '../../../lib/cellEditorKeys';

/** `onMove` leaves the cell as it is and opens the next (1) or previous (-1) editable one. */
export function TooLargeToEdit({ text, onCancel, onMove }: { text: string; onCancel: () => void; onMove?: (step: 1 | -1) => void }) {
  const [viewing, setViewing] = useState(false);
  const view = useRef<HTMLButtonElement>(null);
  useEffect(() => view.current?.focus(), []);
  return (
    <div
      className={`${editorPanelClass} flex flex-col gap-2 p-3`}
      style={{ width: 320 }}
      role="group"
      aria-label="Cell value"
      onKeyDown={(e) => {
        const step = viewing ? null : tabStep(e);
        if (step !== null && onMove) {
          e.preventDefault();
          onMove(step);
        } else if (e.key === 'Escape' && !viewing) {
          e.preventDefault();
          onCancel();
        }
      }}
    >
      <span className="font-semibold text-text-primary">{tooLargeToEditText(text.length)}</span>
      <span className="text-[11px] text-text-muted">{text.length.toLocaleString()} characters. Open it read-only, or change it with an UPDATE statement.</span>
      <span className="flex justify-end gap-1">
        <Button variant="secondary" size="sm" onClick={onCancel}>
          Close
        </Button>
        <Button ref={view} size="sm" onClick={() => setViewing(true)}>
          View
        </Button>
      </span>
      <LargeTextViewer
        text={viewing ? text : null}
        title="Cell value"
        onClose={() => {
          setViewing(false);
          onCancel();
        }}
      />
    </div>
  );
}

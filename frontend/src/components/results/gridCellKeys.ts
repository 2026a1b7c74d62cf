// The keys a result grid takes while one of its cells is selected: one table for the query
// editor and the table viewer alike. The hosts listen before the frame's global shortcuts, so a
// key taken here never reaches them; a key the table leaves (no cell selected, the focus in a
// text field, nothing to duplicate) goes on to the frame, where Mod+D opens the Docker panel.
// "Mod" is Control or Command; the labels of these keys come from `shortcutLabel`.

import { useLatest } from '../../hooks/useLatest';
import { copyCellValue } from '../../sql/copy';
import { notifyError, notifySuccess } from '../../stores/notificationStore';
import { useActiveTabKeydown } from '../tabs/TabActive';

export type GridCellKeyAction = 'copy-cell' | 'duplicate-row';

export interface GridCellKeyEvent {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

export interface GridCellKeyState {
  cellSelected: boolean;
  /** The grid offers "Duplicate Row" (its rows may be edited). */
  canDuplicate: boolean;
  /** The focus is in a text input, text area or editable element (the code editor's text too). */
  focusInText: boolean;
  /** Text is selected somewhere in the page: Mod+C copies that, as the browser does. */
  textSelected: boolean;
}

interface GridCellKeyRow {
  action: GridCellKeyAction;
  key: string;
  when(state: GridCellKeyState): boolean;
}

export const GRID_CELL_KEYS: readonly GridCellKeyRow[] = [
  { action: 'copy-cell', key: 'c', when: (s) => s.cellSelected && !s.focusInText && !s.textSelected },
  { action: 'duplicate-row', key: 'd', when: (s) => s.cellSelected && s.canDuplicate && !s.focusInText },
];

/** The grid's action for the key, or null when the grid leaves it to the rest of the page. */
export function gridCellKeyAction(event: GridCellKeyEvent, state: GridCellKeyState): GridCellKeyAction | null {
  if (!(event.ctrlKey || event.metaKey) || event.shiftKey || event.altKey) return null;
  const key = event.key.toLowerCase();
  return GRID_CELL_KEYS.find((row) => row.key === key && row.when(state))?.action ?? null;
}

/** A text field, or the code editor, whose input element need not be a text area. */
export function isTextFocus(element: Element | null): boolean {
  if (!element) return false;
  const tag = element.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || (element as HTMLElement).isContentEditable || element.closest('.monaco-editor') !== null;
}

export interface GridCellKeysInput {
  selectedCell: { rowIndex: number; columnName: string } | null;
  /** The value shown in a cell (pending edits included). */
  valueAt(rowIndex: number, columnName: string): unknown;
  /** Given when the grid offers "Duplicate Row". */
  duplicateRow?: (rowIndex: number) => void;
  /** False while the grid is not shown (another view of the host). */
  enabled?: boolean;
}

/** Listens for the table's keys while the host's tab is active. */
export function useGridCellKeys(input: GridCellKeysInput): void {
  const latest = useLatest(input);
  useActiveTabKeydown(
    (event) => {
      const { selectedCell, valueAt, duplicateRow, enabled = true } = latest.current;
      if (!enabled || !selectedCell) return;
      const action = gridCellKeyAction(event, {
        cellSelected: true,
        canDuplicate: duplicateRow !== undefined,
        focusInText: isTextFocus(document.activeElement),
        textSelected: (window.getSelection()?.toString() ?? '') !== '',
      });
      if (!action) return;
      event.preventDefault();
      if (action === 'duplicate-row') {
        duplicateRow?.(selectedCell.rowIndex);
        return;
      }
      copyCellValue(valueAt(selectedCell.rowIndex, selectedCell.columnName)).then(
        () => notifySuccess('Copied', 'Cell value copied to clipboard'),
        () => notifyError('Copy failed', 'Could not copy to clipboard'),
      );
    },
    { beforeGlobalShortcuts: true },
  );
}

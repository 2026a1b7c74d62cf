import { describe, expect, it } from 'vitest';
import { gridCellKeyAction, type GridCellKeyState } from './gridCellKeys';

const ctrl = (key: string, extra: Partial<{ shiftKey: boolean; altKey: boolean; metaKey: boolean; ctrlKey: boolean }> = {}) => ({
  key,
  ctrlKey: true,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  ...extra,
});
const state = (extra: Partial<GridCellKeyState> = {}): GridCellKeyState => ({ cellSelected: true, canDuplicate: true, focusInText: false, textSelected: false, ...extra });

describe('the keys a grid takes for its selected cell', () => {
  it.each([
    ['Ctrl+C copies the cell', ctrl('c'), state(), 'copy-cell'],
    ['Cmd+C too, and Caps Lock changes nothing', ctrl('C', { ctrlKey: false, metaKey: true }), state(), 'copy-cell'],
    ['Ctrl+D duplicates the row', ctrl('d'), state(), 'duplicate-row'],
    ['without a selected cell the frame has Ctrl+D (Docker)', ctrl('d'), state({ cellSelected: false }), null],
    ['a grid that cannot duplicate leaves Ctrl+D to the frame', ctrl('d'), state({ canDuplicate: false }), null],
    ['typing in the editor or a field keeps Ctrl+D for the frame', ctrl('d'), state({ focusInText: true }), null],
    ['typing in the editor or a field keeps Ctrl+C for the text', ctrl('c'), state({ focusInText: true }), null],
    ['selected text is what Ctrl+C copies', ctrl('c'), state({ textSelected: true }), null],
    ['Ctrl+Shift+C is not the grid\'s', ctrl('c', { shiftKey: true }), state(), null],
    ['Ctrl+Alt+D is not the grid\'s', ctrl('d', { altKey: true }), state(), null],
    ['a plain D is nobody\'s shortcut', ctrl('d', { ctrlKey: false }), state(), null],
  ])('%s', (_case, event, s, action) => {
    expect(gridCellKeyAction(event, s)).toBe(action);
  });
});

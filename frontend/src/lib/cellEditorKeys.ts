// A key pressed while a grid cell editor has the focus belongs to that editor alone: the page's
// shortcuts (E for Quick Edit, Escape, Mod+B, Mod+D, Mod+K, …) leave it, or a letter typed into a
// cell would switch a mode. Only a view's save key is let through (see useActiveTabKeydown).
// Every editor draws its floating box with this attribute (its value names the editor's form).

export const CELL_EDITOR_ATTRIBUTE = 'data-cell-editor';

/** True when the key went to an element inside a grid cell editor. */
export function isCellEditorKey(event: { target: EventTarget | null }): boolean {
  const target = event.target as Element | null;
  return typeof target?.closest === 'function' && target.closest(`[${CELL_EDITOR_ATTRIBUTE}]`) !== null;
}

/** Tab moves to the next editable cell and Shift+Tab to the previous one; with Mod or Alt it is no move. */
export function tabStep(event: { key: string; shiftKey: boolean; ctrlKey: boolean; metaKey: boolean; altKey: boolean }): 1 | -1 | null {
  if (event.key !== 'Tab' || event.ctrlKey || event.metaKey || event.altKey) return null;
  return event.shiftKey ? -1 : 1;
}

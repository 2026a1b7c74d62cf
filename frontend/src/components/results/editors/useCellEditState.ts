// What every cell editor shares: the starting text, one save or one cancel, saving an
// unchanged text as a cancel, the move to the next or previous cell (Tab, Shift+Tab), the focus
// with the text selected, and the placement of the floating editor over its cell within the
// nearest scrolling container.

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type RefObject } from 'react';
import { formatValueForEdit, parseEditedValue, type TypeClass } from '../../../sql';

export const PLACE_DELAY_MS = 16;
export const FOCUS_DELAY_MS = 30;
export const OUTSIDE_ARM_MS = 50;

export interface CellEditState {
  text: string;
  setText: (text: string) => void;
  save: (text?: string) => void;
  saveValue: (value: unknown) => void;
  cancel: () => void;
  /**
   * Saves the text (or, with `keep`, leaves the value as it was: the forms that only choose) and
   * opens the editor of the next (1) or previous (-1) editable cell.
   */
  move: (step: 1 | -1, keep?: boolean) => void;
  /** The editor starts from text typed earlier into it (it was made again): the caret goes to its end. */
  resumed: boolean;
}

export function useCellEditState(
  value: unknown,
  typeClass: TypeClass,
  nullable: boolean,
  onSave: (value: unknown) => void,
  onCancel: () => void,
  draft?: string,
  onDraft?: (text: string) => void,
  asTyped = false,
  onMove?: (step: 1 | -1) => (() => void) | null,
): CellEditState {
  const initial = useRef(formatValueForEdit(value, typeClass)).current;
  // A text field hands back every line break as "\n": the value's own breaks are put back.
  const breaks = useRef(lineBreakOf(initial)).current;
  const [text, setTextState] = useState(draft ?? initial);
  const draftSink = useRef(onDraft);
  draftSink.current = onDraft;
  const setText = useCallback((next: string) => {
    setTextState(next);
    draftSink.current?.(next);
  }, []);
  const done = useRef(false);
  const textRef = useRef(text);
  textRef.current = text;

  const cancel = useCallback(() => {
    if (done.current) return;
    done.current = true;
    onCancel();
  }, [onCancel]);

  const saveValue = useCallback(
    (v: unknown) => {
      if (done.current) return;
      done.current = true;
      onSave(v);
    },
    [onSave],
  );

  const save = useCallback(
    (override?: string) => {
      const current = withLineBreak(override ?? textRef.current, breaks);
      if (current === initial) return cancel();
      saveValue(asTyped ? current : parseEditedValue(current, typeClass, nullable));
    },
    [initial, breaks, typeClass, nullable, asTyped, cancel, saveValue],
  );

  const moveSink = useRef(onMove);
  moveSink.current = onMove;
  const move = useCallback(
    (step: 1 | -1, keep = false) => {
      if (done.current) return;
      // With no cell left that way (the grid's last or first), the editor keeps its text and the
      // focus: closing it would drop what is typed next onto the page's shortcuts.
      const open = moveSink.current?.(step);
      if (!open) return;
      if (keep) cancel();
      else save();
      open();
    },
    [save, cancel],
  );

  const resumed = useRef(draft !== undefined).current;
  return { text, setText, save, saveValue, cancel, move, resumed };
}

/** The line break a text uses first, when it is not the "\n" of a text field. */
export function lineBreakOf(text: string): '\r\n' | '\r' | null {
  const found = /\r\n|\r|\n/.exec(text)?.[0];
  return found === '\r\n' || found === '\r' ? found : null;
}

/** The text with each of its line breaks written as `lineBreak` (unchanged without one). */
export const withLineBreak = (text: string, lineBreak: string | null): string => (lineBreak ? text.replace(/\r\n|\r|\n/g, lineBreak) : text);

const FOCUS_TRIES = 60;

/**
 * Focuses an element of the floating editor as it opens. The editor is drawn transparent until
 * it is placed, and takes the focus meanwhile: keys typed at once (after a Tab from the cell
 * before) reach it instead of the page. Should the element refuse the focus (not drawn yet on a
 * busy page), it is tried again a moment later and then at each frame until it takes.
 * `onFocused` runs once it has.
 */
export function useFocusWhenShown(target: () => HTMLElement | null, onFocused?: (el: HTMLElement) => void, deps: readonly unknown[] = []): void {
  const latest = useRef({ target, onFocused });
  latest.current = { target, onFocused };
  useLayoutEffect(() => {
    let frame = 0;
    let tries = 0;
    const focus = (): boolean => {
      const el = latest.current.target();
      if (!el) return true;
      el.focus({ preventScroll: true });
      if (document.activeElement !== el) return false;
      latest.current.onFocused?.(el);
      return true;
    };
    const attempt = () => {
      if (!focus() && ++tries < FOCUS_TRIES) frame = requestAnimationFrame(attempt);
    };
    const t = focus() ? undefined : setTimeout(attempt, FOCUS_DELAY_MS);
    return () => {
      clearTimeout(t);
      cancelAnimationFrame(frame);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
}

/** Focuses the field with its text selected as the editor opens; a resumed text keeps the caret at its end. */
export function useFocusSelect(ref: RefObject<HTMLInputElement | HTMLTextAreaElement | null>, resumed = false): void {
  useFocusWhenShown(
    () => ref.current,
    () => {
      const el = ref.current;
      if (!el) return;
      if (resumed) el.setSelectionRange(el.value.length, el.value.length);
      else el.select();
    },
  );
}

function scrollingParent(el: HTMLElement | null): HTMLElement | null {
  for (let p = el?.parentElement ?? null; p; p = p.parentElement) {
    const style = getComputedStyle(p);
    if (/(auto|scroll)/.test(style.overflowY + style.overflowX)) return p;
  }
  return null;
}

export interface Placement {
  top: number;
  left: number;
}

/** Below the cell, or above it when it would pass the container's bottom − 10 px and fits above; right-aligned when it would pass the right edge − 10 px. */
export function placeEditor(cell: DOMRect, editor: { width: number; height: number }, bounds: { bottom: number; right: number }): Placement {
  let top = cell.top;
  if (cell.top + editor.height > bounds.bottom - 10 && cell.bottom - editor.height >= 0) top = cell.bottom - editor.height;
  let left = cell.left;
  if (cell.left + editor.width > bounds.right - 10) left = Math.max(0, cell.right - editor.width);
  return { top, left };
}

/** Scrolls the container sideways so that the cell is in view (its left edge first when it is wider). */
export function revealColumn(container: HTMLElement, cell: Element): void {
  const box = container.getBoundingClientRect();
  const rect = cell.getBoundingClientRect();
  if (rect.left < box.left) container.scrollLeft -= box.left - rect.left;
  else if (rect.right > box.left + container.clientWidth) container.scrollLeft += Math.min(rect.left - box.left, rect.right - box.left - container.clientWidth);
}

/**
 * Floating placement over the anchor's cell, computed 16 ms after opening (the editor is
 * transparent until then; a cell opened by Tab is first scrolled into view sideways), and a
 * mouse press outside, from 50 ms after opening, reported to `onOutside`.
 */
export function useFloatingEditor(anchor: RefObject<HTMLElement | null>, editor: RefObject<HTMLElement | null>, onOutside: () => void): CSSProperties {
  const [placement, setPlacement] = useState<Placement | null>(null);
  const outside = useRef(onOutside);
  outside.current = onOutside;

  useLayoutEffect(() => {
    const t = setTimeout(() => {
      const cell = anchor.current?.closest('td') ?? anchor.current?.parentElement ?? anchor.current;
      const box = editor.current;
      if (!cell || !box) return setPlacement({ top: 0, left: 0 });
      const container = scrollingParent(cell);
      if (container) revealColumn(container, cell);
      const bounds = container ? container.getBoundingClientRect() : { bottom: window.innerHeight, right: window.innerWidth };
      setPlacement(placeEditor(cell.getBoundingClientRect(), { width: box.offsetWidth, height: box.offsetHeight }, bounds));
    }, PLACE_DELAY_MS);
    return () => clearTimeout(t);
  }, [anchor, editor]);

  useEffect(() => {
    const opened = Date.now();
    const onDown = (event: MouseEvent) => {
      if (Date.now() - opened < OUTSIDE_ARM_MS) return;
      const box = editor.current;
      if (box && event.target instanceof Node && box.contains(event.target)) return;
      outside.current();
    };
    document.addEventListener('mousedown', onDown, true);
    return () => document.removeEventListener('mousedown', onDown, true);
  }, [editor]);

  return placement
    ? { position: 'fixed', top: placement.top, left: placement.left, zIndex: 150 }
    : { position: 'fixed', top: 0, left: 0, zIndex: 150, opacity: 0, pointerEvents: 'none' };
}

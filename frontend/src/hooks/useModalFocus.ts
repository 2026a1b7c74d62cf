// Keeps the keyboard inside an open modal card. The card takes the focus when it opens (the
// element marked `data-autofocus`, else its first enabled control, else the card itself), Tab
// and Shift+Tab cycle within it, focus that lands outside it (a click behind the backdrop, a
// view that grabs the focus) is pulled back, Escape calls `onEscape`, and the element that had
// the focus before the card opened gets it back when the card closes.
//
// The keys are caught on the window in the capture phase: a code editor behind the card handles
// Escape (and swallows it) before a listener on the document would see it.

import { useEffect, type RefObject } from 'react';
import { useLatest } from './useLatest';

const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

function focusableIn(container: HTMLElement): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !el.hasAttribute('disabled') && el.getAttribute('aria-hidden') !== 'true');
}

function initialFocus(container: HTMLElement): HTMLElement {
  const marked = container.querySelector<HTMLElement>('[data-autofocus]');
  if (marked && !marked.hasAttribute('disabled')) return marked;
  return focusableIn(container)[0] ?? container;
}

export function useModalFocus(ref: RefObject<HTMLElement | null>, isOpen: boolean, onEscape: () => void): void {
  const escape = useLatest(onEscape);

  useEffect(() => {
    if (!isOpen) return;
    const container = ref.current;
    if (!container) return;
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    initialFocus(container).focus({ preventScroll: true });

    const onKeyDown = (event: KeyboardEvent) => {
      // A closed card leaves the document before its clean-up below runs (later, on a busy
      // page): a key pressed in between belongs to what is under it.
      if (!container.isConnected) return;
      if (event.key === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
        escape.current();
        return;
      }
      if (event.key !== 'Tab') return;
      const items = focusableIn(container);
      if (items.length === 0) {
        event.preventDefault();
        container.focus({ preventScroll: true });
        return;
      }
      const at = items.indexOf(document.activeElement as HTMLElement);
      const next = event.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at === -1 || at === items.length - 1 ? 0 : at + 1;
      event.preventDefault();
      items[next].focus({ preventScroll: true });
    };
    const onFocusIn = (event: FocusEvent) => {
      if (!container.isConnected) return;
      if (event.target instanceof Node && !container.contains(event.target)) initialFocus(container).focus({ preventScroll: true });
    };
    window.addEventListener('keydown', onKeyDown, true);
    document.addEventListener('focusin', onFocusIn, true);
    return () => {
      window.removeEventListener('keydown', onKeyDown, true);
      document.removeEventListener('focusin', onFocusIn, true);
      if (previous && previous.isConnected) previous.focus({ preventScroll: true });
    };
  }, [isOpen, ref, escape]);
}

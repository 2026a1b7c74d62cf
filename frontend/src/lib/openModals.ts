// Which modal dialogs the page shows: what holds the keyboard while it is open.

// The page's own modal cards mark themselves aria-modal; the UI kit's dialogs (Radix) say only
// role and open state. Its other parts in use (menus, selects, tooltips) take no dialog role.
const OPEN_MODAL = '[aria-modal="true"], [role="dialog"][data-state="open"]';

export function openModals(): Element[] {
  return typeof document === 'undefined' ? [] : Array.from(document.querySelectorAll(OPEN_MODAL));
}

export function modalDialogOpen(): boolean {
  return openModals().length > 0;
}

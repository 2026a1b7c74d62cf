// Keys the application frame owns even while the code editor has the focus. The editor binds
// some of them itself (a chord prefix, multi-cursor, folding) and swallows them, so they are
// taken from it before it sees them and handed to the window's listeners instead.

const mod = (e: KeyboardEvent) => (e.ctrlKey || e.metaKey) && !e.altKey;

/** Mod+K (assistant), Mod+D (Docker panel), Mod+Shift+[ and ] (previous and next workspace). */
export function isFrameKey(e: KeyboardEvent): boolean {
  if (!mod(e)) return false;
  const key = e.key.toLowerCase();
  if (!e.shiftKey) return key === 'k' || key === 'd';
  return key === '[' || key === ']' || key === '{' || key === '}' || e.code === 'BracketLeft' || e.code === 'BracketRight';
}

/**
 * Listens on `host` in the capture phase (before the editor inside it): a frame key stops
 * there and a copy goes to the window, whose handling (and default prevention) is kept.
 */
export function passFrameKeys(host: HTMLElement): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (!isFrameKey(e)) return;
    e.stopPropagation();
    const copy = new KeyboardEvent('keydown', {
      key: e.key,
      code: e.code,
      ctrlKey: e.ctrlKey,
      metaKey: e.metaKey,
      shiftKey: e.shiftKey,
      altKey: e.altKey,
      repeat: e.repeat,
      bubbles: true,
      cancelable: true,
    });
    window.dispatchEvent(copy);
    if (copy.defaultPrevented) e.preventDefault();
  };
  host.addEventListener('keydown', onKey, true);
  return () => host.removeEventListener('keydown', onKey, true);
}

import { afterEach, describe, expect, it } from 'vitest';
import { isFrameKey, passFrameKeys } from './frameKeys';

describe('frame keys inside the code editor', () => {
  const cleanups: (() => void)[] = [];
  afterEach(() => cleanups.splice(0).forEach((c) => c()));

  /** A host holding an inner element that swallows every key, as the code editor does. */
  function editorHost() {
    const host = document.createElement('div');
    const inner = document.createElement('textarea');
    inner.addEventListener('keydown', (e) => {
      e.preventDefault();
      e.stopPropagation();
    });
    host.appendChild(inner);
    document.body.appendChild(host);
    cleanups.push(passFrameKeys(host), () => host.remove());
    return inner;
  }

  it.each<[KeyboardEventInit, boolean]>([
    [{ key: 'k', ctrlKey: true }, true],
    [{ key: 'd', ctrlKey: true }, true],
    [{ key: 'K', metaKey: true }, true],
    [{ key: '}', code: 'BracketRight', ctrlKey: true, shiftKey: true }, true],
    [{ key: '{', code: 'BracketLeft', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'k', ctrlKey: true, shiftKey: true }, false],
    [{ key: 'd', ctrlKey: true, altKey: true }, false],
    [{ key: 'f', ctrlKey: true }, false],
    [{ key: 'k' }, false],
    [{ key: ']', ctrlKey: true }, false],
  ])('%o reaches the window: %s', (init, reaches) => {
    const inner = editorHost();
    const seen: KeyboardEvent[] = [];
    const onKey = (e: KeyboardEvent) => {
      seen.push(e);
      e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    cleanups.push(() => window.removeEventListener('keydown', onKey));
    const event = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true });
    inner.dispatchEvent(event);
    expect(seen.length).toBe(reaches ? 1 : 0);
    expect(isFrameKey(event)).toBe(reaches);
    if (reaches) {
      expect(seen[0]).toMatchObject({ key: init.key, ctrlKey: !!init.ctrlKey, shiftKey: !!init.shiftKey });
      // The window's handling keeps the browser's own action away.
      expect(event.defaultPrevented).toBe(true);
    }
  });
});

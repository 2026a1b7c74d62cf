import { act, render } from '@testing-library/react';
import { useRef, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FOCUS_DELAY_MS, useFocusWhenShown } from './useCellEditState';

// A disabled field refuses the focus as a hidden one does in a browser: it stands for the
// floating editor that is not drawn yet when the focusing timer runs.
function Field({ shownAfterMs, onFocused }: { shownAfterMs: number; onFocused: () => void }) {
  const ref = useRef<HTMLInputElement>(null);
  const [shown, setShown] = useState(false);
  useState(() => setTimeout(() => setShown(true), shownAfterMs));
  useFocusWhenShown(() => ref.current, onFocused);
  return <input aria-label="field" ref={ref} disabled={!shown} />;
}

/** Lets time pass a frame at a time, so that React draws between the timers as a page does. */
async function passFrames(count: number) {
  for (let i = 0; i < count; i++) {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(16);
    });
  }
}

describe('useFocusWhenShown', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] }));
  afterEach(() => vi.useRealTimers());

  it.each([
    ['drawn before the focusing timer', 5],
    ['drawn only after the focusing timer has run', FOCUS_DELAY_MS + 40],
  ])('takes the focus once, when %s', async (_, shownAfterMs) => {
    const onFocused = vi.fn();
    const view = render(<Field shownAfterMs={shownAfterMs} onFocused={onFocused} />);
    await passFrames(15);
    expect(document.activeElement).toBe(view.getByLabelText('field'));
    expect(onFocused).toHaveBeenCalledTimes(1);
  });

  it('gives up without throwing when the editor closed before it was drawn', async () => {
    const onFocused = vi.fn();
    const view = render(<Field shownAfterMs={10_000} onFocused={onFocused} />);
    view.unmount();
    await passFrames(100);
    expect(onFocused).not.toHaveBeenCalled();
  });
});

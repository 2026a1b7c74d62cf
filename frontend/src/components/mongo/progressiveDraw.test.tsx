import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { useProgressiveDraw } from './progressiveDraw';

/** A clock each commit advances by `commitMs`, and frames the test runs by hand. */
function harness(commitMs: number) {
  let clock = 0;
  let frames: (() => void)[] = [];
  const options = {
    now: () => (clock += commitMs / 2),
    nextFrame: (callback: () => void) => frames.push(callback),
  };
  const runFrame = () =>
    act(() => {
      const due = frames;
      frames = [];
      for (const callback of due) callback();
    });
  return { options, runFrame, pendingFrames: () => frames.length };
}

const drawnOf = (isDrawn: (i: number) => boolean, wanted: number[]) => wanted.filter(isDrawn);

describe('useProgressiveDraw', () => {
  const wanted = Array.from({ length: 12 }, (_, i) => i);

  it.each([
    // Slow commits keep one new card per frame; quick ones double the number each time.
    { name: 'large documents: one card per frame', commitMs: 40, perFrame: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12] },
    { name: 'small documents: the view fills in a few frames', commitMs: 1, perFrame: [1, 3, 7, 12] },
  ])('$name', ({ commitMs, perFrame }) => {
    const h = harness(commitMs);
    const { result } = renderHook(() => useProgressiveDraw('page', wanted, h.options));
    const seen = [drawnOf(result.current, wanted).length];
    while (h.pendingFrames() > 0) {
      h.runFrame();
      seen.push(drawnOf(result.current, wanted).length);
    }
    expect(seen).toEqual(perFrame);
    // In view order, and nothing left waiting.
    expect(drawnOf(result.current, wanted)).toEqual(wanted);
  });

  it('a new page starts over, and cards scrolled into view join the queue', () => {
    const h = harness(40);
    const { result, rerender } = renderHook(({ key, want }) => useProgressiveDraw(key, want, h.options), { initialProps: { key: 'page 1', want: [0, 1, 2] } });
    h.runFrame();
    h.runFrame();
    expect(drawnOf(result.current, [0, 1, 2])).toEqual([0, 1, 2]);
    rerender({ key: 'page 1', want: [2, 3, 4] });
    expect(drawnOf(result.current, [2, 3, 4])).toEqual([2, 3]);
    h.runFrame();
    expect(drawnOf(result.current, [2, 3, 4])).toEqual([2, 3, 4]);
    rerender({ key: 'page 2', want: [0, 1, 2] });
    expect(drawnOf(result.current, [0, 1, 2])).toEqual([0]);
  });
});

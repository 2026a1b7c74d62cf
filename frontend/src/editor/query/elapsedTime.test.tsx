import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ElapsedTime, useRunStart } from './elapsedTime';

let viewRenders = 0;
function Status({ busy, run = 1 }: { busy: boolean; run?: number }) {
  viewRenders++;
  const since = useRunStart(busy, run);
  return busy ? <ElapsedTime since={since} /> : <span>idle</span>;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(10_000);
  viewRenders = 0;
});
afterEach(() => vi.useRealTimers());

describe('the elapsed time of a run', () => {
  it('counts from the start of the run through its first reply and its stream, ticking without redrawing the view', () => {
    const view = render(<Status busy={false} />);
    view.rerender(<Status busy />);
    act(() => void vi.advanceTimersByTime(300));
    expect(screen.getByText('300ms')).toBeInTheDocument();
    const rendersWhileTicking = viewRenders;
    act(() => void vi.advanceTimersByTime(1_000));
    expect(screen.getByText('1.3s')).toBeInTheDocument();
    expect(viewRenders).toBe(rendersWhileTicking);
    // The first reply came and the rows stream: the same run, the count goes on.
    view.rerender(<Status busy />);
    act(() => void vi.advanceTimersByTime(200));
    expect(screen.getByText('1.5s')).toBeInTheDocument();
    // The next run starts again from zero.
    view.rerender(<Status busy={false} />);
    act(() => void vi.advanceTimersByTime(5_000));
    view.rerender(<Status busy />);
    expect(screen.getByText('0ms')).toBeInTheDocument();
    act(() => void vi.advanceTimersByTime(100));
    expect(screen.getByText('100ms')).toBeInTheDocument();
  });

  it('starts again from zero when a new run takes over from one still running', () => {
    const view = render(<Status busy run={1} />);
    act(() => void vi.advanceTimersByTime(5_000));
    expect(screen.getByText('5.0s')).toBeInTheDocument();
    view.rerender(<Status busy run={2} />);
    expect(screen.getByText('0ms')).toBeInTheDocument();
    act(() => void vi.advanceTimersByTime(200));
    expect(screen.getByText('200ms')).toBeInTheDocument();
  });
});

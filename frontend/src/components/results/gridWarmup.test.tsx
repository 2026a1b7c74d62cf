import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../platform/bridge', () => ({ invoke: vi.fn(), clipboard: { writeText: vi.fn() } }));

const { warmResultGrid, resetGridWarmup } = await import('./gridWarmup');

afterEach(() => resetGridWarmup());

describe('the grid run once ahead of its first result', () => {
  it('draws rows of every kind of value off the document, leaves nothing behind, and runs once per page', () => {
    const scheduled: Array<() => void> = [];
    const schedule = (run: () => void) => void scheduled.push(run);
    const errors = vi.spyOn(console, 'error');
    const made = vi.spyOn(document, 'createElement');
    const before = document.body.innerHTML;

    warmResultGrid(schedule);
    warmResultGrid(schedule);
    expect(scheduled).toHaveLength(1);
    // Nothing runs until the page is idle.
    expect(made).not.toHaveBeenCalled();

    let added = 0;
    const observer = new MutationObserver((records) => (added += records.length));
    observer.observe(document.documentElement, { childList: true, subtree: true, attributes: true });
    scheduled[0]();
    observer.takeRecords();
    observer.disconnect();

    const tags = made.mock.calls.map(([tag]) => String(tag).toLowerCase());
    // The body's rows with their cells, not only the frame around them.
    expect(tags.filter((t) => t === 'tr').length).toBeGreaterThan(1);
    expect(tags.filter((t) => t === 'td').length).toBeGreaterThan(10);
    expect(added).toBe(0);
    expect(document.body.innerHTML).toBe(before);
    expect(errors).not.toHaveBeenCalled();
  });
});

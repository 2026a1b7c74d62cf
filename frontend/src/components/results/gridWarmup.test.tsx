import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../platform/bridge', () => ({ invoke: vi.fn(), clipboard: { writeText: vi.fn() } }));

const { warmResultGrid, resetGridWarmup } = await import('./gridWarmup');

afterEach(() => resetGridWarmup());

describe('the grid run once ahead of its first result', () => {
  it('draws rows of every kind of value, lays them out hidden within one task, leaves nothing behind, and runs once per page', () => {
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

    // Each read of a box while the warm grid is in the document: was it hidden, and were its rows there.
    const reads: Array<{ hidden: boolean; rows: number }> = [];
    // The box the warm grid is given, as a browser lays it out (this DOM lays nothing out).
    const saved = (['offsetHeight', 'clientWidth', 'clientHeight'] as const).map((k) => [k, Object.getOwnPropertyDescriptor(HTMLElement.prototype, k)] as const);
    Object.defineProperty(HTMLElement.prototype, 'clientWidth', { configurable: true, get: () => 1000 });
    Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get: () => 400 });
    Object.defineProperty(HTMLElement.prototype, 'offsetHeight', {
      configurable: true,
      get(this: HTMLElement) {
        if (this.isConnected && this.querySelector('tr[data-row]')) {
          const style = this.style;
          reads.push({ hidden: style.visibility === 'hidden' && style.position === 'fixed' && this.getAttribute('aria-hidden') === 'true', rows: this.querySelectorAll('tr[data-row]').length });
        }
        return 0;
      },
    });
    try {
      scheduled[0]();
    } finally {
      for (const [k, d] of saved) if (d) Object.defineProperty(HTMLElement.prototype, k, d);
    }

    const tags = made.mock.calls.map(([tag]) => String(tag).toLowerCase());
    // The body's rows with their cells, not only the frame around them.
    expect(tags.filter((t) => t === 'tr').length).toBeGreaterThan(1);
    expect(tags.filter((t) => t === 'td').length).toBeGreaterThan(10);
    expect(reads.length).toBeGreaterThan(0);
    expect(reads.every((r) => r.hidden && r.rows > 1)).toBe(true);
    expect(document.body.innerHTML).toBe(before);
    expect(document.querySelector('[data-testid="data-grid"]')).toBeNull();
    expect(errors).not.toHaveBeenCalled();
  });
});

import { render, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../platform/bridge', () => ({ invoke: vi.fn(), clipboard: { writeText: vi.fn() } }));

const { DataGrid } = await import('./DataGrid');
const { columnWidthVar } = await import('./gridWidths');
const { scrollbarWidth } = await import('../../lib/scrollbarWidth');

const saved = (['clientWidth', 'clientHeight', 'scrollHeight', 'offsetWidth'] as const).map((k) => [k, Object.getOwnPropertyDescriptor(HTMLElement.prototype, k)] as const);
afterEach(() => {
  for (const [k, d] of saved) if (d) Object.defineProperty(HTMLElement.prototype, k, d);
});

describe('the grid lays its rows out once', () => {
  it("reads its container's width before any row is drawn, and draws the rows at the fitted widths", () => {
    // Rows in the page when the width is first read, for each read of the grid's scroll box.
    const rowsAtRead: number[] = [];
    Object.defineProperty(HTMLElement.prototype, 'clientWidth', {
      configurable: true,
      get(this: HTMLElement) {
        if (this.dataset.testid === 'data-grid-scroll') rowsAtRead.push(document.querySelectorAll('tr[data-row]').length);
        return 600;
      },
    });
    Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get: () => 600 });
    const columns = [{ name: 'id', dataType: 'int4', isNullable: false, isPrimaryKey: false }];
    const rows = Array.from({ length: 5 }, (_, i) => ({ id: i }));
    const view = render(<DataGrid columns={columns} rows={rows} showRowNumbers selectable />);
    expect(rowsAtRead[0]).toBe(0);
    expect(view.container.querySelectorAll('tr[data-row]')).toHaveLength(5);
    // 600 px less the check boxes (40), the row numbers (48) and 20: the one column takes the rest.
    expect(view.container.querySelector('table')!.style.getPropertyValue(columnWidthVar(0))).toBe('492px');
  });
});

describe('a grid given its first box', () => {
  it('draws the rows in view in its first render, fitted to the box less the scrollbar, and the rows around them once painted', async () => {
    // Rows in the page at each read of the grid's scroll box (each read lays the page out).
    const rowsAtRead: number[] = [];
    // Scroll boxes here give their scrollbar 8 px (the probe measuring it scrolls both ways).
    const probe = (el: HTMLElement) => el.style.overflow === 'scroll';
    Object.defineProperty(HTMLElement.prototype, 'offsetWidth', { configurable: true, get: () => 108 });
    for (const k of ['clientWidth', 'clientHeight'] as const)
      Object.defineProperty(HTMLElement.prototype, k, {
        configurable: true,
        get(this: HTMLElement) {
          if (probe(this)) return 100;
          if (this.dataset.testid === 'data-grid-scroll') rowsAtRead.push(document.querySelectorAll('tr[data-row]').length);
          return k === 'clientWidth' ? 600 : 300;
        },
      });
    const columns = [{ name: 'id', dataType: 'int4', isNullable: false, isPrimaryKey: false }];
    const rows = Array.from({ length: 400 }, (_, i) => ({ id: i }));
    const bar = scrollbarWidth();
    expect(bar).toBe(8);
    // Scrolling the box lays the page out as reading it does.
    const scrolledAt: number[] = [];
    const kept = HTMLElement.prototype.scrollTo;
    HTMLElement.prototype.scrollTo = function (this: HTMLElement) {
      if (this.dataset.testid === 'data-grid-scroll') scrolledAt.push(document.querySelectorAll('tr[data-row]').length);
    } as typeof HTMLElement.prototype.scrollTo;
    try {
      const view = render(<DataGrid columns={columns} rows={rows} showRowNumbers selectable initialBox={{ width: 600 + bar, height: 300 }} />);
      // Nothing is read from or written to the scroll box before the first rows are painted.
      expect(rowsAtRead).toEqual([]);
      expect(scrolledAt).toEqual([]);
      // 300 px of 29 px rows: eleven rows show, and only they are drawn at first.
      expect(view.container.querySelectorAll('tr[data-row]')).toHaveLength(11);
      // The 400 rows overflow the box, so the scrollbar's width is taken off before the columns share it.
      expect(view.container.querySelector('table')!.style.getPropertyValue(columnWidthVar(0))).toBe('492px');
      await waitFor(() => expect(view.container.querySelectorAll('tr[data-row]')).toHaveLength(16));
      // Then the box is followed as usual.
      expect(rowsAtRead.length + scrolledAt.length).toBeGreaterThan(0);
    } finally {
      HTMLElement.prototype.scrollTo = kept;
    }
  });
});

describe('a row just added', () => {
  it('is scrolled into view as it is added, before any editor opens on it', () => {
    Object.defineProperty(HTMLElement.prototype, 'clientWidth', { configurable: true, get: () => 600 });
    Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get: () => 300 });
    Object.defineProperty(HTMLElement.prototype, 'scrollHeight', { configurable: true, get: () => 20_000 });
    const scrolls: number[] = [];
    const scrollTo = vi.fn(function (this: HTMLElement, options?: ScrollToOptions) {
      if (this.dataset.testid === 'data-grid-scroll' && typeof options?.top === 'number') scrolls.push(options.top);
    });
    const kept = HTMLElement.prototype.scrollTo;
    HTMLElement.prototype.scrollTo = scrollTo as typeof HTMLElement.prototype.scrollTo;
    try {
      const columns = [{ name: 'id', dataType: 'int4', isNullable: false, isPrimaryKey: false }];
      const rows = Array.from({ length: 400 }, (_, i) => ({ id: i }));
      const view = render(<DataGrid columns={columns} rows={rows} newRows={[]} selectable isEditable />);
      const atMount = scrolls.length;
      view.rerender(<DataGrid columns={columns} rows={rows} newRows={[{}]} selectable isEditable />);
      // Scrolled near the end, with no editing cell given.
      expect(scrolls.length).toBeGreaterThan(atMount);
      expect(Math.max(...scrolls.slice(atMount))).toBeGreaterThan(390 * 20);
    } finally {
      HTMLElement.prototype.scrollTo = kept;
    }
  });
});

// The result grid's code, run once while the page is idle, before its first real result.
// A page's first rows are otherwise drawn by code that has never run: the engine compiles and
// interprets the grid, its rows, its cell drawing and the virtualizer for the first time in
// the very task that must show them, about a quarter of the time from the reply to the frame
// with the rows; and the first layout of the grid's cells (their fonts at the grid's sizes, the
// shaping of their text) is paid there too. A small grid of one value of each kind the grid
// draws is rendered here, laid out once in a hidden, contained box far off-screen and taken
// down in the same task: no frame ever shows it, nothing can read it out or reach it, and no
// test id appears twice once the task is over.

import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import type { Column } from '../../types';
import { DataGrid } from './DataGrid';

type Schedule = (run: () => void) => void;

const whenIdle: Schedule = (run) => {
  if (typeof requestIdleCallback === 'function') requestIdleCallback(run, { timeout: 2_000 });
  else setTimeout(run, 200);
};

const column = (name: string, dataType: string): Column => ({ name, dataType, isNullable: true, isPrimaryKey: false });

const COLUMNS: Column[] = [
  column('id', 'int8'),
  column('name', 'text'),
  column('amount', 'numeric'),
  column('active', 'bool'),
  column('at', 'timestamptz'),
  column('day', 'date'),
  column('doc', 'jsonb'),
  column('uid', 'uuid'),
  column('note', 'text'),
];

const ROWS = Array.from({ length: 6 }, (_, i) => ({
  id: i + 1,
  name: `name ${i}`,
  amount: `${i}.50`,
  active: i % 2 === 0,
  at: '2026-01-01 10:00:00+00:00',
  day: '2026-01-01',
  doc: { n: i },
  uid: '00000000-0000-4000-8000-000000000000',
  note: i % 3 === 0 ? null : '{"a":1}',
}));

let started = false;

/** Runs the grid once, hidden, when the page is next idle; later calls do nothing. */
export function warmResultGrid(schedule: Schedule = whenIdle): void {
  if (started) return;
  started = true;
  schedule(() => {
    const host = document.createElement('div');
    host.style.cssText = 'position:fixed;left:-20000px;top:0;width:1000px;height:400px;visibility:hidden;contain:strict;pointer-events:none';
    host.setAttribute('aria-hidden', 'true');
    const root = createRoot(host);
    try {
      // In the document from the start: the grid measures its box as it mounts, and a box
      // outside the document has no size, so no rows would stay to be laid out.
      document.body.appendChild(host);
      flushSync(() => root.render(<DataGrid columns={COLUMNS} rows={ROWS} selectable showRowNumbers initialBox={{ width: 1000, height: 400 }} />));
      // Reading a box lays the grid out now, inside this task.
      void host.offsetHeight;
    } catch {
      // Only a head start: the real grid draws the same way without it.
    } finally {
      root.unmount();
      host.remove();
    }
  });
}

/** For tests: lets the next call warm again. */
export function resetGridWarmup(): void {
  started = false;
}

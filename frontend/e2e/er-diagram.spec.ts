// The ER diagram against the real back end: a PostgreSQL schema with single and composite foreign
// keys and a 20-column table, and a SQLite file. Dragging snaps to 20, Refresh restores the layout,
// wheel zoom never scrolls the page, "Fit all" stays at or under 100 %, the minimap centres what
// it is clicked on, and the SVG and PNG files are written by the real file plugin.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { expect, test, type BridgeTap } from './support/fixtures';
import type { Backend } from './support/backend';
import { callBackend, connectionConfig, dismissToasts, pgServer, psql, screenshot } from './support/shell';

const pg = pgServer();
const DB = `zt_erdemo_${process.pid}`;

test.skip(!pg, 'needs the PostgreSQL that scripts/test starts (ZENTROVA_TEST_PG_PORT)');
test.describe.configure({ mode: 'serial' });

const wideColumns = Array.from({ length: 19 }, (_, i) => `c${i + 1} text`).join(', ');

test.beforeAll(() => {
  psql(pg!, 'postgres', `DROP DATABASE IF EXISTS ${DB}`);
  psql(pg!, 'postgres', `CREATE DATABASE ${DB}`);
  psql(
    pg!,
    DB,
    [
      // Only er_demo: the tree's "ER Diagram" opens the first schema when there is no "public".
      'DROP SCHEMA public CASCADE',
      'CREATE SCHEMA er_demo',
      'CREATE TABLE er_demo.customers (id serial PRIMARY KEY, name text NOT NULL, email text)',
      'CREATE TABLE er_demo.orders (id serial PRIMARY KEY, customer_id int REFERENCES er_demo.customers(id) ON DELETE CASCADE, total numeric(10,2))',
      'CREATE TABLE er_demo.order_lines (order_id int REFERENCES er_demo.orders(id), line_no int, qty int, PRIMARY KEY (order_id, line_no))',
      'CREATE TABLE er_demo.shipments (id serial PRIMARY KEY, order_id int, line_no int, FOREIGN KEY (order_id, line_no) REFERENCES er_demo.order_lines(order_id, line_no))',
      `CREATE TABLE er_demo.wide_table (id int PRIMARY KEY, ${wideColumns})`,
      'CREATE TABLE er_demo.lonely (note text)',
    ].join('; '),
  );
});

const homeOf = (backend: Backend) => path.join(backend.root, 'home');
const canvasOf = (page: Page) => page.getByRole('application', { name: 'Diagram canvas - pan and zoom' });
const box = (page: Page, table: string) => page.locator(`[data-table="${table}"][role="button"]`);
const zoomLabel = (page: Page) => page.getByTestId('er-zoom');

async function styleOf(locator: Locator): Promise<{ left: number; top: number; height: number }> {
  return locator.evaluate((el) => {
    const s = (el as HTMLElement).style;
    return { left: parseFloat(s.left), top: parseFloat(s.top), height: parseFloat(s.height) };
  });
}

async function openDiagram(page: Page, backend: Backend, boot: () => Promise<void>, name: string, config: Record<string, unknown>) {
  await callBackend(backend, 'create_connection', { config });
  await page.setViewportSize({ width: 1440, height: 900 });
  await boot();
  page.on('console', (m) => process.env.ZT_DEBUG && console.log('[page]', m.text()));
  await page.getByTestId('sidebar').getByRole('button', { name: `${name}, not connected`, exact: true }).click();
  await expect(page.getByTestId('sidebar').getByRole('button', { name: `${name}, session active`, exact: true })).toBeVisible();
  await page.getByTestId('structure-tree').getByRole('button', { name: 'ER Diagram' }).click();
  await expect(canvasOf(page)).toBeVisible();
}

async function answerSave(tap: BridgeTap, file: string) {
  tap.clear();
  tap.answer(/^plugin:dialog\|save$/, (call, t) => t.reply(call, file));
}

test('a PostgreSQL schema: drag, refresh, zoom, fit, minimap, selection, search and both exports', async ({ page, backend, boot, tap }) => {
  test.setTimeout(90_000);
  await tap.install(page);
  await openDiagram(page, backend, boot, 'ER demo', connectionConfig(pg!, 'ER demo', DB));

  await expect(page.getByTestId('er-counts')).toHaveText('6 tables • 3 relationships');
  await expect(page.getByRole('button', { name: 'Table shipments in schema er_demo' })).toBeVisible();
  // 20 columns: 15 lines and "+5 more columns", and the box is exactly as tall as those 16 lines.
  await expect(box(page, 'wide_table')).toContainText('+5 more columns');
  expect((await styleOf(box(page, 'wide_table'))).height).toBe(40 + 24 * 16 + 20);
  expect((await box(page, 'wide_table').boundingBox())!.height).toBeCloseTo(40 + 24 * 16 + 20, 0);
  await expect(page.getByTestId('er-arrows')).toHaveAttribute('data-routing', 'done');
  // Arrows end on the target box's edge: every arrow's last point lies on a box's border.
  const ends = await page.evaluate(() =>
    [...document.querySelectorAll('[data-testid="er-arrows"] path[marker-end]')].map((p) => {
      const m = /L ([\d.-]+) ([\d.-]+)$/.exec(p.getAttribute('d') ?? '')!;
      return { x: Number(m[1]), y: Number(m[2]) };
    }),
  );
  expect(ends).toHaveLength(3);
  const boxes = await page.evaluate(() =>
    [...document.querySelectorAll<HTMLElement>('[data-table][role="button"]')].map((el) => ({ x: parseFloat(el.style.left), y: parseFloat(el.style.top), h: parseFloat(el.style.height) })),
  );
  for (const e of ends) {
    const onEdge = boxes.some((b) => (Math.abs(e.y - b.y) < 0.01 || Math.abs(e.y - (b.y + b.h)) < 0.01 ? e.x >= b.x && e.x <= b.x + 220 : (Math.abs(e.x - b.x) < 0.01 || Math.abs(e.x - (b.x + 220)) < 0.01) && e.y >= b.y && e.y <= b.y + b.h));
    expect(onEdge, `arrow end ${JSON.stringify(e)} lies on a box edge`).toBe(true);
  }

  // The box the layout put at (80, 80), dragged 33 to the right, lands on 120; Refresh restores it.
  const first = page.locator('[data-table][role="button"][style*="left: 80px; top: 80px"]').first();
  const firstName = (await first.getAttribute('data-table'))!;
  const start = (await first.boundingBox())!;
  await page.mouse.move(start.x + 60, start.y + 20);
  await page.mouse.down();
  for (let dx = 5; dx <= 33; dx += 4) await page.mouse.move(start.x + 60 + Math.min(dx, 33), start.y + 20);
  await page.mouse.move(start.x + 60 + 33, start.y + 20);
  await page.mouse.up();
  expect(await styleOf(box(page, firstName))).toMatchObject({ left: 120, top: 80 });
  await page.getByTestId('er-diagram').getByRole('button', { name: 'Refresh' }).click();
  await expect.poll(() => styleOf(box(page, firstName))).toMatchObject({ left: 80, top: 80 });

  // A drag keeps following the pointer outside the canvas, until the button is released.
  const canvasRect = (await canvasOf(page).boundingBox())!;
  const b = (await box(page, firstName).boundingBox())!;
  await page.mouse.move(b.x + 20, b.y + 20);
  await page.mouse.down();
  await page.mouse.move(b.x + 20, canvasRect.y - 20, { steps: 5 }); // over the toolbar
  await page.mouse.move(b.x + 20, canvasRect.y + canvasRect.height + 15, { steps: 10 }); // over the footer
  await page.mouse.up();
  const dragged = await styleOf(box(page, firstName));
  expect(dragged.top).toBe(Math.round((80 + canvasRect.y + canvasRect.height + 15 - (b.y + 20)) / 20) * 20);

  // Panning from the background also follows the pointer beyond the canvas.
  const layer = page.getByTestId('er-layer');
  await page.mouse.move(canvasRect.x + canvasRect.width - 250, canvasRect.y + 30);
  await page.mouse.down();
  await page.mouse.move(canvasRect.x + canvasRect.width + 40, canvasRect.y + 30 + 40, { steps: 6 });
  await page.mouse.up();
  await expect(layer).toHaveAttribute('style', /translate\(290px, 40px\)/);

  // Ten wheel-downs: 25 %, the zoom-out button disabled, and the page never scrolled by them.
  await page.evaluate(() => {
    (window as unknown as { __wheel: boolean[] }).__wheel = [];
    window.addEventListener('wheel', (e) => (window as unknown as { __wheel: boolean[] }).__wheel.push(e.defaultPrevented));
  });
  await page.mouse.move(canvasRect.x + 300, canvasRect.y + 300);
  for (let i = 0; i < 10; i++) await page.mouse.wheel(0, 100);
  await expect(zoomLabel(page)).toHaveText('25%');
  await expect(page.getByRole('button', { name: 'Zoom out' })).toBeDisabled();
  expect(await page.evaluate(() => (window as unknown as { __wheel: boolean[] }).__wheel)).toEqual(Array(10).fill(true));
  await page.mouse.wheel(50, 0); // sideways zooms in
  await expect(zoomLabel(page)).toHaveText('35%');

  // Fit all never enlarges beyond 100 % and brings every box into the canvas.
  await page.getByRole('button', { name: 'Fit all' }).click();
  const fitted = Number((await zoomLabel(page).textContent())!.replace('%', ''));
  expect(fitted).toBeLessThanOrEqual(100);
  expect(fitted).toBeGreaterThanOrEqual(25);
  for (const name of ['customers', 'orders', 'order_lines', 'shipments', 'wide_table', 'lonely']) {
    const r = (await box(page, name).boundingBox())!;
    expect(r.x).toBeGreaterThanOrEqual(canvasRect.x - 1);
    expect(r.y + r.height).toBeLessThanOrEqual(canvasRect.y + canvasRect.height + 1);
  }

  // Clicking a table's mark in the minimap puts that spot of the diagram in the canvas's middle.
  const mark = (await page.locator('[aria-label="Diagram minimap - click to navigate"] rect[data-table="lonely"]').boundingBox())!;
  await page.mouse.click(mark.x + mark.width / 2, mark.y + mark.height / 2);
  const zoom = Number(/scale\(([\d.]+)\)/.exec((await layer.getAttribute('style'))!)![1]);
  expect(Math.round(zoom * 100)).toBe(fitted);
  const lonely = (await box(page, 'lonely').boundingBox())!;
  expect(lonely.x + 110 * zoom).toBeCloseTo(canvasRect.x + canvasRect.width / 2, -1);
  expect(lonely.y + 15 * zoom).toBeCloseTo(canvasRect.y + canvasRect.height / 2, -1);

  // Selection dims every unrelated box; search highlights tables with a matching column.
  await page.getByTestId('er-diagram').getByRole('button', { name: 'Refresh' }).click();
  await expect.poll(() => styleOf(box(page, firstName))).toMatchObject({ left: 80, top: 80 });
  await page.getByRole('button', { name: 'Fit all' }).click();
  await box(page, 'orders').click();
  await expect(page.getByTestId('er-selection')).toHaveText('Selected: orders • Click background to deselect');
  for (const [name, dimmed] of [['orders', false], ['customers', false], ['order_lines', false], ['shipments', true], ['lonely', true]] as const) {
    if (dimmed) await expect(box(page, name)).toHaveClass(/opacity-20/);
    else await expect(box(page, name)).not.toHaveClass(/opacity-20/);
  }
  await page.getByTestId('er-diagram').getByRole('button', { name: 'Search', exact: true }).click();
  await expect(page.getByRole('textbox', { name: 'Search tables' })).toBeFocused();
  await page.keyboard.type('LINE');
  await expect(box(page, 'shipments')).toHaveClass(/border-accent-warning/);
  await expect(box(page, 'order_lines')).toHaveClass(/border-accent-warning/);
  await expect(box(page, 'customers')).not.toHaveClass(/border-accent-warning/);
  await screenshot(page, 'er-selected');
  await page.getByRole('button', { name: 'Close search' }).click();

  // The overview picture, without the selection and without the connection toast.
  await canvasOf(page).click({ position: { x: 5, y: 5 } });
  await page.getByRole('button', { name: 'Fit all' }).click();
  await dismissToasts(page);
  await expect(page.getByTestId('toast')).toHaveCount(0);
  await screenshot(page, 'er-diagram');

  // SVG file: the dialog's options, the written document, and the toast.
  const svgFile = path.join(homeOf(backend), 'diagram.svg');
  await answerSave(tap, svgFile);
  await page.getByRole('button', { name: 'Export diagram' }).click();
  await page.getByRole('menuitem', { name: /Export as SVG/ }).click();
  await expect(page.getByTestId('toast').filter({ hasText: 'Diagram exported' })).toContainText('Saved as diagram.svg');
  expect(tap.callsOf('plugin:dialog|save').at(-1)!.args).toEqual({
    options: { title: 'Export ER Diagram as SVG', defaultPath: 'er-diagram-er_demo.svg', filters: [{ name: 'SVG Image', extensions: ['svg'] }] },
  });
  const svg = readFileSync(svgFile, 'utf8');
  expect(svg).toMatch(/^<svg xmlns="http:\/\/www.w3.org\/2000\/svg" width="(\d+)" height="(\d+)"/);
  expect(svg).toContain('+5 more...</text>');
  expect(svg.match(/class="relationship"/g)).toHaveLength(3);
  const [, svgW, svgH] = /width="(\d+)" height="(\d+)"/.exec(svg)!.map(Number);

  // PNG file: twice the SVG's size.
  const pngFile = path.join(homeOf(backend), 'diagram.png');
  await answerSave(tap, pngFile);
  await page.getByRole('button', { name: 'Export diagram' }).click();
  await page.getByRole('menuitem', { name: /Export as PNG/ }).click();
  await expect(page.getByTestId('toast').filter({ hasText: 'Saved as diagram.png' })).toBeVisible();
  const png = readFileSync(pngFile);
  expect(png.subarray(0, 8).toString('hex')).toBe('89504e470d0a1a0a');
  expect([png.readUInt32BE(16), png.readUInt32BE(20)]).toEqual([svgW * 2, svgH * 2]);

  // A cancelled dialog writes nothing and says nothing.
  tap.clear();
  tap.answer(/^plugin:dialog\|save$/, (call, t) => t.reply(call, null));
  const toasts = await page.getByTestId('toast').count();
  await page.getByRole('button', { name: 'Export diagram' }).click();
  await page.getByRole('menuitem', { name: /Export as SVG/ }).click();
  await expect(page.getByRole('menu')).toHaveCount(0);
  expect(await page.getByTestId('toast').count()).toBeLessThanOrEqual(toasts);
});

test('a SQLite file: tables, a composite foreign key, and an SVG named after the schema', async ({ page, backend, boot, tap }) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'zentrova-er-'));
  const file = path.join(dir, 'er.db');
  execFileSync('sqlite3', [
    file,
    [
      'CREATE TABLE authors (id INTEGER PRIMARY KEY, name TEXT NOT NULL)',
      'CREATE TABLE books (id INTEGER PRIMARY KEY, author_id INTEGER REFERENCES authors(id) ON DELETE CASCADE, title TEXT)',
      'CREATE TABLE editions (book_id INTEGER REFERENCES books(id), number INTEGER, PRIMARY KEY (book_id, number))',
      'CREATE TABLE prints (id INTEGER PRIMARY KEY, book_id INTEGER, number INTEGER, FOREIGN KEY (book_id, number) REFERENCES editions(book_id, number))',
    ].join('; ') + ';',
  ]);
  await tap.install(page);
  await openDiagram(page, backend, boot, 'er.db', { name: 'er.db', driver: 'sqlite', host: '', port: 0, username: '', database: file, sslMode: 'disable', useSrv: false });
  await expect(page.getByTestId('er-counts')).toHaveText('4 tables • 3 relationships');
  await expect(page.getByRole('button', { name: /^Table prints/ })).toBeVisible();
  expect(await page.locator('[data-testid="er-arrows"] path[marker-end]').count()).toBe(3);
  // The CASCADE key is drawn solid, the others dashed.
  expect(await page.locator('[data-testid="er-arrows"] path[marker-end]:not([stroke-dasharray])').count()).toBe(1);

  // On a canvas larger than the diagram, "Fit all" from 150 % comes back to 100 %, never above.
  await page.setViewportSize({ width: 1900, height: 1400 });
  const canvas = (await canvasOf(page).boundingBox())!;
  await page.mouse.move(canvas.x + 200, canvas.y + 200);
  for (let i = 0; i < 5; i++) await page.mouse.wheel(0, -100);
  await expect(zoomLabel(page)).toHaveText('150%');
  await page.getByRole('button', { name: 'Fit all' }).click();
  await expect(zoomLabel(page)).toHaveText('100%');
  // Centred: the space left of the leftmost box equals the space right of the rightmost one.
  const rects = await Promise.all(['authors', 'books', 'editions', 'prints'].map(async (t) => (await box(page, t).boundingBox())!));
  const left = Math.min(...rects.map((r) => r.x)) - canvas.x;
  const right = canvas.x + canvas.width - Math.max(...rects.map((r) => r.x + r.width));
  expect(Math.abs(left - right)).toBeLessThan(2);

  const svgFile = path.join(homeOf(backend), 'sqlite.svg');
  await answerSave(tap, svgFile);
  await page.getByRole('button', { name: 'Export diagram' }).click();
  await page.getByRole('menuitem', { name: /Export as SVG/ }).click();
  await expect(page.getByTestId('toast').filter({ hasText: 'Saved as sqlite.svg' })).toBeVisible();
  const defaultPath = (tap.callsOf('plugin:dialog|save').at(-1)!.args as { options: { defaultPath: string } }).options.defaultPath;
  expect(defaultPath).toMatch(/^er-diagram-.+\.svg$/);
  expect(readFileSync(svgFile, 'utf8')).toContain('>prints</text>');
});

test('without a file dialog (the served page) both exports arrive as browser downloads that open', async ({ page, backend, boot }) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'zentrova-er-'));
  const file = path.join(dir, 'small.db');
  execFileSync('sqlite3', [file, 'CREATE TABLE a (id INTEGER PRIMARY KEY); CREATE TABLE b (id INTEGER PRIMARY KEY, a_id INTEGER REFERENCES a(id));']);
  // No tap: the back end, which has no display, refuses the dialog itself.
  await openDiagram(page, backend, boot, 'small.db', { name: 'small.db', driver: 'sqlite', host: '', port: 0, username: '', database: file, sslMode: 'disable', useSrv: false });
  await expect(page.getByTestId('er-counts')).toHaveText('2 tables • 1 relationships');

  const exportAs = async (kind: 'SVG' | 'PNG') => {
    await page.getByRole('button', { name: 'Export diagram' }).click();
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('menuitem', { name: new RegExp(`Export as ${kind}`) }).click()]);
    expect(download.suggestedFilename()).toMatch(new RegExp(`^er-diagram-.+\\.${kind.toLowerCase()}$`));
    const saved = path.join(dir, download.suggestedFilename());
    await download.saveAs(saved);
    await expect(page.getByTestId('toast').filter({ hasText: 'Diagram exported' }).last()).toContainText(`Saved as ${download.suggestedFilename()}`);
    return saved;
  };
  const svg = readFileSync(await exportAs('SVG'), 'utf8');
  // The file parses as SVG and holds both tables.
  const parsed = await page.evaluate((text) => {
    const doc = new DOMParser().parseFromString(text, 'image/svg+xml');
    return { root: doc.documentElement.nodeName, errors: doc.getElementsByTagName('parsererror').length };
  }, svg);
  expect(parsed).toEqual({ root: 'svg', errors: 0 });
  expect(svg).toContain('>b</text>');
  const png = readFileSync(await exportAs('PNG'));
  expect(png.subarray(0, 8).toString('hex')).toBe('89504e470d0a1a0a');
  const [, w, h] = /width="(\d+)" height="(\d+)"/.exec(svg)!.map(Number);
  expect([png.readUInt32BE(16), png.readUInt32BE(20)]).toEqual([w * 2, h * 2]);
});

test('a table whose name holds a control character still exports as an image that opens', async ({ page, backend, boot }) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'zentrova-er-'));
  const file = path.join(dir, 'odd.db');
  // Quoted identifiers may hold any character but NUL; XML cannot carry this one at all.
  execFileSync('sqlite3', [file, 'CREATE TABLE "bell\u0007tab" (id INTEGER PRIMARY KEY, "c\u0001" TEXT);']);
  await openDiagram(page, backend, boot, 'odd.db', { name: 'odd.db', driver: 'sqlite', host: '', port: 0, username: '', database: file, sslMode: 'disable', useSrv: false });
  await expect(page.getByTestId('er-counts')).toHaveText('1 tables • 0 relationships');
  const exportAs = async (kind: 'SVG' | 'PNG') => {
    await page.getByRole('button', { name: 'Export diagram' }).click();
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('menuitem', { name: new RegExp(`Export as ${kind}`) }).click()]);
    const saved = path.join(dir, download.suggestedFilename());
    await download.saveAs(saved);
    await expect(page.getByTestId('toast').filter({ hasText: 'Diagram exported' }).last()).toBeVisible();
    return saved;
  };
  const svg = readFileSync(await exportAs('SVG'), 'utf8');
  const parsed = await page.evaluate((text) => {
    const doc = new DOMParser().parseFromString(text, 'image/svg+xml');
    return { errors: doc.getElementsByTagName('parsererror').length, texts: [...doc.getElementsByTagName('text')].map((t) => t.textContent) };
  }, svg);
  expect(parsed.errors).toBe(0);
  expect(parsed.texts).toEqual(expect.arrayContaining(['bell\ufffdtab', 'c\ufffd']));
  expect(readFileSync(await exportAs('PNG')).subarray(0, 8).toString('hex')).toBe('89504e470d0a1a0a');
});

/** The arrows of the drawn diagram that run through a box they do not connect (by table name). */
function crossings(arrows: { d: string }[], boxes: { name: string; x: number; y: number; w: number; h: number }[]): string[] {
  const out: string[] = [];
  for (const { d } of arrows) {
    const tokens = d.trim().split(/\s+/);
    const points: { x: number; y: number }[] = [];
    for (let i = 0; i < tokens.length; ) {
      if (tokens[i] === 'A') {
        points.push({ x: Number(tokens[i + 6]), y: Number(tokens[i + 7]) });
        i += 8;
      } else {
        points.push({ x: Number(tokens[i + 1]), y: Number(tokens[i + 2]) });
        i += 3;
      }
    }
    const on = (b: (typeof boxes)[number], p: { x: number; y: number }) => p.x >= b.x - 0.01 && p.x <= b.x + b.w + 0.01 && p.y >= b.y - 0.01 && p.y <= b.y + b.h + 0.01;
    const ends = [points[0], points[points.length - 1]];
    for (const b of boxes) {
      if (ends.some((p) => on(b, p))) continue;
      for (let i = 1; i < points.length; i++) {
        const [p, q] = [points[i - 1], points[i]];
        if (Math.max(p.x, q.x) > b.x && Math.min(p.x, q.x) < b.x + b.w && Math.max(p.y, q.y) > b.y && Math.min(p.y, q.y) < b.y + b.h) {
          out.push(`${d} crosses ${b.name}`);
          break;
        }
      }
    }
  }
  return out;
}

test('pgbench: no arrow passes through a table it does not connect, on screen or in the exported image', async ({ page, backend, boot }) => {
  const bench = `zt_erbench_${process.pid}`;
  psql(pg!, 'postgres', `DROP DATABASE IF EXISTS ${bench}`);
  psql(pg!, 'postgres', `CREATE DATABASE ${bench}`);
  // The tables and foreign keys of `pgbench -i --foreign-keys`.
  psql(
    pg!,
    bench,
    [
      'CREATE TABLE pgbench_branches (bid int PRIMARY KEY, bbalance int, filler char(88))',
      'CREATE TABLE pgbench_tellers (tid int PRIMARY KEY, bid int REFERENCES pgbench_branches, tbalance int, filler char(84))',
      'CREATE TABLE pgbench_accounts (aid int PRIMARY KEY, bid int REFERENCES pgbench_branches, abalance int, filler char(84))',
      'CREATE TABLE pgbench_history (tid int REFERENCES pgbench_tellers, bid int REFERENCES pgbench_branches, aid int REFERENCES pgbench_accounts, delta int, mtime timestamp, filler char(22))',
    ].join('; '),
  );
  await openDiagram(page, backend, boot, 'bench', connectionConfig(pg!, 'bench', bench));
  await expect(page.getByTestId('er-counts')).toHaveText('4 tables • 5 relationships');
  // Arrows are first drawn plainly and routed around the boxes right after.
  await expect(page.getByTestId('er-arrows')).toHaveAttribute('data-routing', 'done');

  const drawn = await page.evaluate(() => ({
    arrows: [...document.querySelectorAll('[data-testid="er-arrows"] path[marker-end]')].map((p) => ({ d: p.getAttribute('d') ?? '' })),
    boxes: [...document.querySelectorAll<HTMLElement>('[data-table][role="button"]')].map((el) => ({ name: el.dataset.table ?? '', x: parseFloat(el.style.left), y: parseFloat(el.style.top), w: 220, h: parseFloat(el.style.height) })),
  }));
  expect(drawn.arrows).toHaveLength(5);
  expect(drawn.boxes).toHaveLength(4);
  expect(crossings(drawn.arrows, drawn.boxes)).toEqual([]);

  // The exported picture draws the same arrows: read back from the downloaded file.
  await page.getByRole('button', { name: 'Export diagram' }).click();
  const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('menuitem', { name: /Export as SVG/ }).click()]);
  const saved = path.join(mkdtempSync(path.join(tmpdir(), 'zentrova-er-')), download.suggestedFilename());
  await download.saveAs(saved);
  const svg = readFileSync(saved, 'utf8');
  const exported = {
    arrows: [...svg.matchAll(/<path class="relationship" d="([^"]+)"/g)].map((m) => ({ d: m[1] })),
    boxes: [...svg.matchAll(/<g transform="translate\(([-\d.]+), ([-\d.]+)\)">\s*<rect class="table-node" width="220" height="(\d+)"[\s\S]*?class="table-name"[^>]*>([^<]+)</g)].map((m) => ({ name: m[4], x: Number(m[1]), y: Number(m[2]), w: 220, h: Number(m[3]) })),
  };
  expect(exported.arrows).toHaveLength(5);
  expect(exported.boxes.map((b) => b.name).sort()).toEqual(['pgbench_accounts', 'pgbench_branches', 'pgbench_history', 'pgbench_tellers']);
  expect(crossings(exported.arrows, exported.boxes)).toEqual([]);
  psql(pg!, 'postgres', `DROP DATABASE IF EXISTS ${bench} WITH (FORCE)`);
});

// The chart view of the query editor against the real back end and the run's PostgreSQL: the first
// chart suggested from the result's column types, the area fill of a column with a space in its
// name, PNG and SVG files written by the real file plugin, the copy through the image and
// clipboard plugins (the clipboard is answered by the tap: `--serve` has no display),
// reordering cards by their handle, and a result longer than a chart draws.

import { readFileSync } from 'node:fs';
import path from 'node:path';
import type { Page } from '@playwright/test';
import { expect, test } from './support/fixtures';
import type { Backend } from './support/backend';
import { callBackend, connectionConfig, pgServer, psql, screenshot } from './support/shell';

const pg = pgServer();
const DB = `zt_charts_${process.pid}`;

test.skip(!pg, 'needs the PostgreSQL that scripts/test starts (ZENTROVA_TEST_PG_PORT)');

test.beforeAll(() => {
  psql(pg!, 'postgres', `DROP DATABASE IF EXISTS ${DB}`);
  psql(pg!, 'postgres', `CREATE DATABASE ${DB}`);
});

async function openQueryTab(page: Page, backend: Backend, boot: () => Promise<void>, name: string) {
  await callBackend(backend, 'create_connection', { config: connectionConfig(pg!, name, DB) });
  await page.setViewportSize({ width: 1440, height: 900 });
  await boot();
  await page.getByTestId('sidebar').getByRole('button', { name: `${name}, not connected`, exact: true }).click();
  await expect(page.getByTestId('sidebar').getByRole('button', { name: `${name}, session active`, exact: true })).toBeVisible();
  await page.getByTestId('no-tabs').getByRole('button', { name: 'New query' }).click();
  await expect(page.getByTestId('code-editor').locator('.monaco-editor')).toBeVisible({ timeout: 30_000 });
}

async function run(page: Page, sql: string, rowText: string) {
  await page.getByTestId('code-editor').locator('.view-lines').click();
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Delete');
  await page.keyboard.insertText(sql);
  await page.keyboard.press('Control+Enter');
  await expect(page.getByTestId('row-text')).toHaveText(rowText);
}

/** The chart view starts afresh each time it is switched to, so the suggestion applies anew. */
async function showChart(page: Page) {
  await page.getByRole('button', { name: 'Table', exact: true }).click();
  await page.getByRole('button', { name: 'Chart', exact: true }).click();
  await expect(page.getByTestId('chart-view')).toBeVisible();
}

const card = (page: Page) => page.getByTestId('chart-card');

test('results become the suggested charts, exported as PNG and SVG and copied as an image', async ({ page, backend, boot, tap }) => {
  test.setTimeout(90_000);
  await tap.install(page);
  await openQueryTab(page, backend, boot, 'Charts');

  // One row of two numbers: a number card with two tiles.
  await run(page, 'SELECT 12345::bigint AS total, 2.5::numeric AS avg', '1 row');
  await showChart(page);
  await expect(card(page)).toHaveAttribute('data-chart-type', 'number');
  await expect(page.getByTestId('number-tile')).toHaveCount(2);
  await expect(page.getByTestId('number-tile').nth(0)).toContainText('TOTAL');
  await expect(page.getByTestId('number-tile').nth(0)).toContainText('12.3K');
  await expect(page.getByTestId('number-tile').nth(1)).toContainText('2.50');

  // A date and a number: a line over the days, one point per row.
  await run(page, "SELECT d::date AS day, (extract(day from d) * 10)::numeric AS amount FROM generate_series('2024-01-01'::date, '2024-01-10', '1 day') d", '10 rows');
  await showChart(page);
  await expect(card(page)).toHaveAttribute('data-chart-type', 'line');
  await expect(page.locator('.recharts-line-curve')).toHaveCount(1);

  // Text and one number: 8 rows make a donut of 8 slices, 13 rows 13 bars.
  await run(page, "SELECT 'name ' || i AS name, i::bigint AS count FROM generate_series(1, 8) i", '8 rows');
  await showChart(page);
  await expect(card(page)).toHaveAttribute('data-chart-type', 'pie');
  await expect(page.locator('.recharts-pie-sector')).toHaveCount(8);
  await run(page, "SELECT 'name ' || i AS name, i::bigint AS count FROM generate_series(1, 13) i", '13 rows');
  await showChart(page);
  await expect(card(page)).toHaveAttribute('data-chart-type', 'bar');
  await expect(page.locator('.recharts-bar-rectangle')).toHaveCount(13);

  // Two numbers only: a scatter of every row.
  await run(page, 'SELECT i::float8 AS x, (i * i)::float8 AS y FROM generate_series(1, 20) i', '20 rows');
  await showChart(page);
  await expect(card(page)).toHaveAttribute('data-chart-type', 'scatter');
  await expect(page.locator('.recharts-scatter-symbol')).toHaveCount(20);

  // Area over a column whose name has a space: the fill's gradient exists under an id-safe id.
  await run(page, "SELECT d::date AS day, (extract(day from d) * 10)::numeric AS \"total sales\" FROM generate_series('2024-01-01'::date, '2024-01-10', '1 day') d", '10 rows');
  await showChart(page);
  const settings = page.getByTestId('chart-settings');
  await settings.getByRole('button', { name: 'Area' }).click();
  await expect(card(page)).toHaveAttribute('data-chart-type', 'area');
  const fill = await page.locator('.recharts-area-area').getAttribute('fill');
  expect(fill).toMatch(/^url\(#area-c-\d+-[0-9a-z]+-total_20sales\)$/);
  expect(await page.evaluate((id) => document.getElementById(id)?.tagName, fill!.slice(5, -1))).toBe('linearGradient');

  // PNG and SVG files through the save dialog and the real file plugin.
  await settings.getByPlaceholder('Chart title…').fill('Daily sales');
  const home = path.join(backend.root, 'home');
  const saved: string[] = [];
  tap.answer(/^plugin:dialog\|save$/, (call, t) => {
    const file = path.join(home, `chart-${saved.length}.${(call.args.options as { defaultPath: string }).defaultPath.split('.').pop()}`);
    saved.push(file);
    t.reply(call, file);
  });
  await settings.getByRole('button', { name: 'Download PNG' }).click();
  await expect(page.getByTestId('toast').filter({ hasText: 'Saved as chart-0.png' })).toBeVisible();
  expect(tap.callsOf('plugin:dialog|save')[0].args).toEqual({
    options: { title: 'Export Chart as PNG', defaultPath: 'Daily sales.png', filters: [{ name: 'PNG Image', extensions: ['png'] }] },
  });
  const png = readFileSync(saved[0]);
  expect(png.subarray(0, 8).toString('hex')).toBe('89504e470d0a1a0a');
  const body = (await page.locator('.recharts-responsive-container').locator('xpath=..').boundingBox())!;
  expect(png.readUInt32BE(16)).toBe(Math.round(body.width) * 2); // pixel ratio 2
  await settings.getByRole('button', { name: 'Download SVG' }).click();
  await expect(page.getByTestId('toast').filter({ hasText: 'Saved as chart-1.svg' })).toBeVisible();
  const svg = readFileSync(saved[1], 'utf8');
  expect(svg.startsWith('<svg')).toBe(true);
  expect(svg).toContain('total_20sales');

  // Copy: the PNG's pixels become an image resource, go to the clipboard, and the resource is closed.
  tap.answer(/^plugin:clipboard-manager\|write_image$/, (call, t) => t.reply(call, null));
  await settings.getByRole('button', { name: 'Copy to clipboard' }).click();
  await expect(settings.getByRole('button', { name: 'Copied!' })).toBeVisible();
  await expect(page.getByTestId('copy-pill')).toContainText('Copied to clipboard');
  const order = tap.calls.filter((c) => /^plugin:(image|clipboard-manager|resources)\|/.test(c.cmd)).map((c) => c.cmd);
  expect(order).toEqual(['plugin:image|new', 'plugin:clipboard-manager|write_image', 'plugin:resources|close']);
  const made = tap.callsOf('plugin:image|new')[0].args as { width: number; height: number; rgba: string };
  expect(Buffer.from(made.rgba, 'base64').length).toBe(made.width * made.height * 4);
  const rid = tap.callsOf('plugin:clipboard-manager|write_image')[0].args.image;
  expect(tap.callsOf('plugin:resources|close')[0].args).toEqual({ rid });
  await expect(settings.getByRole('button', { name: 'Copy to clipboard' })).toBeVisible({ timeout: 4000 });
});

test('without a file dialog or native clipboard (the served page) the browser downloads and copies the chart', async ({ page, context, backend, boot }) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: backend.origin });
  await openQueryTab(page, backend, boot, 'Served charts');
  await run(page, "SELECT d::date AS day, (extract(day from d) * 10)::int AS amount FROM generate_series('2024-01-01'::date, '2024-01-05', '1 day') d", '5 rows');
  await showChart(page);
  const settings = page.getByTestId('chart-settings');
  const [download] = await Promise.all([page.waitForEvent('download'), settings.getByRole('button', { name: 'Download PNG' }).click()]);
  expect(download.suggestedFilename()).toBe('chart.png');
  const file = path.join(backend.root, 'home', 'downloaded.png');
  await download.saveAs(file);
  expect(readFileSync(file).subarray(0, 8).toString('hex')).toBe('89504e470d0a1a0a');
  await expect(page.getByTestId('toast').filter({ hasText: 'Chart exported' })).toContainText('Saved as chart.png');

  await settings.getByRole('button', { name: 'Copy to clipboard' }).click();
  await expect(page.getByTestId('copy-pill')).toContainText('Copied to clipboard');
  const types = await page.evaluate(async () => (await navigator.clipboard.read()).flatMap((item) => item.types));
  expect(types).toContain('image/png');
});

test('a label cut after 22 characters keeps an emoji whole, and the chart still downloads', async ({ page, backend, boot }) => {
  await openQueryTab(page, backend, boot, 'Emoji charts');
  // Two numeric columns and a text column: a bar chart whose x ticks are the cut labels.
  await run(page, "SELECT repeat('a', 21) || '😀😀😀😀' AS name, 1 AS n, 2 AS m UNION ALL SELECT 'b', 3, 4", '2 rows');
  await showChart(page);
  await expect(card(page).locator('.recharts-cartesian-axis-tick-value').first()).toHaveText(`${'a'.repeat(21)}😀…`);
  const settings = page.getByTestId('chart-settings');
  const [download] = await Promise.all([page.waitForEvent('download'), settings.getByRole('button', { name: 'Download SVG' }).click()]);
  const file = path.join(backend.root, 'home', 'emoji.svg');
  await download.saveAs(file);
  expect(readFileSync(file, 'utf8')).toContain(`${'a'.repeat(21)}😀…`);
  await expect(page.getByTestId('toast').filter({ hasText: 'Chart exported' })).toBeVisible();
});

test('a dashboard of several cards, reordered by the handle only after 8 pixels', async ({ page, backend, boot }) => {
  await openQueryTab(page, backend, boot, 'Dashboard');
  await run(page, "SELECT 'region ' || i AS region, (i * 37 % 11)::int AS orders, (i * 1234.5)::numeric AS revenue FROM generate_series(1, 6) i", '6 rows');
  await showChart(page);
  await expect(card(page)).toHaveAttribute('data-chart-type', 'bar');
  // After a bar chart, "Add chart" suggests a donut, and again while the first card is a bar chart.
  await page.getByRole('button', { name: 'Add chart' }).click();
  await page.getByRole('button', { name: 'Add chart' }).click();
  await expect(card(page)).toHaveCount(3);
  expect(await card(page).evaluateAll((els) => els.map((e) => e.getAttribute('data-chart-type')))).toEqual(['bar', 'pie', 'pie']);
  await card(page).nth(2).click();
  await page.getByTestId('chart-settings').getByRole('button', { name: 'Scatter' }).click();
  await page.getByTestId('chart-settings').getByLabel('X-Axis').selectOption('revenue');
  await expect(page.getByTestId('chart-grid')).toHaveAttribute('data-layout', 'grid');
  await expect(page.getByTestId('chart-footer')).toContainText('6 rows · 3 charts');
  const types = () => card(page).evaluateAll((els) => els.map((e) => e.getAttribute('data-chart-type')));
  expect(await types()).toEqual(['bar', 'pie', 'scatter']);

  // 6 pixels of movement is no drag; dropping the first card on the third moves it there.
  const handle = card(page).nth(0).getByRole('button', { name: 'Drag to reorder' });
  await card(page).nth(0).hover();
  const h = (await handle.boundingBox())!;
  await page.mouse.move(h.x + h.width / 2, h.y + h.height / 2);
  await page.mouse.down();
  await page.mouse.move(h.x + h.width / 2 + 6, h.y + h.height / 2);
  await page.mouse.up();
  expect(await types()).toEqual(['bar', 'pie', 'scatter']);
  const target = (await card(page).nth(2).boundingBox())!;
  await page.mouse.move(h.x + h.width / 2, h.y + h.height / 2);
  await page.mouse.down();
  await page.mouse.move(h.x + h.width / 2 + 10, h.y + h.height / 2, { steps: 3 });
  await page.mouse.move(target.x + target.width / 2, target.y + target.height / 2, { steps: 12 });
  await page.mouse.up();
  await expect.poll(types).toEqual(['pie', 'scatter', 'bar']);

  await page.getByRole('button', { name: 'Add chart' }).click();
  await page.getByRole('button', { name: 'Add chart' }).click();
  await expect(page.getByTestId('chart-grid')).toHaveAttribute('data-layout', 'scroll');
  await card(page).nth(0).click();
  await page.getByTestId('chart-settings').getByPlaceholder('Chart title…').fill('Orders by region');
  // The screenshot shows no tooltip. The pointer leaves the charts for the editor; a chart's
  // throttled pointer move, run after the pointer has left on a busy machine, can show its
  // tooltip again and keep it until the next move over the chart, so the picture hides them.
  await page.getByTestId('code-editor').hover({ position: { x: 20, y: 10 } });
  await page.addStyleTag({ content: '.recharts-tooltip-wrapper { visibility: hidden !important; }' });
  await page.waitForTimeout(700); // the charts' entry animations (600 ms)
  await screenshot(page, 'charts');
});

test('a long result is drawn as its first thousand rows, and the footer says so', async ({ page, backend, boot }) => {
  test.setTimeout(90_000);
  await openQueryTab(page, backend, boot, 'Long result');
  await run(page, "SELECT 'item ' || i AS name, (i % 97 + 1)::int AS amount FROM generate_series(1, 5000) i", '5,000 rows');
  await showChart(page);
  await expect(card(page)).toHaveAttribute('data-chart-type', 'bar');
  await expect(page.getByTestId('chart-footer')).toContainText('1,000 of 5,000 rows drawn · 1 chart');
  await expect(page.locator('.recharts-bar-rectangle')).toHaveCount(1000);
});

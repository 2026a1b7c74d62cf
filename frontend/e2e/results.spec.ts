// The result views against the real back end: the test-only harness page (e2e/harness) is
// served over the `zentrova --serve` origin, so its bridge talks to the real server, which
// talks to the PostgreSQL of scripts/test and to a real SQLite file. Clipboard writes are
// answered by the tap (`--serve` has no display) and read from the recorded call.

import { execFileSync, execSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Locator, Page } from '@playwright/test';
import config from '../playwright.config';
import { frontendDir, type Backend } from './support/backend';
import { expect, test, type BridgeTap } from './support/fixtures';

const PG = process.env.ZENTROVA_TEST_PG_PORT
  ? { host: process.env.ZENTROVA_TEST_PG_HOST ?? '127.0.0.1', port: process.env.ZENTROVA_TEST_PG_PORT, user: process.env.ZENTROVA_TEST_PG_USER ?? 'postgres' }
  : null;
const DB = 'zt_results';
const harnessDist = path.join(frontendDir, 'e2e', 'harness', 'dist');
const shots = process.env.ZENTROVA_SCREENSHOTS ? path.resolve(frontendDir, '..', 'docs', 'screenshots') : null;

test.describe.configure({ mode: 'serial' });
// The harness is fulfilled by the test, so Chromium sees no address for it and treats it as a
// public page reaching into loopback; the real page comes from 127.0.0.1 and needs no such leave.
const launch = config.use?.launchOptions ?? {};
test.use({
  launchOptions: { ...launch, args: [...(launch.args ?? []), '--disable-features=LocalNetworkAccessChecks'] },
  ...(shots ? { viewport: { width: 1600, height: 900 } } : {}),
});
test.skip(!PG, 'needs the PostgreSQL that scripts/test starts (ZENTROVA_TEST_PG_PORT)');

function psql(sql: string, database = DB): string {
  return execFileSync('psql', ['-h', PG!.host, '-p', PG!.port, '-U', PG!.user, '-d', database, '-v', 'ON_ERROR_STOP=1', '-qAt', '-c', sql], { encoding: 'utf8' }).trim();
}

test.beforeAll(() => {
  execSync('npx vite build --config e2e/harness/vite.config.ts', { cwd: frontendDir, stdio: 'pipe' });
  psql(`DROP DATABASE IF EXISTS ${DB}`, 'postgres');
  psql(`CREATE DATABASE ${DB}`, 'postgres');
  psql(`
    CREATE TYPE mood_enum AS ENUM ('happy', 'sad', 'ok');
    CREATE TABLE items (id bigint PRIMARY KEY, code text, amount numeric(30,10), price float8, meta jsonb, tag uuid, mood mood_enum, at timestamptz, "odd""name" text);
    INSERT INTO items VALUES
      (9007199254740993, 'a', 1.50, 2.25, '{"k": [1, 2], "s": "x,y"}', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', 'happy', '2024-01-15 10:30:00+00', 'q'),
      (2, 'b', 2, 1, NULL, NULL, 'sad', NULL, NULL),
      (3, 'c', 3, 1, NULL, NULL, NULL, NULL, NULL);
    CREATE TABLE pairs (a int, b text, PRIMARY KEY (a, b));
    INSERT INTO pairs VALUES (1, 'x'), (1, 'y');
    CREATE TABLE many (id serial PRIMARY KEY, v text);
    INSERT INTO many (v) VALUES ('seed');
  `);
});

async function openHarness(page: Page, backend: Backend, tap: BridgeTap): Promise<void> {
  tap.answer(/^plugin:clipboard-manager\|write_text$/, (call, t) => t.reply(call, null));
  await tap.install(page);
  await page.route(`${backend.origin}/__harness/**`, (route) => {
    const rel = new URL(route.request().url()).pathname.replace(/^\/__harness\//, '');
    return route.fulfill({ path: path.join(harnessDist, rel) });
  });
  page.on('console', (m) => process.env.ZT_DEBUG && console.log('[page]', m.text()));
  page.on('websocket', (ws) => process.env.ZT_DEBUG && console.log('[ws]', ws.url()));
  await page.goto(`${backend.origin}/__harness/e2e/harness/results.html?token=${backend.token}`);
  await expect(page.getByTestId('harness-ready')).toBeVisible();
}

async function connectPg(page: Page): Promise<string> {
  return page.evaluate(
    ([host, port, user, database]) =>
      window.harness.connect({ name: 'Local PG', driver: 'postgresql', host, port: Number(port), username: user, password: '', database, sslMode: 'disable', useSrv: false }),
    [PG!.host, PG!.port, PG!.user, DB],
  );
}

async function show(page: Page, connectionId: string, sql: string): Promise<void> {
  await page.evaluate(([id, text]) => window.harness.show({ connectionId: id, sql: text, connectionName: 'Local PG' }), [connectionId, sql]);
  await expect(page.getByTestId('data-grid')).toBeVisible();
  // The table's key arrives after the rows; editing is possible from then on.
  await expect(page.getByRole('button', { name: 'Add Row' })).toBeVisible();
}

const rowOf = (page: Page, text: string): Locator => page.locator('tbody tr[data-row]').filter({ has: page.locator('td', { hasText: text }) }).first();
const rowWithId = (page: Page, id: string): Locator => page.locator('tbody tr[data-row]').filter({ has: page.locator('td[data-col="id"]', { hasText: new RegExp(`^${id}$`) }) });
const cellOf = (row: Locator, column: string): Locator => row.locator(`td[data-col='${column}']`);

async function editCell(page: Page, cell: Locator, text: string): Promise<void> {
  await cell.dblclick();
  const field = page.getByLabel('Cell value');
  await expect(field).toBeVisible();
  await field.fill(text);
  await field.press('Enter');
  await expect(field).toHaveCount(0);
}

const transactions = (tap: BridgeTap) => tap.callsOf('execute_transaction').map((c) => c.args.queries as string[]);

test('edits, adds and deletes rows of public.items and saves them exactly in one transaction', async ({ page, backend, tap }) => {
  await openHarness(page, backend, tap);
  const id = await connectPg(page);
  await show(page, id, 'SELECT * FROM public.items');
  const big = rowOf(page, '9,007,199,254,740,993');
  await expect(cellOf(big, 'amount')).toHaveText('1.5000000000');
  await editCell(page, cellOf(big, 'amount'), '12345678901234567.89');
  await editCell(page, cellOf(big, 'code'), "O'Brien");
  await page.getByRole('button', { name: 'Add Row' }).click();
  const field = page.getByLabel('Cell value');
  await expect(field).toBeVisible();
  await field.fill('4');
  await field.press('Enter');
  const added = page.locator('tbody tr[data-row="3"]');
  await editCell(page, cellOf(added, 'odd"name'), 'n"q');
  await rowWithId(page, '3').getByRole('checkbox').check();
  await page.getByRole('button', { name: 'Delete' }).click();
  if (shots) await page.screenshot({ path: path.join(shots, 'results-grid-pending-edits.png') });

  await page.getByRole('button', { name: /^Save \(/ }).click();
  const dialog = page.getByRole('dialog', { name: 'Confirm Deletions' });
  await expect(dialog).toContainText('You are about to permanently delete 1 row from "public.items".');
  if (shots) await page.screenshot({ path: path.join(shots, 'results-save-dialog.png') });
  await dialog.getByRole('button', { name: 'Save Changes' }).dblclick();
  await expect(page.getByText('Changes saved')).toBeVisible();

  expect(transactions(tap)).toEqual([
    [
      'DELETE FROM "public"."items" WHERE "id" = 3',
      `UPDATE "public"."items" SET "amount" = 12345678901234567.89, "code" = 'O''Brien' WHERE "id" = 9007199254740993`,
      `INSERT INTO "public"."items" ("id", "code", "amount", "price", "meta", "tag", "mood", "at", "odd""name") VALUES (4, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'n"q')`,
    ],
  ]);
  expect(psql('SELECT amount, code FROM items WHERE id = 9007199254740993')).toBe("12345678901234567.8900000000|O'Brien");
  expect(psql('SELECT count(*) FROM items WHERE id = 3')).toBe('0');
  expect(psql('SELECT "odd""name" FROM items WHERE id = 4')).toBe('n"q');
  await expect(rowOf(page, '9,007,199,254,740,993')).toHaveClass(/row-update-flash/);
  await expect(cellOf(rowOf(page, '9,007,199,254,740,993'), 'amount')).toHaveText('12,345,678,901,234,567.8900000000');
  await expect(page.getByTestId('query-log-entry')).toHaveCount(3);
  await expect(page.getByText('3 mutations')).toBeVisible();
});

test('a duplicate key rolls everything back and keeps the edits', async ({ page, backend, tap }) => {
  await openHarness(page, backend, tap);
  const id = await connectPg(page);
  await show(page, id, 'SELECT * FROM public.items');
  await editCell(page, cellOf(rowOf(page, 'sad'), 'code'), 'changed');
  await rowWithId(page, '4').getByRole('checkbox').check();
  await page.getByRole('button', { name: 'Delete' }).click();
  await page.getByRole('button', { name: 'Add Row' }).click();
  const field = page.getByLabel('Cell value');
  await field.fill('2');
  await field.press('Enter');
  await page.getByRole('button', { name: /^Save \(/ }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Save Changes' }).click();
  await expect(page.getByText('Save failed - All changes rolled back')).toBeVisible();
  await expect(page.getByText('Failed at operation 3 of 3')).toBeVisible();
  await expect(page.getByText('✗ Rolled back')).toHaveCount(2);
  expect(psql("SELECT count(*) FROM items WHERE id = 4 OR code = 'changed'")).toBe('1');
  await expect(page.getByRole('button', { name: 'Save (3)' })).toBeVisible();
  if (shots) {
    await page.getByTestId('query-log').scrollIntoViewIfNeeded();
    await page.screenshot({ path: path.join(shots, 'results-query-log.png') });
  }
});

test('a composite key joins both conditions', async ({ page, backend, tap }) => {
  await openHarness(page, backend, tap);
  const id = await connectPg(page);
  await show(page, id, 'SELECT * FROM public.pairs');
  await editCell(page, cellOf(rowOf(page, 'x'), 'b'), 'z');
  await page.getByRole('button', { name: 'Save (1)' }).click();
  await expect(page.getByText('Changes saved')).toBeVisible();
  expect(transactions(tap)).toEqual([[`UPDATE "public"."pairs" SET "b" = 'z' WHERE "a" = 1 AND "b" = 'x'`]]);
  expect(psql('SELECT string_agg(b, \',\' ORDER BY b) FROM pairs')).toBe('y,z');
});

test('batch sizes: 3 save at once, 12 ask "Confirm Changes", 50 ask "Large Batch Operation"', async ({ page, backend, tap }) => {
  await openHarness(page, backend, tap);
  const id = await connectPg(page);
  await show(page, id, 'SELECT * FROM public.many');
  const addRows = async (n: number) => {
    for (let i = 0; i < n; i++) {
      await page.getByRole('button', { name: 'Add Row' }).click();
      await expect(page.getByLabel('Cell value')).toBeVisible();
      await page.getByLabel('Cell value').press('Escape');
    }
  };
  await addRows(3);
  await page.getByRole('button', { name: 'Save (3)' }).click();
  await expect.poll(() => psql('SELECT count(*) FROM many')).toBe('4');
  await addRows(12);
  await page.getByRole('button', { name: 'Save (12)' }).click();
  await expect(page.getByRole('dialog', { name: 'Confirm Changes' })).toContainText('Save 12 changes to "public.many"?');
  await page.keyboard.press('Escape');
  await addRows(38);
  await page.getByRole('button', { name: 'Save (50)' }).click();
  await expect(page.getByRole('dialog', { name: 'Large Batch Operation' })).toBeVisible();
  await page.keyboard.press('Enter');
  await expect.poll(() => psql('SELECT count(*) FROM many')).toBe('54');
});

test('Export CSV downloads cells that parse back; Copy Row As sends every digit', async ({ page, backend, tap }) => {
  await openHarness(page, backend, tap);
  const id = await connectPg(page);
  await show(page, id, "SELECT id, mood, meta, 'a,b' AS t FROM public.items WHERE id = 9007199254740993");
  const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Export CSV' }).click()]);
  expect(download.suggestedFilename()).toMatch(/^query-result-\d{13}\.csv$/);
  const dir = mkdtempSync(path.join(tmpdir(), 'zt-csv-'));
  const file = path.join(dir, download.suggestedFilename());
  await download.saveAs(file);
  const text = readFileSync(file, 'utf8');
  expect(text).toBe(['"id","mood","meta","t"', `9007199254740993,"happy","{""k"":[1,2],""s"":""x,y""}","a,b"`].join('\n'));

  const cell = cellOf(rowOf(page, '9,007,199,254,740,993'), 'id');
  const copyAs = async (format: string) => {
    await cell.click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Copy Row As' }).hover();
    await page.getByRole('menuitem', { name: format, exact: true }).click();
    await expect(page.getByText(/^1 row copied as /)).toBeVisible();
    return tap.callsOf('plugin:clipboard-manager|write_text').at(-1)!.args.text as string;
  };
  expect(await copyAs('JSON')).toContain('"id": 9007199254740993,');
  expect(await copyAs('INSERT Statement')).toBe(`INSERT INTO "public"."items" ("id", "mood", "meta", "t") VALUES (9007199254740993, 'happy', '{"k":[1,2],"s":"x,y"}', 'a,b');`);
  await page.getByRole('button', { name: 'Copy', exact: true }).click();
  await expect.poll(() => tap.callsOf('plugin:clipboard-manager|write_text').at(-1)!.args.text).toBe(`id\tmood\tmeta\tt\n9007199254740993\thappy\t{"k":[1,2],"s":"x,y"}\ta,b`);
});

test('the same round trip on SQLite', async ({ page, backend, tap }) => {
  await openHarness(page, backend, tap);
  const file = path.join(mkdtempSync(path.join(tmpdir(), 'zt-sqlite-')), 'people.db');
  writeFileSync(file, ''); // an empty file is an empty database; the driver opens, never creates
  const id = await page.evaluate((database) => window.harness.connect({ name: 'people', driver: 'sqlite', host: '', port: 0, username: '', password: '', database, sslMode: 'disable', useSrv: false }), file);
  await page.evaluate(async (conn) => {
    await window.harness.execute(conn, 'CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT, score REAL)');
    await window.harness.execute(conn, "INSERT INTO people (id, name, score) VALUES (1, 'ann', 1.5), (2, 'bob', 2)");
  }, id);
  await show(page, id, 'SELECT * FROM people');
  await editCell(page, cellOf(rowOf(page, 'ann'), 'name'), "O'Brien");
  await page.getByRole('button', { name: 'Add Row' }).click();
  await page.getByLabel('Cell value').fill('9007199254740993');
  await page.getByLabel('Cell value').press('Enter');
  await page.getByRole('button', { name: 'Save (2)' }).click();
  await expect(page.getByText('Changes saved')).toBeVisible();
  const rows = await page.evaluate(async (conn) => (await window.harness.execute(conn, 'SELECT id, name FROM people ORDER BY id')).rows.map((r) => `${String(r.id)}:${String(r.name)}`), id);
  expect(rows).toEqual(["1:O'Brien", '2:bob', '9007199254740993:null']);
});

test('editors and the row viewer', async ({ page, backend, tap }) => {
  await openHarness(page, backend, tap);
  const id = await connectPg(page);
  await show(page, id, 'SELECT * FROM public.items');
  const big = rowOf(page, '9,007,199,254,740,993');
  await cellOf(big, 'meta').dblclick();
  const area = page.getByLabel('Cell value');
  await expect(page.getByText('JSON Editor')).toBeVisible();
  if (shots) await page.screenshot({ path: path.join(shots, 'results-json-editor.png') });
  await area.fill('{bad');
  await expect(page.getByText('✗ Invalid')).toBeVisible();
  await expect(page.getByRole('button', { name: 'Save', exact: true })).toBeDisabled();
  await area.press('Escape');
  await cellOf(big, 'mood').dblclick();
  await expect(page.getByRole('option', { name: 'happy' })).toHaveAttribute('aria-selected', 'true');
  if (shots) await page.screenshot({ path: path.join(shots, 'results-enum-editor.png') });
  await page.keyboard.press('Escape');
  await cellOf(big, 'tag').dblclick();
  await page.getByRole('radio', { name: /v7/ }).click();
  await page.getByRole('button', { name: 'Generate V7' }).click();
  await expect(page.getByLabel('Cell value')).toHaveValue(/^[0-9a-f]{8}-[0-9a-f]{4}-7/);
  if (shots) await page.screenshot({ path: path.join(shots, 'results-uuid-editor.png') });
  await page.getByLabel('Cell value').press('Escape');

  await page.getByRole('button', { name: 'Add Row' }).click();
  await page.getByLabel('Cell value').press('Escape');
  await page.locator('tbody tr[data-row="3"] td[data-col="code"]').click();
  const title = page.getByTestId('row-viewer').locator('span.font-semibold').first();
  await expect(title).toHaveText('Row 4 (new)');
  await cellOf(big, 'meta').click();
  await expect(title).toHaveText(/^Row [1-3]$/);
  if (shots) await page.screenshot({ path: path.join(shots, 'results-row-viewer.png') });
  await page.getByPlaceholder('Filter columns...').fill('nothing-like-this');
  await expect(page.getByText('No columns matching "nothing-like-this"')).toBeVisible();
});

// The result area of the query editor against the real back end, the PostgreSQL of
// scripts/test and real SQLite files, tried as a user would: connect from the sidebar, open a
// new query, run it, edit the grid and save. Clipboard writes and the save dialog are answered
// by the tap (`--serve` has no display); the file the dialog names is written by the real back
// end's file plugin.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { testWithOwnBackend as test, expect, type BridgeTap } from './support/fixtures';
import type { Backend } from './support/backend';
import { callBackend, connectionConfig, pgServer, screenshot, psqlText, recreateDatabase } from './support/shell';

const pg = pgServer();
const DB = `zt_edres_${process.pid}`;

test.skip(!pg, 'needs the PostgreSQL that scripts/test starts (ZENTROVA_TEST_PG_PORT)');

const psql = (sql: string, database = DB): string => psqlText(pg!, database, sql);

/** A fresh database holding the tables the tests edit. */
function createFixtures(): void {
  recreateDatabase(pg!, DB);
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
}

async function openEditor(page: Page, backend: Backend, tap: BridgeTap, boot: () => Promise<void>, config: Record<string, unknown>): Promise<void> {
  tap.answer(/^plugin:clipboard-manager\|write_text$/, (call, t) => t.reply(call, null));
  await tap.install(page);
  await callBackend(backend, 'create_connection', { config });
  await boot();
  const name = String(config.name);
  await page.getByTestId('sidebar').getByRole('button', { name: `${name}, not connected`, exact: true }).click();
  await expect(page.getByTestId('sidebar').getByRole('button', { name: `${name}, session active`, exact: true })).toBeVisible();
  await page.getByTestId('no-tabs').getByRole('button', { name: 'New query' }).click();
  await expect(page.getByTestId('code-editor').locator('.monaco-editor')).toBeVisible({ timeout: 30_000 });
}

async function openPgEditor(page: Page, backend: Backend, tap: BridgeTap, boot: () => Promise<void>): Promise<void> {
  createFixtures();
  await openEditor(page, backend, tap, boot, connectionConfig(pg!, 'Shop', DB));
}

async function typeQuery(page: Page, text: string): Promise<void> {
  await page.getByTestId('code-editor').locator('.view-lines').click();
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Delete');
  await page.keyboard.insertText(text);
}

/** Runs the text and waits for its grid; an editable result also waits for its table's key. */
async function runQuery(page: Page, text: string, { editable = true } = {}): Promise<void> {
  await typeQuery(page, text);
  await page.getByTestId('run-button').click();
  await expect(page.getByTestId('data-grid')).toBeVisible();
  await expect(page.getByTestId('run-button')).toHaveText('Run');
  if (editable) await expect(toolbarButton(page, 'Add Row')).toBeVisible();
}

const toolbarButton = (page: Page, name: string): Locator => page.getByTestId('query-editor').getByRole('button', { name, exact: true });
const grid = (page: Page): Locator => page.getByTestId('data-grid');
const rowOf = (page: Page, text: string): Locator => grid(page).locator('tbody tr[data-row]').filter({ has: page.locator('td', { hasText: text }) }).first();
const rowWithId = (page: Page, id: string): Locator => grid(page).locator('tbody tr[data-row]').filter({ has: page.locator('td[data-col="id"]', { hasText: new RegExp(`^${id}$`) }) });
const cellOf = (row: Locator, column: string): Locator => row.locator(`td[data-col='${column}']`);
const transactions = (tap: BridgeTap) => tap.callsOf('execute_transaction').map((c) => c.args.queries as string[]);

async function editCell(page: Page, cell: Locator, text: string): Promise<void> {
  await cell.dblclick();
  const field = page.getByLabel('Cell value');
  await expect(field).toBeVisible();
  await field.fill(text);
  await field.press('Enter');
  await expect(field).toHaveCount(0);
}

/** Adds a row and types its first field (or leaves it empty). */
async function addRow(page: Page, first?: string): Promise<void> {
  await toolbarButton(page, 'Add Row').click();
  const field = page.getByLabel('Cell value');
  await expect(field).toBeVisible();
  if (first === undefined) await field.press('Escape');
  else {
    await field.fill(first);
    await field.press('Enter');
  }
  await expect(field).toHaveCount(0);
}

test('edits, adds and deletes rows of public.items and saves them exactly in one transaction, then reloads the shown statement', async ({ page, backend, tap, boot }) => {
  await page.setViewportSize({ width: 1600, height: 900 });
  await openPgEditor(page, backend, tap, boot);
  await runQuery(page, 'SELECT * FROM public.items');
  await expect(page.getByTestId('row-text')).toHaveText('3 rows');
  const big = rowOf(page, '9,007,199,254,740,993');
  await expect(cellOf(big, 'amount')).toHaveText('1.5000000000');
  await editCell(page, cellOf(big, 'amount'), '12345678901234567.89');
  await editCell(page, cellOf(big, 'code'), "O'Brien");
  await addRow(page, '4');
  const added = grid(page).locator('tbody tr[data-row="3"]');
  await editCell(page, cellOf(added, 'odd"name'), 'n"q');
  await rowWithId(page, '3').getByRole('checkbox').check();
  await toolbarButton(page, 'Delete (1)').click();
  await expect(page.getByTestId('pending-count')).toHaveText('3 changes');
  await screenshot(page, 'results-grid-pending-edits');

  // Text typed after the run is never what the save's reload runs.
  await typeQuery(page, 'DELETE FROM items');
  const streamsBefore = tap.callsOf('execute_query_stream').length;
  await toolbarButton(page, 'Save').click();
  const dialog = page.getByRole('dialog', { name: 'Confirm Deletions' });
  await expect(dialog).toContainText('You are about to permanently delete 1 row from "public.items".');
  await screenshot(page, 'results-save-dialog');
  await dialog.getByRole('button', { name: 'Save Changes' }).dblclick();
  await expect(page.getByText('Changes saved')).toBeVisible();

  expect(transactions(tap)).toEqual([
    [
      'DELETE FROM "public"."items" WHERE "id" = 3',
      `UPDATE "public"."items" SET "amount" = 12345678901234567.89, "code" = 'O''Brien' WHERE "id" = 9007199254740993`,
      // The columns left untouched stay out: the server fills them (NULL here).
      `INSERT INTO "public"."items" ("id", "odd""name") VALUES (4, 'n"q')`,
    ],
  ]);
  expect(psql('SELECT amount, code FROM items WHERE id = 9007199254740993')).toBe("12345678901234567.8900000000|O'Brien");
  expect(psql('SELECT count(*) FROM items WHERE id = 3')).toBe('0');
  expect(psql('SELECT "odd""name" FROM items WHERE id = 4')).toBe('n"q');
  await expect(rowOf(page, '9,007,199,254,740,993')).toHaveClass(/row-update-flash/);
  await expect(cellOf(rowOf(page, '9,007,199,254,740,993'), 'amount')).toHaveText('12,345,678,901,234,567.8900000000');
  await expect(page.getByTestId('query-log-entry')).toHaveCount(3);
  await expect(page.getByTestId('query-log')).toContainText('3 mutations');
  await expect(page.getByTestId('row-text')).toHaveText('3 rows');
  const reloads = tap.callsOf('execute_query_stream').slice(streamsBefore).map((c) => c.args.query);
  expect(reloads).toEqual(['SELECT * FROM public.items']);
  expect(tap.callsOf('execute_query').filter((c) => String(c.args.query).startsWith('DELETE'))).toEqual([]);
  expect(psql('SELECT count(*) FROM items')).toBe('3');
});

test('text typed into a cell survives scrolling 200 rows away and back, and is what is saved', async ({ page, backend, tap, boot }) => {
  await openPgEditor(page, backend, tap, boot);
  psql("INSERT INTO many (v) SELECT 'r' || g FROM generate_series(1, 399) g");
  await runQuery(page, 'SELECT * FROM many ORDER BY id');
  await expect(page.getByTestId('row-text')).toHaveText('400 rows');
  await cellOf(rowWithId(page, '2'), 'v').dblclick();
  const field = page.getByLabel('Cell value');
  await field.fill('typed before scrolling');
  const scroller = grid(page).getByTestId('data-grid-scroll');
  await scroller.evaluate((el) => (el.scrollTop = 200 * 29));
  await expect(rowWithId(page, '210')).toBeVisible();
  await expect(field).toHaveCount(0);
  // A busy page runs the editor's placing and focusing timers back to back, before the placed
  // editor is drawn; the fake clock does exactly that, and the field must still take the focus.
  await page.clock.install();
  await scroller.evaluate((el) => (el.scrollTop = 0));
  await expect(field).toHaveValue('typed before scrolling');
  await page.clock.runFor(100);
  await expect(field).toBeFocused();
  await field.press('Enter');
  await expect(page.getByTestId('pending-count')).toHaveText('1 change');
  await toolbarButton(page, 'Save').click();
  await expect(page.getByText('Changes saved')).toBeVisible();
  expect(psql('SELECT v FROM many WHERE id = 2')).toBe('typed before scrolling');
});

test('with standard_conforming_strings off, saved texts holding backslashes arrive as typed', async ({ page, backend, tap, boot }) => {
  createFixtures();
  psql(`ALTER DATABASE ${DB} SET standard_conforming_strings = off`);
  await openEditor(page, backend, tap, boot, connectionConfig(pg!, 'Shop', DB));
  await runQuery(page, 'SELECT id, code FROM items ORDER BY id');
  await editCell(page, cellOf(rowWithId(page, '2'), 'code'), 'C:\\new\\table');
  await editCell(page, cellOf(rowWithId(page, '3'), 'code'), "it's \\'quoted\\'");
  await toolbarButton(page, 'Save').click();
  await expect(page.getByText('Changes saved')).toBeVisible();
  expect(psql("SELECT code FROM items WHERE id IN (2, 3) ORDER BY id")).toBe("C:\\new\\table\nit's \\'quoted\\'");
});

test('a duplicate key rolls everything back and keeps the edits', async ({ page, backend, tap, boot }) => {
  await openPgEditor(page, backend, tap, boot);
  await runQuery(page, 'SELECT * FROM public.items');
  await editCell(page, cellOf(rowOf(page, 'sad'), 'code'), 'changed');
  await rowWithId(page, '3').getByRole('checkbox').check();
  await toolbarButton(page, 'Delete (1)').click();
  await addRow(page, '2');
  await toolbarButton(page, 'Save').click();
  await page.getByRole('dialog').getByRole('button', { name: 'Save Changes' }).click();
  await expect(page.getByText('Save failed - All changes rolled back')).toBeVisible();
  await expect(page.getByText('Failed at operation 3 of 3')).toBeVisible();
  await expect(page.getByText('✗ Rolled back')).toHaveCount(2);
  expect(psql("SELECT count(*) FROM items WHERE id = 3 OR code = 'changed'")).toBe('1');
  await expect(page.getByTestId('pending-count')).toHaveText('3 changes');
  await expect(toolbarButton(page, 'Save')).toBeEnabled();
  await page.getByTestId('query-log').scrollIntoViewIfNeeded();
  await screenshot(page, 'results-query-log');
});

test('rows of the last statement of a script are edited as its own table; a composite key joins both conditions', async ({ page, backend, tap, boot }) => {
  await openPgEditor(page, backend, tap, boot);
  await runQuery(page, 'SELECT * FROM public.items; SELECT * FROM public.pairs');
  await expect(page.getByTestId('query-log-entry')).toHaveCount(2);
  await editCell(page, cellOf(rowOf(page, 'x'), 'b'), 'z');
  await toolbarButton(page, 'Save').click();
  await expect(page.getByText('Changes saved')).toBeVisible();
  expect(transactions(tap)).toEqual([[`UPDATE "public"."pairs" SET "b" = 'z' WHERE "a" = 1 AND "b" = 'x'`]]);
  expect(psql("SELECT string_agg(b, ',' ORDER BY b) FROM pairs")).toBe('y,z');
  await expect.poll(() => tap.callsOf('execute_query_stream').at(-1)?.args.query).toBe('SELECT * FROM public.pairs');
});

test('rows are edited as the table the statement reads, not one its comment names; a list of tables offers no edits', async ({ page, backend, tap, boot }) => {
  await openPgEditor(page, backend, tap, boot);
  await runQuery(page, 'SELECT id, code /* from public.many */ FROM public.items ORDER BY id');
  await editCell(page, cellOf(rowWithId(page, '2'), 'code'), 'z');
  await toolbarButton(page, 'Save').click();
  await expect(page.getByText('Changes saved')).toBeVisible();
  expect(transactions(tap)).toEqual([[`UPDATE "public"."items" SET "code" = 'z' WHERE "id" = 2`]]);

  await runQuery(page, 'SELECT * FROM public.items i, public.many m', { editable: false });
  await page.waitForTimeout(1500); // the table's key would have come by now
  await expect(toolbarButton(page, 'Add Row')).toHaveCount(0);
});

test("rows are edited as the table of the statement's own FROM, not a subquery's of its select list", async ({ page, backend, tap, boot }) => {
  await openPgEditor(page, backend, tap, boot);
  psql(`CREATE TABLE notes (id bigint PRIMARY KEY, code text); INSERT INTO notes VALUES (2, 'note');`);
  await runQuery(page, 'SELECT id, code, (SELECT count(*) FROM public.notes n WHERE n.id = i.id) AS noted FROM public.items i ORDER BY id');
  await editCell(page, cellOf(rowWithId(page, '2'), 'code'), 'z');
  await toolbarButton(page, 'Save').click();
  await expect(page.getByText('Changes saved')).toBeVisible();
  expect(transactions(tap)).toEqual([[`UPDATE "public"."items" SET "code" = 'z' WHERE "id" = 2`]]);
  expect(psql('SELECT code FROM items WHERE id = 2')).toBe('z');
  expect(psql('SELECT code FROM notes WHERE id = 2')).toBe('note');
});

test("a key column that shows another value, or a column under another's name, offers no edits: they would be saved into other rows", async ({ page, backend, tap, boot }) => {
  await openPgEditor(page, backend, tap, boot);
  for (const text of [
    'SELECT id + 1 AS id, code FROM public.items ORDER BY 1',
    'SELECT id, code AS mood, mood AS code FROM public.items ORDER BY id',
    'SELECT *, id + 1 AS id FROM public.items ORDER BY 1',
  ]) {
    await runQuery(page, text, { editable: false });
    await page.waitForTimeout(1500); // the table's key would have come by now
    await expect(toolbarButton(page, 'Add Row'), text).toHaveCount(0);
    await cellOf(grid(page).locator('tbody tr[data-row]').first(), 'code').dblclick();
    await expect(page.getByLabel('Cell value'), text).toHaveCount(0);
  }
  // The same columns read as they stand are the table's rows.
  await runQuery(page, 'SELECT id, code, mood FROM public.items ORDER BY id');
  expect(psql('SELECT count(*) FROM items')).toBe('3');
});

test('batch sizes: 3 save at once, 12 ask "Confirm Changes", 50 ask "Large Batch Operation"', async ({ page, backend, tap, boot }) => {
  test.setTimeout(120_000);
  await openPgEditor(page, backend, tap, boot);
  await runQuery(page, 'SELECT * FROM public.many');
  for (let i = 0; i < 3; i++) await addRow(page);
  await toolbarButton(page, 'Save').click();
  await expect.poll(() => psql('SELECT count(*) FROM many')).toBe('4');
  await expect(page.getByTestId('row-text')).toHaveText('4 rows');
  for (let i = 0; i < 12; i++) await addRow(page);
  await toolbarButton(page, 'Save').click();
  await expect(page.getByRole('dialog', { name: 'Confirm Changes' })).toContainText('Save 12 changes to "public.many"?');
  await page.keyboard.press('Escape');
  for (let i = 0; i < 38; i++) await addRow(page);
  await toolbarButton(page, 'Save').click();
  await expect(page.getByRole('dialog', { name: 'Large Batch Operation' })).toBeVisible();
  await page.keyboard.press('Enter');
  await expect.poll(() => psql('SELECT count(*) FROM many')).toBe('54');
});

test('Export CSV writes through the save dialog, or downloads without one; Copy and Copy Row As send every digit', async ({ page, backend, tap, boot }) => {
  await openPgEditor(page, backend, tap, boot);
  const target = path.join(backend.root, 'home', 'export.csv');
  tap.answer(/^plugin:dialog\|save$/, (call, t) => t.reply(call, target));
  await runQuery(page, "SELECT id, mood, meta, 'a,b' AS t, 1.50::numeric AS n FROM public.items WHERE id = 9007199254740993", { editable: false });
  const expected = ['"id","mood","meta","t","n"', `9007199254740993,"happy","{""k"":[1,2],""s"":""x,y""}","a,b","1.50"`].join('\n');

  await toolbarButton(page, 'Export CSV').click();
  await expect.poll(() => existsSync(target)).toBe(true);
  expect(readFileSync(target, 'utf8')).toBe(expected);
  const asked = tap.callsOf('plugin:dialog|save').at(-1)!.args.options as { defaultPath: string; filters: unknown };
  expect(asked.defaultPath).toMatch(/^query-result-\d{13}\.csv$/);
  expect(asked.filters).toEqual([{ name: 'CSV', extensions: ['csv'] }]);

  // Without a dialog (no display) the browser's download takes the same bytes.
  tap.clear();
  tap.answer(/^plugin:clipboard-manager\|write_text$/, (call, t) => t.reply(call, null));
  tap.answer(/^plugin:dialog\|save$/, (call, t) => t.fail(call, { message: 'no display' }));
  const [download] = await Promise.all([page.waitForEvent('download'), toolbarButton(page, 'Export CSV').click()]);
  expect(download.suggestedFilename()).toMatch(/^query-result-\d{13}\.csv$/);
  const file = path.join(mkdtempSync(path.join(tmpdir(), 'zt-csv-')), download.suggestedFilename());
  await download.saveAs(file);
  expect(readFileSync(file, 'utf8')).toBe(expected);

  const clipboard = () => tap.callsOf('plugin:clipboard-manager|write_text').at(-1)?.args.text;
  await toolbarButton(page, 'Copy').click();
  await expect.poll(clipboard).toBe(`id\tmood\tmeta\tt\tn\n9007199254740993\thappy\t{"k":[1,2],"s":"x,y"}\ta,b\t1.50`);
  await expect(cellOf(rowOf(page, '9,007,199,254,740,993'), 'n')).toHaveText('1.50');

  const cell = cellOf(rowOf(page, '9,007,199,254,740,993'), 'id');
  const copyAs = async (format: string) => {
    const before = tap.callsOf('plugin:clipboard-manager|write_text').length;
    await cell.click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Copy Row As' }).hover();
    await page.getByRole('menuitem', { name: format, exact: true }).click();
    await expect.poll(() => tap.callsOf('plugin:clipboard-manager|write_text').length).toBe(before + 1);
    return clipboard() as string;
  };
  expect(await copyAs('JSON')).toContain('"id": 9007199254740993,');
  expect(await copyAs('INSERT Statement')).toBe(
    `INSERT INTO "public"."items" ("id", "mood", "meta", "t", "n") VALUES (9007199254740993, 'happy', '{"k":[1,2],"s":"x,y"}', 'a,b', '1.50');`,
  );
});

async function copyRowsAs(page: Page, tap: BridgeTap, cell: Locator, menu: string, format: string): Promise<string> {
  const before = tap.callsOf('plugin:clipboard-manager|write_text').length;
  await cell.click({ button: 'right' });
  await page.getByRole('menuitem', { name: menu }).hover();
  await page.getByRole('menuitem', { name: format, exact: true }).click();
  await expect.poll(() => tap.callsOf('plugin:clipboard-manager|write_text').length).toBe(before + 1);
  return tap.callsOf('plugin:clipboard-manager|write_text').at(-1)!.args.text as string;
}

test('Copy Rows As INSERT runs back to the same rows: a quoted table name with a space, jsonb scalars, in the sorted order', async ({ page, backend, tap, boot }) => {
  createFixtures();
  psql(`CREATE TABLE "Order Items" (id int PRIMARY KEY, doc jsonb, note text);
    INSERT INTO "Order Items" VALUES (1, '5', 'b'), (2, '"it''s"', 'a'), (3, 'true', 'c'), (4, '{"k": [1, null]}', 'd');`);
  await openEditor(page, backend, tap, boot, connectionConfig(pg!, 'Shop', DB));
  await runQuery(page, 'SELECT * FROM "Order Items"');
  await grid(page).locator("th[data-column='note']").getByRole('button').click();
  const firstNote = grid(page).locator('tbody tr[data-row]').first().locator("td[data-col='note']");
  await expect(firstNote).toHaveText('a');
  await grid(page).locator('thead').getByRole('checkbox').check();
  const inserts = await copyRowsAs(page, tap, firstNote, 'Copy Rows (4) As', 'INSERT Statement');
  expect(inserts.split('\n').map((s) => /VALUES \((\d+),/.exec(s)?.[1])).toEqual(['2', '1', '3', '4']);
  expect(inserts.split('\n')[0]).toBe(`INSERT INTO "Order Items" ("id", "doc", "note") VALUES (2, '"it''s"', 'a');`);
  const before = psql('SELECT id, doc::text, note FROM "Order Items" ORDER BY id');
  psql(`DELETE FROM "Order Items"; ${inserts}`);
  expect(psql('SELECT id, doc::text, note FROM "Order Items" ORDER BY id')).toBe(before);
});

test('with standard_conforming_strings off, a copied INSERT of texts holding backslashes runs back to the same texts', async ({ page, backend, tap, boot }) => {
  createFixtures();
  psql(`ALTER DATABASE ${DB} SET standard_conforming_strings = off`);
  psql(`UPDATE items SET code = E'C:\\\\new\\\\table', meta = '{"p": "a\\\\\\\\b"}' WHERE id = 2`);
  await openEditor(page, backend, tap, boot, connectionConfig(pg!, 'Shop', DB));
  await runQuery(page, 'SELECT id, code, meta FROM items WHERE id = 2');
  const insert = await copyRowsAs(page, tap, cellOf(rowWithId(page, '2'), 'id'), 'Copy Row As', 'INSERT Statement');
  const before = psql('SELECT id, code, meta::text FROM items WHERE id = 2');
  expect(before).toBe('2|C:\\new\\table|{"p": "a\\\\b"}');
  psql(`DELETE FROM items WHERE id = 2; ${insert}`);
  expect(psql('SELECT id, code, meta::text FROM items WHERE id = 2')).toBe(before);
});

test('a bare table name in capitals is the table PostgreSQL reads: the result is editable and its INSERT names it', async ({ page, backend, tap, boot }) => {
  await openPgEditor(page, backend, tap, boot);
  await runQuery(page, 'SELECT id, code FROM Public.Items WHERE id = 2');
  const insert = await copyRowsAs(page, tap, cellOf(rowWithId(page, '2'), 'id'), 'Copy Row As', 'INSERT Statement');
  expect(insert).toBe(`INSERT INTO "public"."items" ("id", "code") VALUES (2, 'b');`);
});

test('Copy Row As INSERT of a SQLite BLOB writes back the same bytes', async ({ page, backend, tap, boot }) => {
  const file = path.join(mkdtempSync(path.join(tmpdir(), 'zt-sqlite-')), 'files.db');
  execFileSync('sqlite3', [file, "CREATE TABLE files (id INTEGER PRIMARY KEY, data BLOB); INSERT INTO files VALUES (1, X'00ff10');"]);
  await openEditor(page, backend, tap, boot, { name: 'Files', driver: 'sqlite', host: '', port: 0, username: '', database: file, sslMode: 'disable', useSrv: false });
  await runQuery(page, 'SELECT * FROM files');
  const insert = await copyRowsAs(page, tap, cellOf(rowWithId(page, '1'), 'id'), 'Copy Row As', 'INSERT Statement');
  expect(insert).toBe(`INSERT INTO "files" ("id", "data") VALUES (1, X'00ff10');`);
  execFileSync('sqlite3', [file, `DELETE FROM files; ${insert}`]);
  expect(execFileSync('sqlite3', [file, 'SELECT id, typeof(data), hex(data) FROM files'], { encoding: 'utf8' }).trim()).toBe('1|blob|00FF10');
});

test('without a native clipboard (the served page) Copy and the cell menu put the text on the browser clipboard', async ({ page, context, backend, tap, boot }) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: backend.origin });
  await openPgEditor(page, backend, tap, boot);
  // The back end, which has no display, refuses the clipboard plugin itself.
  tap.clear();
  const browserClipboard = () => page.evaluate(() => navigator.clipboard.readText());
  await runQuery(page, "SELECT code, 'tab\there' AS t FROM public.items WHERE id = 2", { editable: false });
  await toolbarButton(page, 'Copy').click();
  await expect.poll(browserClipboard).toBe('code\tt\nb\ttab\there');
  for (const item of ['Copy', 'Copy Cell Value']) {
    await page.evaluate(() => navigator.clipboard.writeText(''));
    await cellOf(rowOf(page, 'tab'), 't').click({ button: 'right' });
    await page.getByRole('menuitem', { name: new RegExp(`^${item}`) }).first().click();
    await expect.poll(browserClipboard, item).toBe('tab\there');
  }
  await expect(page.getByTestId('toast').filter({ hasText: 'Copy failed' })).toHaveCount(0);
});

test('in the query editor Ctrl+C and Ctrl+D act on the selected cell as in the table viewer; the menu and the editor say Ctrl', async ({ page, context, backend, tap, boot }) => {
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: backend.origin });
  await openPgEditor(page, backend, tap, boot);
  tap.clear(); // the browser's clipboard takes the copies
  await runQuery(page, 'SELECT id, code, meta FROM public.items ORDER BY id');
  const cell = cellOf(rowWithId(page, '3'), 'code');
  await cell.click({ button: 'right' });
  const menu = page.getByRole('menu');
  await expect(menu.getByRole('menuitem', { name: /^Copy/ }).first()).toContainText('Ctrl+C');
  await expect(menu.getByRole('menuitem', { name: /^Copy Cell Value/ })).toContainText('Ctrl+Shift+C');
  await expect(menu.getByRole('menuitem', { name: /^Duplicate Row/ })).toContainText('Ctrl+D');
  expect(await menu.innerText()).not.toMatch(/[⌘⇧]/);
  await page.keyboard.press('Escape');

  await cell.click();
  await page.keyboard.press('Control+c');
  await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe('c');
  await page.keyboard.press('Control+d');
  await expect(page.getByTestId('query-editor')).toContainText('1 change');
  await expect(page.getByTestId('docker-panel')).toHaveCount(0);

  // With the caret in the code editor Ctrl+D is not the grid's but the frame's: it opens the
  // Docker panel, a modal whose module loads on demand. Closed again before the toolbar is
  // clicked, or it lands over the toolbar while the click waits.
  await page.getByTestId('code-editor').locator('.view-lines').click();
  await page.keyboard.press('Control+d');
  await expect(page.getByTestId('docker-panel')).toBeVisible();
  await expect(page.getByTestId('query-editor')).toContainText('1 change');
  await page.keyboard.press('Control+d');
  await expect(page.getByTestId('docker-panel')).toHaveCount(0);

  await toolbarButton(page, 'Discard').click();
  await cellOf(rowWithId(page, '2'), 'meta').dblclick();
  await expect(page.getByText('Ctrl+Enter to save • Esc to cancel')).toBeVisible();
});

test('the same round trip on SQLite', async ({ page, backend, tap, boot }) => {
  const file = path.join(mkdtempSync(path.join(tmpdir(), 'zt-sqlite-')), 'people.db');
  execFileSync('sqlite3', [file, "CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT, score REAL); INSERT INTO people VALUES (1, 'ann', 1.5), (2, 'bob', 2), (3, 'cy', 3);"]);
  await openEditor(page, backend, tap, boot, { name: 'People', driver: 'sqlite', host: '', port: 0, username: '', database: file, sslMode: 'disable', useSrv: false });
  await runQuery(page, 'SELECT * FROM people');
  await editCell(page, cellOf(rowOf(page, 'ann'), 'name'), "O'Brien");
  await rowOf(page, 'cy').getByRole('checkbox').check();
  await toolbarButton(page, 'Delete (1)').click();
  await addRow(page, '9007199254740993');
  await toolbarButton(page, 'Save').click();
  await page.getByRole('dialog', { name: 'Confirm Deletions' }).getByRole('button', { name: 'Save Changes' }).click();
  await expect(page.getByText('Changes saved')).toBeVisible();
  expect(transactions(tap)).toEqual([
    [
      'DELETE FROM "people" WHERE "id" = 3',
      `UPDATE "people" SET "name" = 'O''Brien' WHERE "id" = 1`,
      'INSERT INTO "people" ("id") VALUES (9007199254740993)',
    ],
  ]);
  expect(execFileSync('sqlite3', [file, 'SELECT id, name FROM people ORDER BY id'], { encoding: 'utf8' }).trim().split('\n')).toEqual(["1|O'Brien", '2|bob', '9007199254740993|']);
  await expect(rowOf(page, '9,007,199,254,740,993')).toBeVisible();
});

test('a numeric column sorts by value in the grid, its decimal texts kept whole', async ({ page, backend, tap, boot }) => {
  await openPgEditor(page, backend, tap, boot);
  await runQuery(page, 'SELECT v::numeric AS v FROM (VALUES (10.5), (9), (100), (-2.25), (123456789012345678901234567890)) t(v)', { editable: false });
  const header = grid(page).locator(`th[data-column='v']`);
  const shown = () => grid(page).locator("tbody tr[data-row] td[data-col='v']").allInnerTexts();
  await header.getByRole('button').click();
  await expect(header.getByTestId('sort-mark')).toHaveText('↑');
  await expect.poll(shown).toEqual(['-2.25', '9', '10.5', '100', '123,456,789,012,345,678,901,234,567,890']);
});

test('grid layout, sorting, editors, the row viewer and the log strip', async ({ page, backend, tap, boot }) => {
  await page.setViewportSize({ width: 2400, height: 900 });
  await openPgEditor(page, backend, tap, boot);
  await runQuery(page, 'SELECT * FROM public.items');
  const header = (name: string) => grid(page).locator(`th[data-column='${name}']`);
  const handle = page.getByRole('separator', { name: 'Resize column code' });
  const box = (await handle.boundingBox())!;
  await page.mouse.move(box.x + 1, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(2300, box.y + box.height / 2, { steps: 5 });
  await page.mouse.up();
  await expect.poll(async () => Math.round((await header('code').boundingBox())!.width)).toBe(800);
  await header('code').getByRole('button').click();
  await header('id').getByRole('button').click({ modifiers: ['Shift'] });
  await expect(header('code').getByTestId('sort-mark')).toHaveText('1↑');
  await expect(header('id').getByTestId('sort-mark')).toHaveText('2↑');
  await expect(grid(page).locator('tbody tr[data-row]').first().locator("td[data-col='code']")).toHaveText('a');

  const big = rowOf(page, '9,007,199,254,740,993');
  await cellOf(big, 'meta').dblclick();
  const area = page.getByLabel('Cell value');
  await expect(page.getByText('JSON Editor')).toBeVisible();
  await screenshot(page, 'results-json-editor');
  await area.fill('{bad');
  await expect(page.getByText('✗ Invalid')).toBeVisible();
  await expect(page.getByRole('button', { name: 'Save', exact: true })).toBeDisabled();
  await area.press('Escape');
  await cellOf(big, 'mood').dblclick();
  await expect(page.getByRole('option', { name: 'happy' })).toHaveAttribute('aria-selected', 'true');
  await screenshot(page, 'results-enum-editor');
  await page.keyboard.press('Escape');
  await cellOf(big, 'tag').dblclick();
  await page.getByRole('radio', { name: /v7/ }).click();
  await page.getByRole('button', { name: 'Generate V7' }).click();
  await expect(page.getByLabel('Cell value')).toHaveValue(/^[0-9a-f]{8}-[0-9a-f]{4}-7/);
  await screenshot(page, 'results-uuid-editor');
  await page.getByLabel('Cell value').press('Escape');

  await addRow(page);
  await grid(page).locator("tbody tr[data-row='3'] td[data-col='code']").click();
  const viewer = page.getByTestId('row-viewer');
  const title = viewer.locator('span.font-semibold').first();
  await expect(title).toHaveText('Row 4 (new)');
  await cellOf(big, 'meta').click();
  await expect(title).toHaveText(/^Row [1-3]$/);
  await screenshot(page, 'results-row-viewer');
  // The panel takes widths strictly between 150 and 800 px only.
  const viewerHandle = page.getByRole('separator', { name: 'Resize row details panel' });
  const dragViewerTo = async (x: number) => {
    const b = (await viewerHandle.boundingBox())!;
    await page.mouse.move(b.x + b.width / 2, b.y + 100);
    await page.mouse.down();
    await page.mouse.move(x, b.y + 100, { steps: 4 });
    await page.mouse.up();
  };
  await dragViewerTo(2400 - 400);
  await expect.poll(async () => Math.round((await viewer.boundingBox())!.width)).toBe(400);
  await dragViewerTo(100);
  await expect.poll(async () => Math.round((await viewer.boundingBox())!.width)).toBe(400);
  await page.getByPlaceholder('Filter columns...').fill('nothing-like-this');
  await expect(page.getByText('No columns matching "nothing-like-this"')).toBeVisible();
  await toolbarButton(page, 'Discard').click();

  // A failing script is logged; the strip then resizes between its bounds.
  await typeQuery(page, 'SELECT 1; SELECT x');
  await page.getByTestId('run-button').click();
  await expect(page.getByTestId('error-panel')).toContainText('Batch Execution Failed');
  await expect(page.getByTestId('query-log')).toContainText('1 error');
  const body = page.getByTestId('query-log-body');
  await expect(body).toBeVisible();
  const strip = page.getByRole('separator', { name: 'Resize query log panel' });
  const drag = async (dy: number) => {
    const b = (await strip.boundingBox())!;
    await page.mouse.move(b.x + 50, b.y + b.height / 2);
    await page.mouse.down();
    await page.mouse.move(b.x + 50, b.y + b.height / 2 + dy, { steps: 5 });
    await page.mouse.up();
  };
  await drag(-700);
  await expect(body).toHaveCSS('height', '400px');
  await drag(600);
  await expect(body).toHaveCSS('height', '80px');
});

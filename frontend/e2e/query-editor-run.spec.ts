// The query editor as a user works in it, against the real back end, the run's PostgreSQL,
// Redis and MongoDB-wire servers, and an SQLite file: completion, hover and formatting (which
// run without web workers), the history popover, stopping a long statement, confirming a risky
// one, and the Redis and MongoDB languages. Nothing is loaded from outside the page's origin.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { testWithOwnBackend as test, expect, type Envelope } from './support/fixtures';
import type { Backend } from './support/backend';
import { callBackend, connectionConfig, createShopDatabase, dismissToasts, openTableFromTree, pgServer, psql, psqlText, screenshot, editorArea, typeQuery } from './support/shell';
import type { Locator, Page } from '@playwright/test';

const pg = pgServer();
const redisPort = process.env.ZENTROVA_TEST_REDIS_PORT;
const mongoPort = process.env.ZENTROVA_TEST_MONGO_PORT;

/** Records every request that leaves the page's origin. */
function watchForeignRequests(page: Page): string[] {
  const foreign: string[] = [];
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (!['127.0.0.1', 'localhost'].includes(url.hostname) && url.protocol !== 'data:' && url.protocol !== 'blob:') foreign.push(request.url());
  });
  return foreign;
}

async function openPostgresTab(page: Page, backend: Backend, boot: (o?: { storage?: Record<string, string> }) => Promise<void>, storage?: Record<string, string>) {
  const db = `run_${process.pid}_${Date.now()}`;
  createShopDatabase(pg!, db);
  await callBackend(backend, 'create_connection', { config: connectionConfig(pg!, 'Shop', db) });
  await page.setViewportSize({ width: 1280, height: 800 });
  await boot(storage ? { storage } : undefined);
  await page.getByTestId('sidebar').getByRole('button', { name: 'Shop, not connected', exact: true }).click();
  await expect(page.getByTestId('sidebar').getByRole('button', { name: 'Shop, session active', exact: true })).toBeVisible();
  await page.getByTestId('no-tabs').getByRole('button', { name: 'New query' }).click();
  await expect(editorArea(page).locator('.monaco-editor')).toBeVisible({ timeout: 30_000 });
  return db;
}

/** The editor's text as drawn, line by line. */
async function editorLines(page: Page): Promise<string[]> {
  const lines = await editorArea(page)
    .locator('.view-line')
    .evaluateAll((nodes) =>
      nodes
        .map((n) => ({ top: parseFloat((n as HTMLElement).style.top), text: (n.textContent ?? '').replace(/\u00a0/g, ' ') }))
        .sort((a, b) => a.top - b.top)
        .map((l) => l.text),
    );
  while (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
  return lines;
}

/** The colour a token is drawn in. */
async function tokenColour(token: Locator): Promise<string> {
  return token.evaluate((el) => getComputedStyle(el).color);
}

const word = (page: Page, text: string) => editorArea(page).locator('.view-line span span', { hasText: new RegExp(`^${text}$`) }).first();

test.describe('query editor with PostgreSQL', () => {
  test.skip(!pg, 'needs the PostgreSQL that scripts/test starts (ZENTROVA_TEST_PG_PORT)');

  test('completion, hover and formatting work in the page without workers, and history keeps the runs', async ({ page, boot, backend }) => {
    test.setTimeout(120_000);
    const foreign = watchForeignRequests(page);
    const workers: string[] = [];
    page.on('worker', (w) => workers.push(w.url()));
    await openPostgresTab(page, backend, boot);

    // Completion after an alias's dot offers that table's columns.
    await typeQuery(page, 'SELECT * FROM customers c WHERE c');
    await page.keyboard.type('.');
    const suggest = editorArea(page).locator('.suggest-widget');
    await expect(suggest).toBeVisible();
    await expect(suggest.locator('.monaco-list-row')).toHaveText([/^id/, /^name/]);
    await page.keyboard.press('Escape');

    // Hover on a table name shows its columns.
    await typeQuery(page, 'SELECT count(*) FROM customers');
    // The white space before a word may share its span: point at the word's last letters.
    const table = editorArea(page).locator('.view-line span span', { hasText: /customers$/ }).first();
    const box = (await table.boundingBox())!;
    await page.mouse.move(box.x + box.width - 8, box.y + box.height / 2);
    const hover = page.locator('.monaco-hover').filter({ hasText: 'Table: public.customers' });
    await expect(hover).toBeVisible();
    await expect(hover).toContainText(/id: \w+ \(PK\) NOT NULL/);
    await page.mouse.move(5, 5);

    // Formatting (Ctrl+Shift+I) puts the clauses on lines of their own; quotes and comments are kept.
    await typeQuery(page, "select a from t left join u on t.id = u.id where u.name = 'from' -- and or");
    await editorArea(page).locator('.view-lines').click();
    await page.keyboard.press('Control+Shift+I');
    await expect.poll(() => editorLines(page)).toEqual(['SELECT a', 'FROM t', "LEFT JOIN u ON t.id = u.id", "WHERE u.name = 'from' -- and or"]);

    // Two runs, then the history popover: Ctrl+H opens it, not the editor's replace widget.
    for (const name of ['first_run', 'second_run']) {
      await typeQuery(page, `SELECT ${name === 'first_run' ? 1 : 2} AS ${name}`);
      await page.keyboard.press('Control+Enter');
      await expect(page.getByTestId('data-grid')).toContainText(name);
    }
    await page.keyboard.press('Control+H');
    const panel = page.getByTestId('history-panel');
    await expect(panel).toBeVisible();
    await expect(editorArea(page).locator('.find-widget.replaceToggled')).toHaveCount(0);
    await expect(panel.getByTestId('history-item-label')).toContainText(['SELECT 2 AS second_run', 'SELECT 1 AS first_run']);

    // Starring the older run moves it first, under the favourites header.
    const older = panel.getByTestId('history-item').filter({ hasText: 'first_run' });
    await older.hover();
    await older.getByRole('button', { name: 'Add favorite (keeps forever)' }).click();
    await expect(panel.getByTestId('history-item-label').first()).toHaveText('SELECT 1 AS first_run');
    await expect(panel.getByText('⭐ Favorites (kept forever)')).toBeVisible();
    await screenshot(page, 'query-history');

    // A tag is stored trimmed and in lower case.
    await older.hover();
    await older.getByRole('button', { name: 'Edit title & tags' }).click();
    const dialog = page.getByTestId('edit-history-dialog');
    await dialog.getByPlaceholder('Give this query a memorable name...').fill('  First run  ');
    await dialog.getByPlaceholder('Add tag...').fill(' Reports ');
    await dialog.getByPlaceholder('Add tag...').press('Enter');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await expect(page.getByTestId('toast').filter({ hasText: 'Query updated' })).toBeVisible();
    const stored = await callBackend<{ query: string; title: string; tags: string[]; is_favorite: boolean }[]>(backend, 'get_history', { favoritesOnly: true });
    expect(stored).toEqual([expect.objectContaining({ query: 'SELECT 1 AS first_run', title: 'First run', tags: ['reports'], is_favorite: true })]);

    // Searching covers tags as the field says: part of a tag finds its query.
    await panel.getByPlaceholder('Search queries, titles, tags...').fill('report');
    await expect(panel.getByTestId('history-item')).toHaveCount(1);
    await expect(panel.getByTestId('history-item-label')).toHaveText('First run');

    // Searching narrows the list; "Run" puts the query back and runs it.
    await panel.getByPlaceholder('Search queries, titles, tags...').fill('second');
    // The list of the last search has one item too: wait for this search's.
    await expect(panel.getByTestId('history-item-label')).toHaveText(['SELECT 2 AS second_run']);
    const second = panel.getByTestId('history-item').first();
    await second.hover();
    await second.getByRole('button', { name: 'Run' }).click();
    await expect(panel).toBeHidden();
    await expect(page.getByTestId('data-grid')).toContainText('second_run');

    expect(workers).toEqual([]);
    expect(foreign).toEqual([]);
  });

  test('completion writes a name with capitals in quotes, so the completed statement runs', async ({ page, boot, backend }) => {
    const db = `run_${process.pid}_${Date.now()}`;
    createShopDatabase(pg!, db);
    psql(pg!, db, 'CREATE TABLE "OrderItems" (id int PRIMARY KEY, "Unit Price" numeric); INSERT INTO "OrderItems" VALUES (1, 9.5), (2, 4)');
    await callBackend(backend, 'create_connection', { config: connectionConfig(pg!, 'Quoted', db) });
    await boot();
    await page.getByTestId('sidebar').getByRole('button', { name: 'Quoted, not connected', exact: true }).click();
    await expect(page.getByTestId('sidebar').getByRole('button', { name: 'Quoted, session active', exact: true })).toBeVisible();
    await page.getByTestId('no-tabs').getByRole('button', { name: 'New query' }).click();
    await expect(editorArea(page).locator('.monaco-editor')).toBeVisible({ timeout: 30_000 });
    // Completion offers the tables the tree has loaded: typed before they came, the name
    // would find nothing to complete.
    await expect(page.getByTestId('structure-tree').locator('[data-schema="public"]')).toBeVisible();
    const suggest = editorArea(page).locator('.suggest-widget');

    // Typed bare: the name goes in with its quotes, as PostgreSQL would fold it otherwise.
    await typeQuery(page, 'SELECT * FROM ');
    await page.keyboard.type('OrderI');
    await expect(suggest.locator('.monaco-list-row').first()).toContainText('OrderItems');
    await page.keyboard.press('Tab');
    await expect.poll(() => editorLines(page)).toEqual(['SELECT * FROM "OrderItems"']);
    await page.keyboard.press('Control+Enter');
    await expect(page.getByTestId('row-text')).toHaveText('2 rows');

    // Begun with a quote (the editor closes it): the whole quoted name is replaced, once.
    await typeQuery(page, 'SELECT * FROM ');
    await page.keyboard.type('"Orde');
    await expect(suggest.locator('.monaco-list-row').first()).toContainText('OrderItems');
    await page.keyboard.press('Tab');
    await expect.poll(() => editorLines(page)).toEqual(['SELECT * FROM "OrderItems"']);
  });

  test('a script that ends in a comment shows the rows of its last statement', async ({ page, boot, backend }) => {
    const db = await openPostgresTab(page, backend, boot);
    psql(pg!, db, "INSERT INTO customers (name) VALUES ('Ann'), ('Bob')");
    await typeQuery(page, 'SELECT name FROM customers ORDER BY id;\r\n-- SELECT * FROM orders;\r\n');
    await page.keyboard.press('Control+Enter');
    await expect(page.getByTestId('row-text')).toHaveText('2 rows');
    await expect(page.getByTestId('data-grid')).toContainText('Bob');
  });

  // A click on a history row replaces the editor's text; the text it replaced, never run and
  // kept nowhere else, must come back with Ctrl+Z.
  test('a query put back from history can be undone to the text it replaced', async ({ page, boot, backend }) => {
    await openPostgresTab(page, backend, boot);
    await typeQuery(page, 'SELECT 1 AS from_history');
    await page.keyboard.press('Control+Enter');
    await expect(page.getByTestId('data-grid')).toContainText('from_history');

    const unsaved = "SELECT 'work not run yet' AS draft";
    await typeQuery(page, unsaved);
    await page.keyboard.press('Control+H');
    const panel = page.getByTestId('history-panel');
    await panel.getByTestId('history-item').filter({ hasText: 'from_history' }).click();
    await expect(panel).toBeHidden();
    await expect.poll(() => editorLines(page)).toEqual(['SELECT 1 AS from_history']);

    await page.keyboard.press('Control+Z');
    await expect.poll(() => editorLines(page)).toEqual([unsaved]);
    await page.keyboard.press('Control+Shift+Z');
    await expect.poll(() => editorLines(page)).toEqual(['SELECT 1 AS from_history']);
  });

  test('a double click on a history entry\'s Delete or star acts on that entry alone, though the list moves another one under the pointer', async ({ page, boot, backend }) => {
    await openPostgresTab(page, backend, boot);
    for (const n of [1, 2, 3]) {
      await typeQuery(page, `SELECT ${n} AS run_${n}`);
      await page.keyboard.press('Control+Enter');
      await expect(page.getByTestId('data-grid')).toContainText(`run_${n}`);
    }
    await page.keyboard.press('Control+H');
    const panel = page.getByTestId('history-panel');
    const labels = panel.getByTestId('history-item-label');
    await expect(labels).toHaveText(['SELECT 3 AS run_3', 'SELECT 2 AS run_2', 'SELECT 1 AS run_1']);
    // A person's double click: the second press comes once the first one's answer has changed the list.
    const doubleClick = async (row: Locator, name: string) => {
      await row.hover();
      const button = row.getByRole('button', { name });
      const box = (await button.boundingBox())!;
      const x = box.x + box.width / 2;
      const y = box.y + box.height / 2;
      await page.mouse.move(x, y);
      await page.mouse.down({ clickCount: 1 });
      await page.mouse.up({ clickCount: 1 });
      await page.waitForTimeout(250);
      await page.mouse.down({ clickCount: 2 });
      await page.mouse.up({ clickCount: 2 });
    };

    // Deleting the newest moves the next one up into its place.
    await doubleClick(panel.getByTestId('history-item').first(), 'Delete');
    await expect(labels).toHaveText(['SELECT 2 AS run_2', 'SELECT 1 AS run_1']);
    await page.waitForTimeout(300);
    await expect(labels).toHaveText(['SELECT 2 AS run_2', 'SELECT 1 AS run_1']);

    // Starring the older one moves it first, and the other one down into its place.
    await doubleClick(panel.getByTestId('history-item').nth(1), 'Add favorite (keeps forever)');
    await expect(labels).toHaveText(['SELECT 1 AS run_1', 'SELECT 2 AS run_2']);
    await page.waitForTimeout(300);
    const stored = await callBackend<{ query: string; is_favorite: boolean }[]>(backend, 'get_history', { favoritesOnly: false });
    expect(stored.map((i) => [i.query, i.is_favorite])).toEqual([
      ['SELECT 2 AS run_2', false],
      ['SELECT 1 AS run_1', true],
    ]);
  });

  test('a table opened while a long statement runs leaves it running: it ends with its rows, and Stop still stops it', async ({ page, boot, backend }) => {
    test.setTimeout(90_000);
    await openPostgresTab(page, backend, boot);
    const queryTab = page.locator(`[data-testid="tab"][data-tab-id="${await page.getByTestId('tab').first().getAttribute('data-tab-id')}"]`);
    const run = page.getByTestId('run-button');

    // Opening a table counts its rows on the same connection as the statement.
    await typeQuery(page, 'SELECT 7 AS slept FROM pg_sleep(3)');
    await run.click();
    await expect(run).toHaveText('Stop');
    await openTableFromTree(page, 'customers');
    await queryTab.click();
    const grid = page.getByTestId('data-grid').filter({ visible: true });
    await expect(grid).toContainText('slept', { timeout: 10_000 });
    await expect(grid).toContainText('7');
    await expect(page.getByTestId('cancelled-panel')).toHaveCount(0);

    await typeQuery(page, 'SELECT pg_sleep(30)');
    await run.click();
    await expect(run).toHaveText('Stop');
    await openTableFromTree(page, 'orders');
    await queryTab.click();
    await expect(run).toHaveText('Stop');
    await run.click();
    await expect(page.getByTestId('cancelled-panel')).toContainText('Query Cancelled', { timeout: 8_000 });
    await expect(page.getByTestId('query-status')).toHaveText('Cancelled');
  });

  test('Stop cancels a long statement, a newer run wins, and risky statements wait for confirmation', async ({ page, boot, backend, tap }) => {
    test.setTimeout(120_000);
    await tap.install(page);
    await openPostgresTab(page, backend, boot, { 'zentrova-theme': 'light' });
    const run = page.getByTestId('run-button');

    await typeQuery(page, 'SELECT pg_sleep(30)');
    await run.click();
    await expect(run).toHaveText('Stop');
    const stoppedAt = Date.now();
    await run.click();
    await expect(page.getByTestId('cancelled-panel')).toContainText('Query Cancelled', { timeout: 8_000 });
    expect(Date.now() - stoppedAt).toBeLessThan(8_000);
    await expect(page.getByTestId('query-status')).toHaveText('Cancelled');

    await typeQuery(page, 'SELECT pg_sleep(2)');
    await run.click();
    await typeQuery(page, 'SELECT 42 AS answer');
    await page.keyboard.press('Control+Enter');
    await expect(page.getByTestId('data-grid')).toContainText('42');
    await page.waitForTimeout(2_500); // the earlier statement's time is over: the tab still shows 42
    await expect(page.getByTestId('data-grid')).toContainText('answer');
    await screenshot(page, 'query-editor-light');

    // A DELETE waits: Cancel runs nothing, the confirm button runs it with confirmed true.
    await typeQuery(page, 'DELETE FROM customers WHERE id = 1');
    await run.click();
    const confirm = page.getByTestId('dangerous-query-backdrop');
    await expect(confirm).toBeVisible();
    await screenshot(page, 'dangerous-query');
    await confirm.getByRole('button', { name: 'Cancel' }).click();
    await expect(confirm).toBeHidden();
    const deletes = () => tap.callsOf('execute_query').filter((c) => String(c.args.query).startsWith('DELETE'));
    expect(deletes()).toEqual([]);
    await run.click();
    await confirm.getByRole('button', { name: /DELETE/ }).click();
    await expect(page.getByTestId('success-panel')).toContainText('Deleted Successfully');
    expect(deletes().map((c) => c.args.confirmed)).toEqual([true]);

    // DROP DATABASE is refused outright: no button runs it.
    await typeQuery(page, 'DROP DATABASE x');
    await run.click();
    await expect(confirm).toContainText('Operation Blocked');
    await expect(confirm.getByRole('button')).toHaveText(['Cancel']);
    await confirm.getByRole('button', { name: 'Cancel' }).click();
    expect(tap.callsOf('execute_query').filter((c) => String(c.args.query).startsWith('DROP'))).toEqual([]);
  });

  // Each press is graded by the back end before it runs, and the grades are held here until the
  // test hands them the back end's own answers, in the order it chooses.
  test('a press whose grade is overtaken by a newer press runs nothing: a double click inserts once, an older text never runs last', async ({ page, boot, backend, tap }) => {
    await tap.install(page);
    const db = await openPostgresTab(page, backend, boot);
    const held: Envelope[] = [];
    tap.answer(/^analyze_queries_safety$/, (call) => void held.push(call));
    const release = async (call: Envelope) => tap.reply(call, await callBackend(backend, call.cmd, call.args));
    const grid = page.getByTestId('data-grid');

    await typeQuery(page, "INSERT INTO customers (name) VALUES ('twice')");
    await page.getByTestId('run-button').dblclick();
    await expect.poll(() => held.length).toBe(2);
    for (const call of held.splice(0)) await release(call);
    await expect(page.getByTestId('success-panel')).toContainText('Inserted Successfully');
    await page.waitForTimeout(1_000); // a second run would have gone out by now
    expect(tap.callsOf('execute_query').length).toBe(1);
    expect(psqlText(pg!, db, "SELECT count(*) FROM customers WHERE name = 'twice'").trim()).toBe('1');

    await typeQuery(page, "SELECT 'older' AS said");
    await page.keyboard.press('Control+Enter');
    await typeQuery(page, "SELECT 'newer' AS said");
    await page.keyboard.press('Control+Enter');
    await expect.poll(() => held.length).toBe(2);
    const [older, newer] = held.splice(0);
    await release(newer);
    await expect(grid).toContainText('newer');
    await release(older);
    await page.waitForTimeout(1_000);
    await expect(grid).toContainText('newer');
    expect(tap.callsOf('execute_query_stream').map((c) => c.args.query)).toEqual(["SELECT 'newer' AS said"]);
  });

  test('Stop during a stream keeps the rows that came and says the result was stopped', async ({ page, boot, backend }) => {
    test.setTimeout(60_000);
    await openPostgresTab(page, backend, boot);
    await typeQuery(page, 'SELECT g, pg_sleep(0.001) FROM generate_series(1, 1000000) g');
    const run = page.getByTestId('run-button');
    await run.click();
    const rowText = page.getByTestId('row-text');
    await expect(rowText).toHaveText(/rows…$/, { timeout: 20_000 });
    await page.waitForTimeout(1_500);
    const count = async () => Number((await rowText.textContent())!.replace(/\D/g, ''));
    const streamed = await count();
    await run.click();
    await expect(run).toHaveText('Run');
    await expect(rowText).toHaveText(/^[\d,]+ rows \(stopped\)$/);
    expect(await count()).toBeGreaterThanOrEqual(streamed);
  });

  test('text typed just before the tab is closed comes back with the reopened tab', async ({ page, boot, backend }) => {
    await openPostgresTab(page, backend, boot);
    await typeQuery(page, 'SELECT 1');
    await page.keyboard.type(' AS typed_last');
    await page.getByTestId('tab-bar').getByRole('button', { name: /^Close / }).click();
    await expect(editorArea(page)).toHaveCount(0);
    await page.keyboard.press('Control+Shift+T');
    await expect.poll(() => editorLines(page)).toEqual(['SELECT 1 AS typed_last']);
  });

  test('the confirmation holds the keyboard: typed text stays out of the editor and Escape cancels', async ({ page, boot, backend, tap }) => {
    await tap.install(page);
    const db = await openPostgresTab(page, backend, boot);
    psql(pg!, db, 'ALTER TABLE orders ADD COLUMN notes text');
    const statement = 'UPDATE orders SET notes = NULL';
    await typeQuery(page, statement);
    await page.keyboard.press('Control+Enter');
    const confirm = page.getByTestId('dangerous-query-backdrop');
    await expect(confirm).toContainText('Dangerous Operation');
    await expect(confirm.getByRole('button', { name: 'Cancel' })).toBeFocused();
    await page.keyboard.type('zz');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    await expect(confirm.getByRole('dialog')).toContainText('Query Preview'); // still open, focus still inside
    expect(await confirm.evaluate((el) => el.contains(document.activeElement))).toBe(true);
    await page.keyboard.press('Escape');
    await expect(confirm).toBeHidden();
    expect(await editorLines(page)).toEqual([statement]);
    expect(tap.callsOf('execute_query').filter((c) => String(c.args.query).startsWith('UPDATE'))).toEqual([]);
    expect(tap.callsOf('execute_query_stream').filter((c) => String(c.args.query).startsWith('UPDATE'))).toEqual([]);
    // The focus is back in the editor: typing goes on where it was (a comment: nothing is suggested).
    await page.keyboard.type(' -- kept');
    await expect.poll(() => editorLines(page)).toEqual([`${statement} -- kept`]);
  });
});

test('a new user makes an SQLite database through the connection dialog and fills it from the editor', async ({ page, boot }) => {
  // A new, empty file: SQLite reads it as an empty database.
  const file = path.join(mkdtempSync(path.join(tmpdir(), 'zentrova-sqlite-')), 'notes.db');
  writeFileSync(file, '');
  await page.setViewportSize({ width: 1280, height: 800 });
  await boot();
  await page.getByTestId('welcome').getByRole('button', { name: 'New Connection' }).click();
  const dialog = page.getByTestId('connection-dialog');
  await dialog.getByRole('button', { name: /SQLite/ }).click();
  await dialog.getByRole('textbox', { name: 'Database File' }).fill(file);
  await dialog.getByRole('textbox', { name: 'Name' }).fill('Notes');
  await dialog.getByRole('button', { name: 'Create' }).click();
  await expect(dialog).toBeHidden();
  await page.getByTestId('sidebar').getByRole('button', { name: 'Notes, not connected', exact: true }).click();
  await expect(page.getByTestId('sidebar').getByRole('button', { name: 'Notes, session active', exact: true })).toBeVisible();
  await page.getByTestId('no-tabs').getByRole('button', { name: 'New query' }).click();
  await expect(editorArea(page).locator('.monaco-editor')).toBeVisible({ timeout: 30_000 });

  await typeQuery(page, "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);\nINSERT INTO notes (body) VALUES ('first'), ('second; with a semicolon')");
  await page.keyboard.press('Control+Enter');
  await expect(page.getByTestId('success-panel')).toContainText('All Statements Executed Successfully');
  await typeQuery(page, 'SELECT body FROM notes ORDER BY id');
  await page.keyboard.press('Control+Enter');
  await expect(page.getByTestId('row-text')).toHaveText('2 rows');
  await expect(page.getByTestId('data-grid')).toContainText('second; with a semicolon');

  // A large read streams as PostgreSQL's does and stops at the page's limit, rather than
  // coming whole with every row of the file held at once.
  await typeQuery(page, 'WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n LIMIT 300000) SELECT x FROM n');
  await page.keyboard.press('Control+Enter');
  await expect(page.getByTestId('row-text')).toHaveText('100,000 rows (limit reached)', { timeout: 30_000 });
  await expect(page.getByTestId('limit-banner')).toContainText('Result limited to 100,000 rows.');
});

async function connectByUrl(page: Page, name: string, url: string, kind: 'Redis' | 'MongoDB') {
  await page.getByTestId('welcome').getByRole('button', { name: 'New Connection' }).click();
  const dialog = page.getByTestId('connection-dialog');
  await dialog.getByRole('region', { name: 'NoSQL' }).getByRole('button', { name: new RegExp(`^${kind}`) }).click();
  await dialog.getByRole('textbox', { name: 'Connection URL' }).fill(url);
  await expect(dialog.getByTestId('url-summary')).toContainText(new URL(url.replace(/^[a-z]+:/, 'http:')).port);
  await dialog.getByRole('textbox', { name: 'Name' }).fill(name);
  await dialog.getByRole('button', { name: 'Create' }).click();
  await expect(dialog).toBeHidden();
  await page.getByTestId('sidebar').getByRole('button', { name: `${name}, not connected`, exact: true }).click();
  await expect(page.getByTestId('toast').filter({ hasText: `Connected to ${name}` })).toBeVisible();
  await page.getByTestId('no-tabs').getByRole('button', { name: 'New query' }).click();
  await expect(editorArea(page).locator('.monaco-editor')).toBeVisible({ timeout: 30_000 });
}

const KEYWORD_DARK = 'rgb(190, 141, 228)'; // be8de4
const KEYWORD_LIGHT = 'rgb(124, 58, 237)'; // 7c3aed

test('Redis commands are coloured and completed, and a GET value is offered for editing', async ({ page, boot }) => {
  test.skip(!redisPort, 'needs the redis-server that scripts/test starts (ZENTROVA_TEST_REDIS_PORT)');
  await page.setViewportSize({ width: 1280, height: 800 });
  await boot({ storage: { 'zentrova-theme': 'light' } });
  await connectByUrl(page, 'Cache', `redis://127.0.0.1:${redisPort}/5`, 'Redis');

  await typeQuery(page, 'SET "a\\"b" "v1"');
  await page.keyboard.press('Control+Enter');
  await expect(page.getByTestId('query-status')).not.toContainText('Error');
  await typeQuery(page, 'GET "a\\"b"');
  await expect.poll(() => tokenColour(word(page, 'GET'))).toBe(KEYWORD_LIGHT);
  await page.keyboard.press('Control+Enter');
  await expect(page.getByTestId('data-grid')).toContainText('v1');
  await expect(page.getByTestId('query-status')).toContainText('Double-click value to edit (SET)');

  // The value is written back with SET under the key GET read, quote and tab kept.
  await page.getByTestId('data-grid').locator('tbody tr[data-row] td', { hasText: 'v1' }).first().dblclick();
  const field = page.getByLabel('Cell value');
  await expect(field).toBeVisible();
  await field.fill('x\ty');
  await field.press('Enter');
  await expect(page.getByTestId('toast').filter({ hasText: 'Redis value updated' })).toBeVisible();
  expect(execFileSync('redis-cli', ['-p', String(redisPort), '-n', '5', '--raw', 'GET', 'a"b']).toString()).toBe('x\ty\n');

  // After the command word nothing is offered; on a fresh line every command is.
  await typeQuery(page, 'HG');
  await page.keyboard.press('Control+Space');
  await expect(editorArea(page).locator('.suggest-widget .monaco-list-row').first()).toContainText(/HGET|HGETALL/);
});

test('a Redis GET value edited in the grid keeps its TTL, and a key that changed type is left alone', async ({ page, boot }) => {
  test.skip(!redisPort, 'needs the redis-server that scripts/test starts (ZENTROVA_TEST_REDIS_PORT)');
  const cli = (...args: string[]) => execFileSync('redis-cli', ['-p', String(redisPort), '-n', '6', '--raw', ...args]).toString().trim();
  cli('FLUSHDB');
  cli('SET', 'session:xyz', 'token-1', 'EX', '3600');
  cli('SET', 'shape', 'plain');
  await page.setViewportSize({ width: 1280, height: 800 });
  await boot();
  await connectByUrl(page, 'Sessions', `redis://127.0.0.1:${redisPort}/6`, 'Redis');

  const editValue = async (from: string, to: string) => {
    await page.getByTestId('data-grid').locator('tbody tr[data-row] td', { hasText: from }).first().dblclick();
    const field = page.getByLabel('Cell value');
    await expect(field).toBeVisible();
    await field.fill(to);
    await field.press('Enter');
  };

  await typeQuery(page, 'GET session:xyz');
  await page.keyboard.press('Control+Enter');
  await expect(page.getByTestId('data-grid')).toContainText('token-1');
  await editValue('token-1', 'token-2');
  await expect(page.getByTestId('toast').filter({ hasText: 'Redis value updated' })).toBeVisible();
  expect(cli('GET', 'session:xyz')).toBe('token-2');
  expect(Number(cli('TTL', 'session:xyz'))).toBeGreaterThan(3500);

  // A Redis string is bytes: blanks at its ends and the word null are the value, as typed.
  for (const typed of ['  padded\t', 'null']) {
    await dismissToasts(page);
    await editValue(cli('GET', 'session:xyz'), typed);
    await expect(page.getByTestId('toast').filter({ hasText: 'Redis value updated' })).toBeVisible();
    expect(execFileSync('redis-cli', ['-p', String(redisPort), '-n', '6', '--raw', 'GET', 'session:xyz']).toString()).toBe(`${typed}\n`);
  }

  // A line break elsewhere in the value survives an edit at its end.
  cli('SET', 'lines', 'one\ntwo');
  await typeQuery(page, 'GET lines');
  await page.keyboard.press('Control+Enter');
  await dismissToasts(page);
  await page.getByTestId('data-grid').locator('tbody tr[data-row] td', { hasText: 'one' }).first().dblclick();
  await expect(page.locator('[data-cell-editor] :is(input, textarea)')).toBeFocused();
  await page.keyboard.press('Control+End');
  await page.keyboard.type('!');
  await page.keyboard.press('Control+Enter');
  await expect(page.getByTestId('toast').filter({ hasText: 'Redis value updated' })).toBeVisible();
  expect(execFileSync('redis-cli', ['-p', String(redisPort), '-n', '6', '--raw', 'GET', 'lines']).toString()).toBe('one\ntwo!\n');

  // Read as a string, then turned into a hash behind the page's back: the write is refused.
  await typeQuery(page, 'GET shape');
  await page.keyboard.press('Control+Enter');
  await expect(page.getByTestId('data-grid')).toContainText('plain');
  cli('DEL', 'shape');
  cli('HSET', 'shape', 'f', 'v');
  await editValue('plain', 'overwritten');
  await expect(page.getByTestId('toast').filter({ hasText: 'Save failed' })).toContainText('"shape" now holds a hash, not a string');
  expect(cli('TYPE', 'shape')).toBe('hash');
  expect(cli('HGET', 'shape', 'f')).toBe('v');
});

test('MongoDB shell text is coloured, and a database chosen in the picker goes with every run', async ({ page, boot, tap }) => {
  test.skip(!mongoPort, 'needs the MongoDB-wire server that scripts/test starts (ZENTROVA_TEST_MONGO_PORT)');
  const database = `picked_${process.pid}_${Date.now() % 100000}`;
  await tap.install(page);
  await page.setViewportSize({ width: 1280, height: 800 });
  await boot();
  await connectByUrl(page, 'Docs', `mongodb://127.0.0.1:${mongoPort}/${database}`, 'MongoDB');

  // A first document makes the database exist; the run sends no database of its own yet.
  await typeQuery(page, 'db.notes.insertOne({ body: "a, b" })');
  await expect.poll(() => tokenColour(word(page, 'db'))).toBe(KEYWORD_DARK);
  await page.keyboard.press('Control+Enter');
  // The picker lists the databases that exist when it opens: it is opened once the insert that
  // makes this one exist has been answered, not merely sent.
  await expect.poll(() => tap.answeredCallsOf('execute_query').length).toBe(1);
  await expect(page.getByTestId('results-empty')).toHaveCount(0);
  await expect(page.getByTestId('error-panel')).toHaveCount(0);
  expect(tap.callsOf('execute_query').map((c) => c.args.database)).toEqual([undefined]);

  const button = page.getByRole('button', { name: 'Select database' });
  await button.click();
  const picker = page.getByRole('dialog', { name: 'Select database' });
  await expect(picker.getByRole('option', { name: new RegExp(database) })).toBeVisible();
  // Typed keys go where the focus is: into the editor until the picker has taken it.
  await expect(picker.getByRole('textbox', { name: 'Filter databases…' })).toBeFocused();
  await page.keyboard.type(database);
  await expect(picker.getByRole('option').first()).toContainText(database);
  await page.keyboard.press('Enter');
  await expect(picker).toBeHidden();
  await expect(button).toContainText(database);

  await typeQuery(page, 'db.notes.find({})');
  await page.keyboard.press('Control+Enter');
  await expect(page.getByTestId('data-grid')).toContainText('a, b');
  expect(tap.callsOf('execute_query').map((c) => c.args.database)).toEqual([undefined, database]);
});


// The table viewer as a user meets it, against the real back end and the browse fixture that
// scripts/test loads (pgbench's tables and the shop schema on PostgreSQL, the same shop as a
// SQLite file): connecting in the dialog, opening tables from the tree, paging with exact
// totals, every filter operator, sorts, presets, related records, error hints and saving edits
// of the shown tab only.

import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { testWithOwnBackend as test, expect, type BridgeTap } from './support/fixtures';
import { callBackend, dismissToasts, pgServer, postgresUrl, screenshot, psqlText, openTableFromTree } from './support/shell';

const pg = pgServer();
const DB = process.env.ZENTROVA_TEST_BROWSE_PG_DB;
const SQLITE = process.env.ZENTROVA_TEST_BROWSE_SQLITE;

test.skip(!pg || !DB || !SQLITE, 'needs the browse fixture that scripts/test loads (ZENTROVA_TEST_BROWSE_PG_DB, ZENTROVA_TEST_BROWSE_SQLITE)');

const psql = (sql: string): string => psqlText(pg!, DB!, sql);

const sidebar = (page: Page) => page.getByTestId('sidebar');

interface Driver {
  name: string;
  connection: string;
  schema: string;
  connect(page: Page, tap: BridgeTap): Promise<void>;
}

async function connectRow(page: Page, name: string): Promise<void> {
  // Connects it, or makes it the active connection when its session is still open.
  await sidebar(page).getByRole('button', { name: new RegExp(`^${name.replace('.', '\\.')}, (not connected|session active)$`) }).click();
  await expect(sidebar(page).getByRole('button', { name: `${name}, session active`, exact: true })).toBeVisible();
}

const postgres: Driver = {
  name: 'PostgreSQL',
  connection: 'Browse PG',
  schema: 'shop',
  async connect(page) {
    if (await sidebar(page).getByRole('button', { name: /^Browse PG, / }).count()) return connectRow(page, 'Browse PG');
    await sidebar(page).getByRole('button', { name: 'New Connection' }).click();
    const dialog = page.getByTestId('connection-dialog');
    await dialog.getByRole('region', { name: 'Relational' }).getByRole('button', { name: /PostgreSQL/ }).click();
    await dialog.getByRole('textbox', { name: 'Connection URL' }).fill(postgresUrl(pg!, DB!));
    // The URL is read a moment after it is typed and names the connection when its name is
    // still empty: a name typed before that lands beside the one read ("zt_browse@…Browse PG").
    await expect(dialog.getByTestId('url-summary')).toContainText(`:${pg!.port}`);
    await dialog.getByRole('textbox', { name: 'Name' }).fill('Browse PG');
    await dialog.getByRole('button', { name: 'Create' }).click();
    await expect(dialog).toBeHidden();
    await connectRow(page, 'Browse PG');
  },
};

const sqlite: Driver = {
  name: 'SQLite',
  connection: 'shop.db',
  schema: 'main',
  async connect(page, tap) {
    if (await sidebar(page).getByRole('button', { name: /^shop\.db, / }).count()) return connectRow(page, 'shop.db');
    tap.answer(/^plugin:dialog\|open$/, (call, t) => t.reply(call, SQLITE));
    await sidebar(page).getByRole('button', { name: 'New Connection' }).click();
    const dialog = page.getByTestId('connection-dialog');
    await dialog.getByRole('button', { name: /SQLite/ }).click();
    await dialog.getByRole('button', { name: 'Browse for file' }).click();
    await expect(dialog.getByRole('textbox', { name: 'Name' })).toHaveValue('shop.db');
    await dialog.getByRole('button', { name: 'Create' }).click();
    await expect(dialog).toBeHidden();
    await connectRow(page, 'shop.db');
  },
};

/** Opens a table from the structure tree and returns its viewer. */
const openTable = (page: Page, schema: string, table: string): Promise<Locator> => openTableFromTree(page, table, schema);

const openFilters = (viewer: Locator) => viewer.getByRole('toolbar', { name: 'Table toolbar' }).getByRole('button', { name: /^Filter/ }).click();
const range = (viewer: Locator) => viewer.getByTestId('row-range');
const columnTexts = (viewer: Locator, column: string) => viewer.locator(`tbody tr[data-row] td[data-col="${column}"]`).allTextContents();

test('pgbench_accounts pages with the exact total, and page changes run no count', async ({ page, boot, tap }) => {
  await tap.install(page);
  await boot();
  await postgres.connect(page, tap);
  const viewer = await openTable(page, 'public', 'pgbench_accounts');
  await expect(range(viewer)).toHaveText('1-100 of 100,000');
  await expect(viewer.getByText('1–100 of 100,000')).toBeVisible();
  await expect((await columnTexts(viewer, 'aid'))[0]).toBe('1');
  await dismissToasts(page);
  await screenshot(page, 'table-viewer');

  await viewer.getByRole('button', { name: 'Last page' }).click();
  await expect(range(viewer)).toHaveText('99,901-100,000 of 100,000');
  await expect.poll(async () => (await columnTexts(viewer, 'aid'))[0]).toBe('99,901');
  await viewer.getByRole('button', { name: 'Previous page' }).click();
  await expect(range(viewer)).toHaveText('99,801-99,900 of 100,000');
  const counts = tap.callsOf('execute_query').filter((c) => String(c.args.query).startsWith('SELECT COUNT(*)'));
  expect(counts.map((c) => c.args.query)).toEqual(['SELECT COUNT(*) as count FROM "public"."pgbench_accounts"']);
  const pages = tap.callsOf('execute_table_query').filter((c) => c.args.table === 'pgbench_accounts');
  expect(pages.map((c) => [c.args.offset, c.args.orderBy])).toEqual([
    [0, 'ORDER BY 1'],
    [99900, 'ORDER BY 1'],
    [99800, 'ORDER BY 1'],
  ]);
});

test('a stale estimate shows at once and the exact count replaces it', async ({ page, boot, tap }) => {
  expect(psql("SELECT reltuples::bigint FROM pg_class WHERE oid = 'shop.events'::regclass")).toBe('40');
  await tap.install(page);
  await boot();
  await postgres.connect(page, tap);
  let held: Parameters<Parameters<BridgeTap['answer']>[1]>[0] | null = null;
  tap.answer(/^execute_query$/, (call) => {
    held = call;
  });
  const viewer = await openTable(page, 'shop', 'events');
  await expect(range(viewer)).toHaveText('1-40 of 40');
  await expect.poll(() => held !== null).toBe(true);
  expect(held!.args.query).toBe('SELECT COUNT(*) as count FROM "shop"."events"');
  // The exact count the server gives for that statement.
  const exact = Number(psql('SELECT COUNT(*) FROM "shop"."events"'));
  tap.reply(held!, { columns: [{ name: 'count', dataType: 'int8', isNullable: true, isPrimaryKey: false }], rows: [{ count: exact }], affectedRows: 0, executionTimeMs: 1, query: held!.args.query });
  await expect(range(viewer)).toHaveText('1-60 of 60');
  tap.clear();
});

type Case = [column: string, operator: string, value: string | null, value2: string | null, names: string[]];

// Items in key order: Alpha, beta, Gamma, delta, ALPHA two (tests/fixtures/browse).
const CASES: Case[] = [
  ['name', '=', 'Alpha', null, ['Alpha']],
  ['name', '<>', 'Alpha', null, ['beta', 'Gamma', 'delta', 'ALPHA two']],
  ['qty', '<', '20', null, ['Alpha', 'ALPHA two']],
  ['qty', '>', '10', null, ['beta', 'Gamma']],
  ['qty', '<=', '10', null, ['Alpha', 'ALPHA two']],
  ['qty', '>=', '20', null, ['beta', 'Gamma']],
  ['qty', 'IN', "10, '30'", null, ['Alpha', 'Gamma']],
  ['qty', 'NOT IN', '10, 30', null, ['beta', 'ALPHA two']],
  ['born', 'IS NULL', null, null, ['delta']],
  ['weight', 'IS NOT NULL', null, null, ['Alpha', 'beta', 'delta', 'ALPHA two']],
  ['born', 'BETWEEN', '2024-01-01', '2024-02-28', ['Alpha', 'beta']],
  ['price', 'NOT BETWEEN', '5', '20', ['ALPHA two']],
  ['qty', 'BETWEEN', '30', '20', ['beta', 'Gamma']],
  ['born', '=', 'null', null, ['delta']],
  ['name', 'LIKE', '_LPHA%', null, ['ALPHA two']],
  ['name', 'ILIKE', 'al%', null, ['Alpha', 'ALPHA two']],
  ['note', 'CONTAINS', '50%', null, ['Alpha']],
  ['note', 'NOT CONTAINS', '_', null, ['Alpha', 'beta', 'Gamma', 'ALPHA two']],
  ['name', 'CONTAINS', 'lpha', null, ['Alpha']],
  ['name', 'CONTAINS_CI', 'ALPHA', null, ['Alpha', 'ALPHA two']],
  ['name', 'NOT CONTAINS_CI', 'alpha', null, ['beta', 'Gamma', 'delta']],
  ['note', 'STARTS_WITH', "O'Brien", null, ['Gamma']],
  ['note', 'ENDS_WITH', '\\slash', null, ['ALPHA two']],
  ['name', 'STARTS_WITH_CI', 'al', null, ['Alpha', 'ALPHA two']],
  ['name', 'ENDS_WITH_CI', 'TA', null, ['beta', 'delta']],
  ['we"ird', '=', 'q"1', null, ['Alpha']],
  ['active', '=', 't', null, ['Alpha', 'delta']],
  ['mood', '=', 'happy', null, ['Alpha', 'ALPHA two']],
];

async function runCase(viewer: Locator, [column, operator, value, value2, names]: Case): Promise<void> {
  await viewer.getByLabel('Filter 1 column').selectOption(column);
  await viewer.getByLabel('Filter 1 operator').selectOption(operator);
  if (value !== null) {
    const field = viewer.getByLabel('Filter 1 value', { exact: true });
    await field.fill(value);
    // An enum's chooser takes a value on Enter; the other fields are left focused, so Apply
    // must take the typed text itself.
    if (column === 'mood') await field.press('Enter');
  }
  if (value2 !== null) await viewer.getByLabel('Filter 1 second value').fill(value2);
  await viewer.getByRole('button', { name: 'Apply' }).click();
  await expect(range(viewer)).not.toHaveText('Loading...');
  await expect(range(viewer)).toHaveText(names.length ? `1-${names.length} of ${names.length}` : 'No rows');
  expect(await columnTexts(viewer, 'name'), `${column} ${operator} ${value ?? ''}`).toEqual(names);
}

for (const driver of [postgres, sqlite]) {
  test(`${driver.name}: every operator as a table of cases; "50%" is literal; case kept or ignored`, async ({ page, boot, tap }) => {
    test.setTimeout(120_000);
    await tap.install(page);
    await boot();
    await driver.connect(page, tap);
    const viewer = await openTable(page, driver.schema, 'items');
    await expect(range(viewer)).toHaveText('1-5 of 5');
    await openFilters(viewer);
    await viewer.getByRole('button', { name: 'Add filter' }).click();
    for (const c of CASES) await runCase(viewer, c);
    if (driver === postgres) {
      // The last WHERE text as the server ran it.
      const last = tap.callsOf('execute_table_query').at(-1)!;
      expect(last.args.whereClause).toBe(`"mood" = 'happy'`);
      await viewer.getByLabel('Filter 1 column').selectOption('note');
      await viewer.getByLabel('Filter 1 operator').selectOption('CONTAINS');
      await viewer.getByLabel('Filter 1 value', { exact: true }).fill('50%');
      await viewer.getByRole('button', { name: 'Add filter' }).click();
      await viewer.getByLabel('Filter 2 column').selectOption('qty');
      await viewer.getByLabel('Filter 2 operator').selectOption('>=');
      await viewer.getByLabel('Filter 2 value', { exact: true }).fill('1');
      await viewer.getByRole('button', { name: 'Apply' }).click();
      await expect(range(viewer)).toHaveText('1-1 of 1');
      await dismissToasts(page);
      await screenshot(page, 'table-filters');
    }
  });

  test(`${driver.name}: header clicks sort, Shift adds columns and goes ascending, descending, out`, async ({ page, boot, tap }) => {
    await tap.install(page);
    await boot();
    await driver.connect(page, tap);
    const viewer = await openTable(page, driver.schema, 'items');
    const header = (column: string) => viewer.locator(`th[data-column="${column}"] [role="button"]`);
    await header('small').click();
    await expect.poll(() => columnTexts(viewer, 'name')).toEqual(['Alpha', 'beta', 'Gamma', 'delta', 'ALPHA two']);
    await header('small').click();
    await expect.poll(() => columnTexts(viewer, 'name')).toEqual(['ALPHA two', 'delta', 'Gamma', 'beta', 'Alpha']);
    await header('flag_text').click();
    await header('small').click({ modifiers: ['Shift'] });
    await header('small').click({ modifiers: ['Shift'] });
    // NULLs sort last ascending on PostgreSQL and first on SQLite.
    const expected = driver === postgres ? ['ALPHA two', 'beta', 'delta', 'Alpha', 'Gamma'] : ['Gamma', 'ALPHA two', 'beta', 'delta', 'Alpha'];
    await expect.poll(() => columnTexts(viewer, 'name')).toEqual(expected);
    // SQLite names the columns in backticks, which never read as a text.
    const q = (name: string) => (driver === postgres ? `"${name}"` : `\`${name}\``);
    expect(tap.callsOf('execute_table_query').at(-1)!.args.orderBy).toBe(`ORDER BY ${q('flag_text')} ASC, ${q('small')} DESC`);
    await header('small').click({ modifiers: ['Shift'] });
    await expect.poll(() => tap.callsOf('execute_table_query').at(-1)!.args.orderBy).toBe(`ORDER BY ${q('flag_text')} ASC`);
    await expect(range(viewer)).toHaveText('1-5 of 5');
  });

  test(`${driver.name}: related records match every key column, and a key beyond 2^53 exactly`, async ({ page, boot, tap }) => {
    await tap.install(page);
    await boot();
    await driver.connect(page, tap);
    const shipments = await openTable(page, driver.schema, 'shipments');
    const parcel = shipments.locator('tbody tr[data-row]').filter({ has: page.locator('td[data-col="carrier"]', { hasText: 'Parcel Post' }) });
    await parcel.locator('td[data-col="order_id"]').getByTitle('View related record in order_lines').click();
    const popover = page.getByRole('dialog', { name: 'Related order_lines record' });
    await expect(popover.locator('[data-col="product"]')).toContainText('saucer');
    await expect(popover.locator('[data-col="line_no"]')).toContainText('2');
    await expect(popover.locator('[data-col="line_no"]').getByLabel('Primary key')).toBeVisible();
    await expect(popover).toContainText('Referenced by order_id, line_no');
    // SQLite keeps no names of foreign keys; the driver numbers them.
    await expect(popover).toContainText(driver === postgres ? 'FK: shipments_line_fkey' : 'FK: fk_0');
    if (driver === postgres) {
      await dismissToasts(page);
      await screenshot(page, 'related-record');
    }
    await page.keyboard.press('Escape');
    await expect(popover).toBeHidden();

    const transfers = await openTable(page, driver.schema, 'transfers');
    const big = transfers.locator('tbody tr[data-row]').filter({ has: page.locator('td[data-col="account_id"]', { hasText: '9,007,199,254,740,993' }) });
    await big.locator('td[data-col="account_id"]').getByTitle('View related record in accounts').click();
    const account = page.getByRole('dialog', { name: 'Related accounts record' });
    await expect(account.locator('[data-col="holder"]')).toContainText('exact holder');
    await account.getByRole('button', { name: 'Close related record' }).click();
    await expect(account).toBeHidden();
  });
}

// A SQLite column declared without a type keeps a number as a number, and the catalog calls it
// TEXT: a filter wrote the typed 7 as the text '7', which no number equals, so "= 7" found
// none of the rows the grid showed holding 7. A column of any other type compares the two alike.
test('SQLite: a number typed into a filter finds the numbers of a column declared without a type, and the texts of a TEXT column', async ({ page, backend, tap, boot }) => {
  test.setTimeout(90_000);
  const file = path.join(mkdtempSync(path.join(tmpdir(), 'zt-loose-')), 'loose.db');
  execFileSync('sqlite3', [file, "CREATE TABLE loose (id INTEGER PRIMARY KEY, n, t TEXT, code TEXT); INSERT INTO loose VALUES (1, 7, '7', '007'), (2, 12, '12', '7'), (3, 2.5, '2.5', 'x');"]);
  await tap.install(page);
  await callBackend(backend, 'create_connection', { config: { name: 'Loose', driver: 'sqlite', host: '', port: 0, username: '', database: file, sslMode: 'disable', useSrv: false } });
  await boot();
  await connectRow(page, 'Loose');
  const viewer = await openTable(page, 'main', 'loose');
  await expect(range(viewer)).toHaveText('1-3 of 3');
  await openFilters(viewer);
  await viewer.getByRole('button', { name: 'Add filter' }).click();
  const cases: [column: string, operator: string, value: string, ids: string[]][] = [
    ['n', '=', '7', ['1']],
    ['n', '>', '5', ['1', '2']],
    ['n', 'IN', '12, 2.5', ['2', '3']],
    ['n', '<', '3', ['3']],
    ['t', '=', '7', ['1']],
    ['t', '>', '2', ['1', '3']],
    ['code', '=', '007', ['1']],
    ['code', 'IN', "'7', x", ['2', '3']],
  ];
  for (const [column, operator, value, ids] of cases) {
    await viewer.getByLabel('Filter 1 column').selectOption(column);
    await viewer.getByLabel('Filter 1 operator').selectOption(operator);
    await viewer.getByLabel('Filter 1 value', { exact: true }).fill(value);
    await viewer.getByRole('button', { name: 'Apply' }).click();
    await expect(range(viewer)).toHaveText(`1-${ids.length} of ${ids.length}`);
    expect(await columnTexts(viewer, 'id'), `${column} ${operator} ${value}`).toEqual(ids);
  }
});

test('presets survive a reload, per connection and table', async ({ page, boot, tap }) => {
  await tap.install(page);
  await boot();
  await postgres.connect(page, tap);
  let viewer = await openTable(page, 'shop', 'items');
  await openFilters(viewer);
  await viewer.getByRole('button', { name: 'Add filter' }).click();
  await viewer.getByLabel('Filter 1 column').selectOption('name');
  await viewer.getByLabel('Filter 1 operator').selectOption('CONTAINS_CI');
  await viewer.getByLabel('Filter 1 value', { exact: true }).fill('alpha');
  await viewer.getByLabel('Filter 1 value', { exact: true }).press('Enter');
  await viewer.getByRole('button', { name: 'Save', exact: true }).click();
  const save = page.getByRole('dialog', { name: 'Save Filter' });
  await expect(save.getByLabel('Preset name')).toHaveValue('name ~ alpha');
  await save.getByLabel('Preset name').press('Enter');
  await expect(save).toBeHidden();

  await page.reload();
  await expect(sidebar(page).getByRole('button', { name: /^Browse PG, / })).toBeVisible();
  await postgres.connect(page, tap);
  viewer = await openTable(page, 'shop', 'items');
  await openFilters(viewer);
  await viewer.getByTitle('Load from 1 saved filter').click();
  const saved = page.getByRole('dialog', { name: 'Saved Filters' });
  await expect(saved).toContainText('1 filter • Click to load');
  await saved.getByText('name ~ alpha').click();
  await expect(viewer.getByLabel('Filter 1 value', { exact: true })).toHaveValue('alpha');
  await expect(viewer.getByLabel('Filter 1 operator')).toHaveValue('CONTAINS_CI');
  // Loading fills the panel; only Apply runs it.
  await expect(range(viewer)).toHaveText('1-5 of 5');
  await viewer.getByRole('button', { name: 'Apply' }).click();
  await expect(range(viewer)).toHaveText('1-2 of 2');

  const orders = await openTable(page, 'shop', 'orders');
  await openFilters(orders);
  await expect(orders.getByTitle(/^Load from/)).toHaveCount(0);
  await sqlite.connect(page, tap);
  const other = await openTable(page, 'main', 'items');
  await openFilters(other);
  await expect(other.getByTitle(/^Load from/)).toHaveCount(0);
});

test('LIKE on a column that became an integer gives the LIKE hint', async ({ page, boot, tap }) => {
  psql('DROP TABLE IF EXISTS shop.retyped; CREATE TABLE shop.retyped (id int PRIMARY KEY, code text); INSERT INTO shop.retyped VALUES (1, $$10$$), (2, $$20$$)');
  await tap.install(page);
  await boot();
  await postgres.connect(page, tap);
  const viewer = await openTable(page, 'shop', 'retyped');
  await expect(range(viewer)).toHaveText('1-2 of 2');
  // The structure the tab read says text; the server has changed it since.
  psql('ALTER TABLE shop.retyped ALTER COLUMN code TYPE integer USING code::integer');
  await openFilters(viewer);
  await viewer.getByRole('button', { name: 'Add filter' }).click();
  await viewer.getByLabel('Filter 1 column').selectOption('code');
  await viewer.getByLabel('Filter 1 operator').selectOption('LIKE');
  await viewer.getByLabel('Filter 1 value', { exact: true }).fill('1%');
  await viewer.getByRole('button', { name: 'Apply' }).click();
  const toast = page.getByTestId('toast').filter({ hasText: 'Query Failed' });
  await expect(toast).toContainText('operator does not exist: integer ~~ unknown');
  await expect(toast).toContainText('LIKE only works with text columns. Use =, >, <, or BETWEEN for dates and numbers.');
  // The previous rows stay.
  await expect.poll(() => columnTexts(viewer, 'code')).toEqual(['10', '20']);
  psql('DROP TABLE shop.retyped');
});

test('with pending edits in two tabs, Mod+S saves only the shown one', async ({ page, boot, tap }) => {
  const before = psql('SELECT filler FROM pgbench_branches WHERE bid = 1');
  await tap.install(page);
  await boot();
  await postgres.connect(page, tap);
  const edit = async (viewer: Locator, column: string, text: string) => {
    await viewer.locator(`tbody tr[data-row="0"] td[data-col="${column}"]`).dblclick();
    const field = page.getByLabel('Cell value');
    await field.fill(text);
    await field.press('Enter');
    await expect(viewer.getByTestId('pending-bar')).toContainText('1 pending change');
  };
  const branches = await openTable(page, 'public', 'pgbench_branches');
  await edit(branches, 'filler', 'branch edit');
  const tellers = await openTable(page, 'public', 'pgbench_tellers');
  await edit(tellers, 'filler', 'teller edit');
  await page.keyboard.press('Control+s');
  await expect(tellers.getByTestId('pending-bar')).toHaveCount(0);
  const saved = tap.callsOf('execute_transaction').map((c) => c.args.queries as string[]);
  expect(saved).toHaveLength(1);
  expect(saved[0].join('\n')).toContain('"pgbench_tellers"');
  expect(psql('SELECT filler FROM pgbench_tellers WHERE tid = 1')).toMatch(/^teller edit/);
  expect(psql('SELECT filler FROM pgbench_branches WHERE bid = 1')).toBe(before);
  await page.getByRole('tab', { name: 'public / pgbench_branches', exact: true }).click();
  await expect(branches.getByTestId('pending-bar')).toContainText('1 pending change');
  await page.keyboard.press('Control+s');
  await expect(branches.getByTestId('pending-bar')).toHaveCount(0);
  expect(psql('SELECT filler FROM pgbench_branches WHERE bid = 1')).toMatch(/^branch edit/);
  psql(`UPDATE pgbench_tellers SET filler = NULL WHERE tid = 1; UPDATE pgbench_branches SET filler = ${before ? `'${before}'` : 'NULL'} WHERE bid = 1`);
});

test('Mod+D with a selected cell duplicates the row and leaves the Docker panel closed', async ({ page, boot, tap }) => {
  await tap.install(page);
  await boot();
  await postgres.connect(page, tap);
  const branches = await openTable(page, 'public', 'pgbench_branches');
  await branches.locator('tbody tr[data-row="0"] td[data-col="bbalance"]').click();
  await page.keyboard.press('Control+d');
  await expect(branches.getByTestId('pending-bar')).toContainText('1 pending change');
  await expect(page.getByTestId('docker-panel')).toHaveCount(0);
  await branches.getByTitle('Discard all changes (Esc)').click();
  await expect(branches.getByTestId('pending-bar')).toHaveCount(0);
  expect(tap.callsOf('execute_transaction')).toHaveLength(0);
});

test('text typed into a cell survives scrolling 200 rows away and back, and is what is saved', async ({ page, boot, tap }) => {
  const before = psql('SELECT filler FROM pgbench_accounts WHERE aid = 2');
  await tap.install(page);
  await boot();
  await postgres.connect(page, tap);
  const viewer = await openTable(page, 'public', 'pgbench_accounts');
  await viewer.getByLabel('Rows per page').selectOption('500');
  await expect(range(viewer)).toHaveText('1-500 of 100,000');
  await viewer.locator('tbody tr[data-row="1"] td[data-col="filler"]').dblclick();
  const field = page.getByLabel('Cell value');
  await field.fill('kept across scrolling');
  const scroller = viewer.getByTestId('data-grid-scroll');
  await scroller.evaluate((el) => (el.scrollTop = 200 * 29));
  await expect(viewer.locator('tbody tr[data-row="210"]')).toBeVisible();
  await expect(field).toHaveCount(0);
  await scroller.evaluate((el) => (el.scrollTop = 0));
  await expect(field).toHaveValue('kept across scrolling');
  // The editor drawn again is hidden until it is placed over its cell; keys go to it once it
  // has taken the focus.
  await expect(field).toBeFocused();
  // A blank-padded character column opens the multi-line editor.
  await field.press('Control+Enter');
  await expect(viewer.getByTestId('pending-bar')).toContainText('1 pending change');
  await page.keyboard.press('Control+s');
  await expect(viewer.getByTestId('pending-bar')).toHaveCount(0);
  expect(psql('SELECT filler FROM pgbench_accounts WHERE aid = 2')).toBe('kept across scrolling');
  psql(`UPDATE pgbench_accounts SET filler = ${before ? `'${before}'` : 'NULL'} WHERE aid = 2`);
});

test('with standard_conforming_strings off, a count whose filter holds a backslash is still exact', async ({ page, boot, tap }) => {
  const expected = Number(psql('SELECT count(*) FROM pgbench_accounts WHERE strpos(filler, chr(92)) = 0'));
  psql(`ALTER DATABASE ${DB} SET standard_conforming_strings = off`);
  try {
    await tap.install(page);
    await boot();
    await postgres.connect(page, tap);
    const viewer = await openTable(page, 'public', 'pgbench_accounts');
    await openFilters(viewer);
    await viewer.getByRole('button', { name: 'Add filter' }).click();
    await viewer.getByLabel('Filter 1 column').selectOption('filler');
    await viewer.getByLabel('Filter 1 operator').selectOption('NOT CONTAINS');
    await viewer.getByLabel('Filter 1 value', { exact: true }).fill('\\');
    await viewer.getByRole('button', { name: 'Apply' }).click();
    await expect(range(viewer)).toHaveText(`1-100 of ${expected.toLocaleString('en-US')}`);
  } finally {
    psql(`ALTER DATABASE ${DB} RESET standard_conforming_strings`);
  }
});

test('structure view, column visibility down to "All columns hidden", quick edit with E and Escape, and Mod+C', async ({ page, boot, tap }) => {
  tap.answer(/^plugin:clipboard-manager\|write_text$/, (call, t) => t.reply(call, null));
  await tap.install(page);
  await boot();
  await postgres.connect(page, tap);
  const viewer = await openTable(page, 'shop', 'items');
  const toolbar = viewer.getByRole('toolbar', { name: 'Table toolbar' });

  await toolbar.getByTitle('View table structure').click();
  const structure = viewer.getByTestId('structure-view');
  const nameRow = structure.locator('tr').filter({ has: page.locator('td', { hasText: /^name$/ }) });
  await expect(nameRow).toContainText('text');
  await expect(nameRow).toContainText('No');
  await expect(structure.locator('tr').filter({ has: page.locator('td', { hasText: /^note$/ }) })).toContainText('Yes');
  await expect(viewer.getByTestId('data-grid')).toHaveCount(0);
  // E does nothing outside the data view.
  await page.keyboard.press('e');
  await toolbar.getByTitle('View table data').click();
  await expect(viewer.getByTestId('data-grid')).toBeVisible();
  await expect(toolbar.getByRole('button', { name: 'Edit', exact: true })).toHaveAttribute('aria-pressed', 'false');

  await toolbar.getByTitle('Toggle column visibility').click();
  const panel = viewer.getByTestId('column-panel');
  const columns = await viewer.locator('thead th[data-column]').count();
  await expect(panel).toContainText(`${columns} of ${columns}`);
  await panel.getByRole('button', { name: 'note', exact: true }).click();
  await expect(viewer.locator('th[data-column="note"]')).toHaveCount(0);
  await expect(panel).toContainText(`${columns - 1} of ${columns}`);
  await panel.getByRole('button', { name: 'Show all' }).click();
  await expect(viewer.locator('th[data-column="note"]')).toHaveCount(1);
  await panel.getByRole('button', { name: 'Hide all' }).click();
  const hidden = viewer.getByTestId('all-columns-hidden');
  await expect(hidden).toContainText('All columns hidden');
  await expect(hidden).toContainText(`You've hidden all ${columns} columns.`);
  await hidden.getByRole('button', { name: 'Show all columns' }).click();
  await expect(viewer.locator('thead th[data-column]')).toHaveCount(columns);
  await toolbar.getByTitle('Toggle column visibility').click();

  const cell = viewer.locator('tbody tr[data-row="0"] td[data-col="name"]');
  await page.keyboard.press('e');
  await expect(toolbar.getByRole('button', { name: 'Editing', exact: true })).toHaveAttribute('aria-pressed', 'true');
  await cell.click();
  const field = page.getByLabel('Cell value');
  await expect(field).toBeVisible();
  // Typing "e" into the editor is text, not the switch.
  await field.press('End');
  await field.press('e');
  await expect(toolbar.getByRole('button', { name: 'Editing', exact: true })).toBeVisible();
  await field.press('Escape');
  await expect(field).toHaveCount(0);
  await expect(viewer.getByTestId('pending-bar')).toHaveCount(0);
  await page.keyboard.press('Escape');
  await expect(toolbar.getByRole('button', { name: 'Edit', exact: true })).toHaveAttribute('aria-pressed', 'false');
  await cell.click();
  await expect(field).toHaveCount(0);

  const writes = () => tap.callsOf('plugin:clipboard-manager|write_text');
  const before = writes().length;
  await page.keyboard.press('Control+c');
  await expect.poll(() => writes().length).toBe(before + 1);
  expect(writes().at(-1)!.args.text).toBe(await cell.textContent());
  await expect(page.getByTestId('toast').filter({ hasText: 'Cell value copied to clipboard' })).toBeVisible();
});

test('a table keeps its filter, sort, page and scroll across a switch of tab and of connection', async ({ page, boot, tap }) => {
  test.setTimeout(90_000);
  await tap.install(page);
  await boot();
  await sqlite.connect(page, tap); // a second connection, with no tab of its own
  await postgres.connect(page, tap);
  const viewer = await openTable(page, 'public', 'pgbench_accounts');
  await openFilters(viewer);
  await viewer.getByRole('button', { name: 'Add filter' }).click();
  await viewer.getByLabel('Filter 1 column').selectOption('aid');
  await viewer.getByLabel('Filter 1 operator').selectOption('<=');
  await viewer.getByLabel('Filter 1 value', { exact: true }).fill('500');
  await viewer.getByRole('button', { name: 'Apply' }).click();
  await expect(range(viewer)).toHaveText('1-100 of 500');
  // Sorted by aid, then descending; then the second page.
  await viewer.locator('thead th').filter({ hasText: /^aid/ }).click();
  await viewer.locator('thead th').filter({ hasText: /^aid/ }).click();
  await expect.poll(async () => (await columnTexts(viewer, 'aid'))[0]).toBe('500');
  await viewer.getByRole('button', { name: 'Next page' }).click();
  await expect(range(viewer)).toHaveText('101-200 of 500');
  await expect.poll(async () => (await columnTexts(viewer, 'aid'))[0]).toBe('400');
  const scroller = viewer.getByTestId('data-grid-scroll');
  await scroller.evaluate((el) => (el.scrollTop = 1200));
  await expect.poll(() => scroller.evaluate((el) => el.scrollTop)).toBe(1200);

  const comesBack = async () => {
    await expect(range(viewer)).toHaveText('101-200 of 500');
    await expect(viewer.getByLabel('Filter 1 value', { exact: true })).toHaveValue('500');
    await expect(viewer.getByLabel('Filter 1 operator')).toHaveValue('<=');
    await expect(viewer.locator('thead th').filter({ hasText: /^aid/ })).toContainText('↓');
    await expect.poll(() => scroller.evaluate((el) => el.scrollTop)).toBe(1200);
    expect(Number((await viewer.locator('tbody tr[data-row] td[data-col="aid"]').first().textContent())!.replace(/,/g, ''))).toBeLessThan(400);
  };

  // Another tab of the same connection, and back.
  await openTable(page, 'public', 'pgbench_branches');
  await page.getByRole('tab', { name: 'public / pgbench_accounts', exact: true }).click();
  await comesBack();

  // Another connection, whose empty workspace replaces every view, and back.
  await connectRow(page, 'shop.db');
  await expect(page.getByTestId('no-tabs')).toBeVisible();
  await expect(viewer).toHaveCount(0);
  await connectRow(page, 'Browse PG');
  await comesBack();
  // Nothing ran again for it: the page shown is the one that was there.
  const pageTwo = tap.callsOf('execute_table_query').filter((c) => c.args.table === 'pgbench_accounts' && c.args.offset === 100);
  expect(pageTwo).toHaveLength(1);
});

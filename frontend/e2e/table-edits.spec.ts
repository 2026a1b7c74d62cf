// Edits saved from the table viewer against the real back end and a PostgreSQL database of the
// test's own: pending edits must keep naming the rows they were made on while the viewer shows
// other rows, and a save must say what the server really did with them.

import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { testWithOwnBackend as test, expect, type BridgeTap } from './support/fixtures';
import { callBackend, connectionConfig, pgServer, openTableFromTree, psqlText, recreateDatabase } from './support/shell';
import type { Backend } from './support/backend';

const pg = pgServer();
const DB = `zt_tedits_${process.pid}`;

test.skip(!pg, 'needs the PostgreSQL that scripts/test starts (ZENTROVA_TEST_PG_PORT)');

const psql = (sql: string, database = DB): string => psqlText(pg!, database, sql);

function createFixtures(): void {
  recreateDatabase(pg!, DB);
  psql(`
    CREATE TABLE paged (id int PRIMARY KEY, a text, b text);
    INSERT INTO paged SELECT g, 'a' || g, 'b' || g FROM generate_series(1, 110) g;
  `);
}

async function openTable(page: Page, backend: Backend, tap: BridgeTap, boot: () => Promise<void>, table: string, config: { name: string } & Record<string, unknown> = connectionConfig(pg!, 'Edits', DB), schema = 'public'): Promise<Locator> {
  await tap.install(page);
  await callBackend(backend, 'create_connection', { config });
  await boot();
  const sidebar = page.getByTestId('sidebar');
  await sidebar.getByRole('button', { name: `${config.name}, not connected`, exact: true }).click();
  await expect(sidebar.getByRole('button', { name: `${config.name}, session active`, exact: true })).toBeVisible();
  return openTableFromTree(page, table, schema);
}

const cell = (viewer: Locator, row: number, column: string): Locator => viewer.locator(`tbody tr[data-row="${row}"] td[data-col="${column}"]`);

async function editCell(page: Page, target: Locator, text: string): Promise<void> {
  await target.dblclick();
  const field = page.getByLabel('Cell value');
  await field.fill(text);
  await field.press('Enter');
  await expect(field).toHaveCount(0);
}

test('an edit made on one page stays on its row when another page or sort is shown, and only there is saved', async ({ page, backend, tap, boot }) => {
  createFixtures();
  const viewer = await openTable(page, backend, tap, boot, 'paged');
  await expect(viewer.getByTestId('row-range')).toHaveText('1-100 of 110');
  await editCell(page, cell(viewer, 0, 'a'), 'edited on page 1');
  await expect(viewer.getByTestId('pending-bar')).toContainText('1 pending change');
  await viewer.locator('tbody tr[data-row="3"]').getByRole('checkbox').check();
  await expect(viewer.getByTitle('Delete selected rows (⌫)')).toBeVisible();

  await viewer.getByRole('button', { name: 'Next page' }).click();
  await expect(viewer.getByTestId('row-range')).toHaveText('101-110 of 110');
  // The first row of page 2 is row 101, shown as it is, not as the row edited on page 1.
  await expect(cell(viewer, 0, 'id')).toHaveText('101');
  await expect(cell(viewer, 0, 'a')).toHaveText('a101');
  // Row 4, selected on page 1, is not shown here: no row of page 2 is selected in its place.
  await expect(viewer.locator('tbody tr[data-row="3"]').getByRole('checkbox')).not.toBeChecked();
  await expect(viewer.getByTitle('Delete selected rows (⌫)')).toHaveCount(0);
  await editCell(page, cell(viewer, 0, 'b'), 'edited on page 2');
  await expect(viewer.getByTestId('pending-bar')).toContainText('2 pending changes');

  // Sorted the other way, page 1 holds rows 110 to 11: row 101 is there, row 1 is not.
  const idHeader = viewer.locator('th[data-column="id"] [role="button"]');
  await idHeader.click();
  await expect(cell(viewer, 0, 'id')).toHaveText('1');
  await idHeader.click();
  await expect(cell(viewer, 0, 'id')).toHaveText('110');
  await expect(cell(viewer, 9, 'b')).toHaveText('edited on page 2');
  await expect(cell(viewer, 9, 'a')).toHaveText('a101');
  await expect(viewer.getByTestId('pending-bar')).toContainText('2 pending changes');
  await idHeader.click();
  await expect(cell(viewer, 0, 'id')).toHaveText('1');
  await expect(cell(viewer, 0, 'a')).toHaveText('edited on page 1');

  await page.keyboard.press('Control+s');
  await expect(viewer.getByTestId('pending-bar')).toHaveCount(0);
  expect(psql('SELECT id, a, b FROM paged WHERE id IN (1, 101) ORDER BY id')).toBe('1|edited on page 1|b1\n101|a101|edited on page 2');
});

test('rows deleted on the server after they were loaded are reported as not found, not as saved', async ({ page, backend, tap, boot }) => {
  createFixtures();
  const viewer = await openTable(page, backend, tap, boot, 'paged');
  await editCell(page, cell(viewer, 4, 'a'), 'edit of a vanished row');
  await editCell(page, cell(viewer, 6, 'a'), 'edit of a kept row');
  await viewer.locator('tbody tr[data-row="5"]').getByRole('checkbox').check();
  await viewer.getByTitle('Delete selected rows (⌫)').click();
  await expect(viewer.getByTestId('pending-bar')).toContainText('3 pending changes');
  // Another session removes rows 5 and 6 meanwhile.
  psql('DELETE FROM paged WHERE id IN (5, 6)');
  await viewer.getByRole('button', { name: 'Save Changes' }).click();
  await page.getByRole('dialog', { name: 'Confirm Deletions' }).getByRole('button', { name: 'Save Changes' }).click();
  const toast = page.getByTestId('toast').filter({ hasText: 'not found' });
  await expect(toast).toContainText('2 of the 3 changes found no row');
  await expect(page.getByTestId('toast').filter({ hasText: 'Changes saved' })).toHaveCount(0);
  expect(psql('SELECT a FROM paged WHERE id = 7')).toBe('edit of a kept row');
  expect(psql('SELECT count(*) FROM paged WHERE id IN (5, 6)')).toBe('0');
});

test('a row duplicated with Ctrl+D behind the open save dialog is not saved unseen: the dialog shows the new batch first', async ({ page, backend, tap, boot }) => {
  createFixtures();
  psql(`CREATE TABLE dup (id serial PRIMARY KEY, a text); INSERT INTO dup (a) VALUES ('one'), ('two'), ('three');`);
  const viewer = await openTable(page, backend, tap, boot, 'dup');
  await expect(viewer.getByTestId('row-range')).toHaveText('1-3 of 3');
  await viewer.locator('tbody tr[data-row="2"]').getByRole('checkbox').check();
  await viewer.getByTitle('Delete selected rows (⌫)').click();
  await cell(viewer, 0, 'a').click();
  await viewer.getByRole('button', { name: 'Save Changes' }).click();
  const dialog = page.getByRole('dialog', { name: 'Confirm Deletions' });
  await expect(dialog).toContainText('1 pending change');
  await page.keyboard.press('Control+d');
  await expect(viewer.getByTestId('pending-bar')).toContainText('2 pending changes');
  await page.keyboard.press('Enter');
  await expect(dialog).toContainText('2 pending changes');
  expect(tap.callsOf('execute_transaction')).toHaveLength(0);
  await page.keyboard.press('Enter');
  await expect(page.getByTestId('toast').filter({ hasText: 'Changes saved' })).toBeVisible();
  expect(psql("SELECT string_agg(a, ',' ORDER BY id) FROM dup")).toBe('one,two,one');
});

test('SQLite: a BLOB shown as \\x and hex digits is saved as those bytes, and a BLOB key finds its row', async ({ page, backend, tap, boot }) => {
  const file = path.join(mkdtempSync(path.join(tmpdir(), 'zt-blobs-')), 'blobs.db');
  const sqlite = (sql: string) => execFileSync('sqlite3', [file, sql], { encoding: 'utf8' }).trim();
  sqlite("CREATE TABLE blobs (k BLOB PRIMARY KEY, v BLOB, note TEXT); INSERT INTO blobs VALUES (x'00ff', x'0102', 'a'), (x'10', x'', 'b');");
  const config = { name: 'Blobs', driver: 'sqlite', host: '', port: 0, username: '', database: file, sslMode: 'disable', useSrv: false };
  const viewer = await openTable(page, backend, tap, boot, 'blobs', config, 'main');
  await expect(cell(viewer, 0, 'v')).toHaveText('\\x0102');
  await editCell(page, cell(viewer, 0, 'v'), '\\x0a0B');
  await editCell(page, cell(viewer, 1, 'note'), 'found by its key');
  await page.keyboard.press('Control+s');
  await expect(page.getByTestId('toast').filter({ hasText: 'Changes saved' })).toBeVisible();
  expect(sqlite("SELECT hex(k), typeof(v), hex(v), note FROM blobs ORDER BY k")).toBe('00FF|blob|0A0B|a\n10|blob||found by its key');
});

test('SQLite: a generated column is shown but not edited, and a date text keeps its offset through an edit', async ({ page, backend, tap, boot }) => {
  const file = path.join(mkdtempSync(path.join(tmpdir(), 'zt-generated-')), 'lines.db');
  const sqlite = (sql: string) => execFileSync('sqlite3', [file, sql], { encoding: 'utf8' }).trim();
  sqlite(
    "CREATE TABLE lines (id INTEGER PRIMARY KEY, qty INT, total INT GENERATED ALWAYS AS (qty * 10) VIRTUAL, at DATETIME);" +
      " INSERT INTO lines (id, qty, at) VALUES (1, 2, '2024-01-15 10:30:00+02:00');",
  );
  const config = { name: 'Lines', driver: 'sqlite', host: '', port: 0, username: '', database: file, sslMode: 'disable', useSrv: false };
  const viewer = await openTable(page, backend, tap, boot, 'lines', config, 'main');
  await expect(cell(viewer, 0, 'total')).toHaveText('20');
  await cell(viewer, 0, 'total').dblclick();
  await expect(page.getByLabel('Cell value')).toHaveCount(0);

  await cell(viewer, 0, 'at').dblclick();
  const field = page.getByLabel('Cell value');
  await expect(field).toHaveValue('2024-01-15 10:30:00+02:00');
  await field.fill('2024-01-15 10:45:00+02:00');
  await field.press('Enter');
  await editCell(page, cell(viewer, 0, 'qty'), '3');
  await page.keyboard.press('Control+s');
  await expect(page.getByTestId('toast').filter({ hasText: 'Changes saved' })).toBeVisible();
  expect(sqlite('SELECT qty, total, at FROM lines')).toBe('3|30|2024-01-15 10:45:00+02:00');
});

// A SQLite rowid table takes NULL in a primary key column that is not an INTEGER PRIMARY KEY,
// in any number of rows: "WHERE code IS NULL" named every one of them, so an edit of one row
// was written into all of them, and a deletion took them all.
test('SQLite: an edit of a row whose key is NULL in several rows changes none of them, and names the file\'s table', async ({ page, backend, tap, boot }) => {
  const file = path.join(mkdtempSync(path.join(tmpdir(), 'zt-nullkey-')), 'codes.db');
  const sqlite = (sql: string) => execFileSync('sqlite3', [file, sql], { encoding: 'utf8' }).trim();
  sqlite("CREATE TABLE codes (code TEXT PRIMARY KEY, name TEXT); INSERT INTO codes VALUES (NULL, 'a'), (NULL, 'b'), ('x', 'c'), ('y', 'd');");
  const config = { name: 'Codes', driver: 'sqlite', host: '', port: 0, username: '', database: file, sslMode: 'disable', useSrv: false };
  const viewer = await openTable(page, backend, tap, boot, 'codes', config, 'main');
  await expect(cell(viewer, 0, 'name')).toHaveText('a');
  await expect(cell(viewer, 2, 'name')).toHaveText('c');
  await editCell(page, cell(viewer, 0, 'name'), 'edited');
  await editCell(page, cell(viewer, 2, 'name'), 'c2');
  await viewer.locator('tbody tr[data-row="1"]').getByRole('checkbox').check();
  await viewer.getByTitle('Delete selected rows (⌫)').click();
  await expect(viewer.getByTestId('pending-bar')).toContainText('3 pending changes');
  await viewer.getByRole('button', { name: 'Save Changes' }).click();
  await page.getByRole('dialog', { name: 'Confirm Deletions' }).getByRole('button', { name: 'Save Changes' }).click();
  await expect(page.getByTestId('toast').filter({ hasText: 'not found' })).toContainText('2 of the 3 changes found no single row');
  expect(sqlite('SELECT quote(code), name FROM codes ORDER BY rowid')).toBe("NULL|a\nNULL|b\n'x'|c2\n'y'|d");

  // Named alone, a temporary table of the same name on the pooled connection would be found first.
  const saved = tap.callsOf('execute_transaction').flatMap((c) => c.args.queries as string[]);
  expect(saved.length).toBe(3);
  for (const statement of saved) expect(statement).toMatch(/^(UPDATE|DELETE FROM) "main"\."codes" /);
  const counts = tap.callsOf('execute_query').map((c) => String(c.args.query)).filter((q) => q.startsWith('SELECT COUNT(*)'));
  expect(counts[0]).toBe('SELECT COUNT(*) as count FROM "main"."codes"');
});

// A column declared without a type keeps each value as it was written: a number stays a number
// and a text a text. The catalog calls such a column TEXT, and the page wrote every edit of it
// as a text: a number edited to another number was saved as a text, which no longer equals
// it, nor sorts with the numbers.
test('SQLite: a number in a column without a declared type stays a number when its cell is left as shown or edited to another number', async ({ page, backend, tap, boot }) => {
  const file = path.join(mkdtempSync(path.join(tmpdir(), 'zt-untyped-')), 'untyped.db');
  const sqlite = (sql: string) => execFileSync('sqlite3', [file, sql], { encoding: 'utf8' }).trim();
  sqlite("CREATE TABLE loose (id INTEGER PRIMARY KEY, n, r, t); INSERT INTO loose VALUES (1, 7, 1.5, '007'), (2, 3, 2.5, 'x');");
  const config = { name: 'Loose', driver: 'sqlite', host: '', port: 0, username: '', database: file, sslMode: 'disable', useSrv: false };
  const viewer = await openTable(page, backend, tap, boot, 'loose', config, 'main');
  await expect(cell(viewer, 0, 'n')).toHaveText('7');
  for (const column of ['n', 'r']) {
    await cell(viewer, 0, column).dblclick();
    await page.getByLabel('Cell value').press('Enter');
    await expect(page.getByLabel('Cell value')).toHaveCount(0);
  }
  await expect(viewer.getByTestId('pending-bar')).toHaveCount(0);

  await editCell(page, cell(viewer, 1, 'n'), '8');
  await editCell(page, cell(viewer, 1, 'r'), '-0.25');
  await editCell(page, cell(viewer, 0, 't'), '9');
  await page.keyboard.press('Control+s');
  await expect(page.getByTestId('toast').filter({ hasText: 'Changes saved' })).toBeVisible();
  expect(sqlite('SELECT typeof(n), n, typeof(r), r, typeof(t), t FROM loose ORDER BY id')).toBe('integer|7|real|1.5|text|9\ninteger|8|real|-0.25|text|x');
});

test('a save pressed before the table structure has come waits for its key instead of saying there is none', async ({ page, backend, tap, boot }) => {
  createFixtures();
  // The structure call is held until the edit is made and saved, then answered by the back end.
  let release!: () => void;
  const held = new Promise<void>((resolve) => (release = resolve));
  tap.answer(/^get_table_info$/, async (call, t) => {
    await held;
    t.reply(call, await callBackend(backend, 'get_table_info', call.args));
  });
  const viewer = await openTable(page, backend, tap, boot, 'paged');
  await expect(cell(viewer, 0, 'a')).toHaveText('a1');
  await editCell(page, cell(viewer, 0, 'a'), 'saved before the structure came');
  await page.keyboard.press('Control+s');
  await expect(viewer.getByRole('button', { name: 'Saving...' })).toBeVisible();
  await expect(page.getByTestId('toast').filter({ hasText: 'Cannot save' })).toHaveCount(0);
  release();
  await expect(page.getByTestId('toast').filter({ hasText: 'Changes saved' })).toBeVisible();
  await expect(page.getByTestId('toast').filter({ hasText: 'Cannot save' })).toHaveCount(0);
  expect(psql('SELECT a FROM paged WHERE id = 1')).toBe('saved before the structure came');
});

test('a save whose table structure could not be read says so, not that the table has no key', async ({ page, backend, tap, boot }) => {
  createFixtures();
  tap.answer(/^get_table_info$/, (call, t) => t.fail(call, 'permission denied for table paged'));
  const viewer = await openTable(page, backend, tap, boot, 'paged');
  await editCell(page, cell(viewer, 0, 'a'), 'not saved');
  await page.keyboard.press('Control+s');
  await expect(page.getByTestId('toast').filter({ hasText: 'Cannot save' })).toContainText("The table's primary key could not be read: permission denied for table paged");
  expect(psql('SELECT a FROM paged WHERE id = 1')).toBe('a1');
});

test('an edit made while a save waits for a locked row is kept after that save and saved by the next one', async ({ page, backend, tap, boot }) => {
  createFixtures();
  const viewer = await openTable(page, backend, tap, boot, 'paged');
  // Another session holds row 1 until it is told to commit.
  const holder = spawn('psql', ['-h', pg!.host, '-p', String(pg!.port), '-U', pg!.user, '-d', DB, '-q', '-v', 'ON_ERROR_STOP=1'], { stdio: ['pipe', 'ignore', 'ignore'] });
  try {
    holder.stdin.write('BEGIN;\nSELECT 1 FROM paged WHERE id = 1 FOR UPDATE;\n');
    await expect.poll(() => psql("SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation WHERE c.relname = 'paged' AND l.mode = 'RowShareLock'")).toBe('1');
    await editCell(page, cell(viewer, 0, 'a'), 'waits for the lock');
    await page.keyboard.press('Control+s');
    await expect(viewer.getByRole('button', { name: 'Saving...' })).toBeVisible();
    await editCell(page, cell(viewer, 2, 'a'), 'typed while saving');
    holder.stdin.write('COMMIT;\n');
    await expect(page.getByTestId('toast').filter({ hasText: 'Changes saved' })).toBeVisible();
    await expect(viewer.getByTestId('pending-bar')).toContainText('1 pending change');
    await expect(cell(viewer, 2, 'a')).toHaveText('typed while saving');
    await page.keyboard.press('Control+s');
    await expect(viewer.getByTestId('pending-bar')).toHaveCount(0);
    expect(psql('SELECT a FROM paged WHERE id IN (1, 3) ORDER BY id')).toBe('waits for the lock\ntyped while saving');
  } finally {
    holder.stdin.end();
    holder.kill();
  }
});

test('a new row is not edited while the save inserting it runs: its editor does not open and Tab passes it by', async ({ page, backend, tap, boot }) => {
  createFixtures();
  const viewer = await openTable(page, backend, tap, boot, 'paged');
  const field = page.getByLabel('Cell value');
  await viewer.getByTitle(/^Insert new row/).click();
  await expect(field).toBeFocused();
  await page.keyboard.type('111');
  await page.keyboard.press('Tab');
  await page.keyboard.type('new');
  await page.keyboard.press('Enter');
  await expect(viewer.getByTestId('pending-bar')).toContainText('1 pending change');
  // Another session keeps the table from taking rows until it is told to commit.
  const holder = spawn('psql', ['-h', pg!.host, '-p', String(pg!.port), '-U', pg!.user, '-d', DB, '-q', '-v', 'ON_ERROR_STOP=1'], { stdio: ['pipe', 'ignore', 'ignore'] });
  try {
    holder.stdin.write('BEGIN;\nLOCK TABLE paged IN SHARE MODE;\n');
    await expect.poll(() => psql("SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation WHERE c.relname = 'paged' AND l.mode = 'ShareLock' AND l.granted")).toBe('1');
    await page.keyboard.press('Control+s');
    await expect(viewer.getByRole('button', { name: 'Saving...' })).toBeVisible();
    // What would be typed into the row now would go nowhere: its INSERT has been sent.
    await cell(viewer, 100, 'b').dblclick();
    await expect(field).toHaveCount(0);
    // The row before it is edited as ever; Tab from its last cell has no cell to go to.
    await cell(viewer, 99, 'b').dblclick();
    await expect(field).toBeFocused();
    await page.keyboard.type('typed while');
    await page.keyboard.press('Tab');
    await page.keyboard.type(' saving');
    await expect(field).toHaveValue('typed while saving');
    await page.keyboard.press('Enter');
    holder.stdin.write('COMMIT;\n');
    await expect(page.getByTestId('toast').filter({ hasText: 'Changes saved' })).toBeVisible();
    await expect(viewer.getByTestId('pending-bar')).toContainText('1 pending change');
    await page.keyboard.press('Control+s');
    await expect(viewer.getByTestId('pending-bar')).toHaveCount(0);
    expect(psql("SELECT id || '|' || a || '|' || coalesce(b, 'NULL') FROM paged WHERE id IN (100, 111) ORDER BY id")).toBe('100|a100|typed while saving\n111|new|NULL');
  } finally {
    holder.stdin.end();
    holder.kill();
  }
});

test('pending edits survive a switch to a connection without tabs and back, and are saved then', async ({ page, backend, tap, boot }) => {
  createFixtures();
  const file = path.join(mkdtempSync(path.join(tmpdir(), 'zt-other-')), 'other.db');
  execFileSync('sqlite3', [file, 'CREATE TABLE t (id INTEGER PRIMARY KEY)']);
  await callBackend(backend, 'create_connection', { config: { name: 'Other', driver: 'sqlite', host: '', port: 0, username: '', database: file, sslMode: 'disable', useSrv: false } });
  const viewer = await openTable(page, backend, tap, boot, 'paged');
  await editCell(page, cell(viewer, 0, 'a'), 'kept across the switch');
  await viewer.getByTitle(/^Insert new row/).click();
  const field = page.getByLabel('Cell value');
  await field.fill('111');
  await field.press('Enter');
  await expect(viewer.getByTestId('pending-bar')).toContainText('2 pending changes');

  const sidebar = page.getByTestId('sidebar');
  await sidebar.getByRole('button', { name: 'Other, not connected', exact: true }).click();
  await expect(page.getByTestId('no-tabs')).toBeVisible();
  await sidebar.getByRole('button', { name: 'Edits, session active', exact: true }).click();
  await expect(viewer.getByTestId('pending-bar')).toContainText('2 pending changes');
  // The grid comes back scrolled where it was left, at the new row.
  await expect(viewer.locator('tbody tr[data-row="100"] td[data-col="id"]')).toHaveText('111');
  await viewer.getByTestId('data-grid-scroll').evaluate((el) => (el.scrollTop = 0));
  await expect(cell(viewer, 0, 'a')).toHaveText('kept across the switch');
  await page.keyboard.press('Control+s');
  await expect(viewer.getByTestId('pending-bar')).toHaveCount(0);
  expect(psql('SELECT id, a FROM paged WHERE id IN (1, 111) ORDER BY id')).toBe('1|kept across the switch\n111|');
});

test('the query editor keeps its pending edits across a switch to a connection without tabs and back', async ({ page, backend, tap, boot }) => {
  createFixtures();
  const file = path.join(mkdtempSync(path.join(tmpdir(), 'zt-other-')), 'other.db');
  execFileSync('sqlite3', [file, 'CREATE TABLE t (id INTEGER PRIMARY KEY)']);
  await callBackend(backend, 'create_connection', { config: { name: 'Other', driver: 'sqlite', host: '', port: 0, username: '', database: file, sslMode: 'disable', useSrv: false } });
  await callBackend(backend, 'create_connection', { config: connectionConfig(pg!, 'Edits', DB) });
  await tap.install(page);
  await boot();
  const sidebar = page.getByTestId('sidebar');
  await sidebar.getByRole('button', { name: 'Edits, not connected', exact: true }).click();
  await expect(sidebar.getByRole('button', { name: 'Edits, session active', exact: true })).toBeVisible();
  await page.getByTestId('no-tabs').getByRole('button', { name: 'New query' }).click();
  await page.getByTestId('code-editor').locator('.view-lines').click();
  await page.keyboard.insertText('SELECT * FROM paged ORDER BY id');
  await page.getByTestId('run-button').click();
  const grid = page.getByTestId('data-grid');
  await expect(grid.locator('tbody tr[data-row="0"] td[data-col="a"]')).toHaveText('a1');
  await expect(page.getByTestId('query-editor').getByRole('button', { name: 'Add Row', exact: true })).toBeVisible();
  await editCell(page, grid.locator('tbody tr[data-row="0"] td[data-col="a"]'), 'kept in the query tab');
  await expect(page.getByTestId('pending-count')).toHaveText('1 change');

  await sidebar.getByRole('button', { name: 'Other, not connected', exact: true }).click();
  await expect(page.getByTestId('no-tabs')).toBeVisible();
  await sidebar.getByRole('button', { name: 'Edits, session active', exact: true }).click();
  await expect(page.getByTestId('pending-count')).toHaveText('1 change');
  await expect(grid.locator('tbody tr[data-row="0"] td[data-col="a"]')).toHaveText('kept in the query tab');
  // The tab reads its table's key again when it is shown again: until then a save has no key to
  // write by ("Table has no primary key"), and Add Row shows once it has.
  await expect(page.getByTestId('query-editor').getByRole('button', { name: 'Add Row', exact: true })).toBeVisible();
  await page.getByTestId('query-editor').getByRole('button', { name: 'Save', exact: true }).click();
  await expect(page.getByTestId('toast').filter({ hasText: 'Changes saved' })).toBeVisible();
  expect(psql('SELECT a FROM paged WHERE id = 1')).toBe('kept in the query tab');
});

test('a timestamptz edited on a server whose sessions are not in UTC is stored as the instant shown and typed', async ({ page, backend, tap, boot }) => {
  createFixtures();
  psql(`ALTER DATABASE ${DB} SET timezone TO 'Asia/Kolkata'`, 'postgres');
  psql(`CREATE TABLE zoned (id int PRIMARY KEY, at timestamptz); INSERT INTO zoned VALUES (1, '2024-01-01 10:00:00+00')`);
  const viewer = await openTable(page, backend, tap, boot, 'zoned');
  // The grid shows the instant in UTC; its editor takes the text without the offset.
  await expect(cell(viewer, 0, 'at')).toContainText('2024-01-01 10:00:00');
  await editCell(page, cell(viewer, 0, 'at'), '2024-01-01 11:00:00');
  await page.keyboard.press('Control+s');
  await expect(viewer.getByTestId('pending-bar')).toHaveCount(0);
  expect(psql(`SELECT to_char(at AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS') FROM zoned WHERE id = 1`)).toBe('2024-01-01 11:00:00');
  await expect(cell(viewer, 0, 'at')).toContainText('2024-01-01 11:00:00');
});

test('a timestamp or time key, shown to the second, changes only the row shown, or no row when two rows share that second', async ({ page, backend, tap, boot }) => {
  createFixtures();
  psql(`
    CREATE TABLE stamped (at timestamptz PRIMARY KEY, note text);
    INSERT INTO stamped VALUES ('2024-01-01 10:00:00.5+00', 'half'), ('2024-01-01 10:00:00+00', 'whole'), ('2024-01-02 09:30:00.25+00', 'alone'), ('2024-01-03 08:00:00.75+00', 'doomed');
    CREATE TABLE shifts (n int, at time, note text, PRIMARY KEY (n, at));
    INSERT INTO shifts VALUES (1, '23:59:59.5', 'late'), (2, '23:59:59.5', 'other');
  `);
  const viewer = await openTable(page, backend, tap, boot, 'stamped');
  const row = (note: string) => viewer.locator('tbody tr').filter({ has: page.locator('td[data-col="note"]', { hasText: new RegExp(`^${note}$`) }) });
  await expect(row('half').locator('td[data-col="at"]')).toHaveText('2024-01-01 10:00:00+00:00');
  await expect(row('whole').locator('td[data-col="at"]')).toHaveText('2024-01-01 10:00:00+00:00');
  const notes = () => psql("SELECT string_agg(to_char(at AT TIME ZONE 'UTC', 'DD HH24:MI:SS.MS') || ' ' || note, ', ' ORDER BY at) FROM stamped");
  const before = notes();

  // The rows within one second cannot be told apart by what is shown: neither is changed.
  await editCell(page, row('half').locator('td[data-col="note"]'), 'half edited');
  await row('whole').getByRole('checkbox').check();
  await viewer.getByTitle('Delete selected rows (⌫)').click();
  await viewer.getByRole('button', { name: 'Save Changes' }).click();
  await page.getByRole('dialog', { name: 'Confirm Deletions' }).getByRole('button', { name: 'Save Changes' }).click();
  await expect(page.getByTestId('toast').filter({ hasText: 'not found' })).toContainText('2 of the 2 changes found no single row');
  await expect(page.getByTestId('toast').filter({ hasText: 'Changes saved' })).toHaveCount(0);
  expect(notes()).toBe(before);

  // A row alone in its second is found although its key has a fraction the page does not show.
  await expect(row('alone')).toHaveCount(1);
  await editCell(page, row('alone').locator('td[data-col="note"]'), 'alone edited');
  await page.keyboard.press('Control+s');
  await expect(page.getByTestId('toast').filter({ hasText: 'Changes saved' })).toBeVisible();
  expect(psql("SELECT note FROM stamped WHERE at = '2024-01-02 09:30:00.25+00'")).toBe('alone edited');
  await row('doomed').getByRole('checkbox').check();
  await viewer.getByTitle('Delete selected rows (⌫)').click();
  await viewer.getByRole('button', { name: 'Save Changes' }).click();
  await page.getByRole('dialog', { name: 'Confirm Deletions' }).getByRole('button', { name: 'Save Changes' }).click();
  await expect.poll(notes).toBe('01 10:00:00.000 whole, 01 10:00:00.500 half, 02 09:30:00.250 alone edited');

  // A time in the day's last second, with another key part: the second runs to midnight.
  const shifts = await openTableFromTree(page, 'shifts');
  await expect(shifts.locator('tbody tr[data-row="0"] td[data-col="at"]')).toHaveText('23:59:59');
  await editCell(page, shifts.locator('tbody tr[data-row="0"] td[data-col="note"]'), 'late edited');
  await page.keyboard.press('Control+s');
  await expect.poll(() => psql('SELECT n, at, note FROM shifts ORDER BY n')).toBe('1|23:59:59.5|late edited\n2|23:59:59.5|other');
});

test('a text whose lines end in CR LF or CR keeps those endings when one word of it is edited', async ({ page, backend, tap, boot }) => {
  createFixtures();
  psql(`CREATE TABLE notes (id int PRIMARY KEY, body text); INSERT INTO notes VALUES (1, E'first\\r\\nsecond\\r\\nthird'), (2, E'old\\rmac');`);
  const viewer = await openTable(page, backend, tap, boot, 'notes');
  for (const row of [0, 1]) {
    await cell(viewer, row, 'body').dblclick();
    const field = page.getByLabel('Cell value');
    // The editor selects its whole text as it takes the focus: the caret goes to the end after that.
    await expect(field).toBeFocused();
    await field.press('Control+End');
    await field.pressSequentially(' (checked)');
    await field.press('Control+Enter');
    await expect(field).toHaveCount(0);
  }
  await expect(viewer.getByTestId('pending-bar')).toContainText('2 pending changes');
  await page.keyboard.press('Control+s');
  await expect(page.getByTestId('toast').filter({ hasText: 'Changes saved' })).toBeVisible();
  expect(psql(`SELECT replace(replace(body, E'\\r', '<CR>'), E'\\n', '<LF>') FROM notes ORDER BY id`)).toBe('first<CR><LF>second<CR><LF>third (checked)\nold<CR>mac (checked)');
});

test('an editor left open while a save reloads the rows in another order never writes its text into the row moved under it', async ({ page, backend, tap, boot }) => {
  createFixtures();
  const viewer = await openTable(page, backend, tap, boot, 'paged');
  await viewer.locator('th[data-column="a"] [role="button"]').click();
  await expect(cell(viewer, 1, 'a')).toHaveText('a10');
  // The edit moves row 1 to the end of the order by a: after the save each row shown moves up.
  await editCell(page, cell(viewer, 0, 'a'), 'zzz');
  await cell(viewer, 1, 'b').dblclick();
  const field = page.getByLabel('Cell value');
  await expect(field).toBeFocused();
  await field.fill('typed for row 10');
  await page.keyboard.press('Control+s');
  await expect(page.getByTestId('toast').filter({ hasText: 'Changes saved' })).toBeVisible();
  await expect(cell(viewer, 1, 'a')).toHaveText('a100');
  if ((await field.count()) > 0) await field.press('Enter');
  if ((await viewer.getByTestId('pending-bar').count()) > 0) {
    await page.keyboard.press('Control+s');
    await expect(viewer.getByTestId('pending-bar')).toHaveCount(0);
  }
  expect(psql('SELECT b FROM paged WHERE id = 100')).toBe('b100');
  expect(psql('SELECT a FROM paged WHERE id = 1')).toBe('zzz');
  expect(psql('SELECT b FROM paged WHERE id = 10')).toMatch(/^(b10|typed for row 10)$/);
});

test('what is typed into a text, float or jsonb cell is stored as typed, and what was not touched stays as stored', async ({ page, backend, tap, boot }) => {
  createFixtures();
  psql(`
    CREATE TABLE typed (id int PRIMARY KEY, body text, word text NOT NULL, f float8, doc jsonb);
    INSERT INTO typed VALUES (1, 'x', 'w', 1, '{"d": 0.1000000000000000000000001, "n": 1}');
  `);
  const viewer = await openTable(page, backend, tap, boot, 'typed');
  await editCell(page, cell(viewer, 0, 'body'), '  padded\t ');
  await editCell(page, cell(viewer, 0, 'word'), '   ');
  await editCell(page, cell(viewer, 0, 'f'), '-0');
  await cell(viewer, 0, 'doc').dblclick();
  const field = page.getByLabel('Cell value');
  await expect(field).toBeFocused();
  await field.fill((await field.inputValue()).replace('"n": 1', '"n": 2'));
  await field.press('Control+Enter');
  await expect(field).toHaveCount(0);
  await expect(viewer.getByTestId('pending-bar')).toContainText('1 pending change');
  await page.keyboard.press('Control+s');
  await expect(page.getByTestId('toast').filter({ hasText: 'Changes saved' })).toBeVisible();
  expect(psql(`SELECT format('[%s]|[%s]|%s|%s', body, word, f, doc) FROM typed`)).toBe('[  padded\t ]|[   ]|-0|{"d": 0.1000000000000000000000001, "n": 2}');
});

test('SQLite: a date text ending in +00:00 keeps that offset through an edit of its time', async ({ page, backend, tap, boot }) => {
  const file = path.join(mkdtempSync(path.join(tmpdir(), 'zt-utc-')), 'events.db');
  const sqlite = (sql: string) => execFileSync('sqlite3', [file, sql], { encoding: 'utf8' }).trim();
  sqlite("CREATE TABLE events (id INTEGER PRIMARY KEY, at DATETIME); INSERT INTO events VALUES (1, '2024-01-15 10:30:00+00:00');");
  const config = { name: 'Events', driver: 'sqlite', host: '', port: 0, username: '', database: file, sslMode: 'disable', useSrv: false };
  const viewer = await openTable(page, backend, tap, boot, 'events', config, 'main');
  await cell(viewer, 0, 'at').dblclick();
  const field = page.getByLabel('Cell value');
  await expect(field).toHaveValue('2024-01-15 10:30:00');
  await field.fill('2024-01-15 10:45:00');
  await field.press('Enter');
  await page.keyboard.press('Control+s');
  await expect(page.getByTestId('toast').filter({ hasText: 'Changes saved' })).toBeVisible();
  expect(sqlite('SELECT at FROM events')).toBe('2024-01-15 10:45:00+00:00');
});

test('a float NaN or -Infinity is shown as itself, and a duplicated row stores it again', async ({ page, backend, tap, boot }) => {
  createFixtures();
  psql(`CREATE TABLE floats (id serial PRIMARY KEY, f float8, r real); INSERT INTO floats (f, r) VALUES ('NaN', '-Infinity');`);
  const viewer = await openTable(page, backend, tap, boot, 'floats');
  await expect(cell(viewer, 0, 'f')).toHaveText('NaN');
  await expect(cell(viewer, 0, 'r')).toHaveText('-Infinity');
  await cell(viewer, 0, 'f').click();
  await page.keyboard.press('Control+d');
  await expect(viewer.getByTestId('pending-bar')).toContainText('1 pending change');
  await page.keyboard.press('Control+s');
  await expect(page.getByTestId('toast').filter({ hasText: 'Changes saved' })).toBeVisible();
  expect(psql("SELECT string_agg(coalesce(f::text, 'NULL') || '/' || coalesce(r::text, 'NULL'), ',' ORDER BY id) FROM floats")).toBe('NaN/-Infinity,NaN/-Infinity');
});

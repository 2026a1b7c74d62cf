// The keyboard in the result grid's cell editors, against the real back end and a PostgreSQL
// database of the test's own: Tab and Shift+Tab walk the editable cells as a spreadsheet does,
// and what is typed while an editor has the focus stays in that editor, whatever its kind.

import type { Locator, Page } from '@playwright/test';
import { testWithOwnBackend as test, expect, type BridgeTap } from './support/fixtures';
import { callBackend, connectionConfig, pgServer, openTableFromTree, psqlText, recreateDatabase } from './support/shell';
import type { Backend } from './support/backend';

const pg = pgServer();
const DB = `zt_gridkeys_${process.pid}`;

test.skip(!pg, 'needs the PostgreSQL that scripts/test starts (ZENTROVA_TEST_PG_PORT)');

const psql = (sql: string): string => psqlText(pg!, DB, sql);

async function openTable(page: Page, backend: Backend, tap: BridgeTap, boot: () => Promise<void>, table: string): Promise<Locator> {
  await tap.install(page);
  await callBackend(backend, 'create_connection', { config: connectionConfig(pg!, 'Keys', DB) });
  await boot();
  const sidebar = page.getByTestId('sidebar');
  await sidebar.getByRole('button', { name: 'Keys, not connected', exact: true }).click();
  await expect(sidebar.getByRole('button', { name: 'Keys, session active', exact: true })).toBeVisible();
  return openTableFromTree(page, table);
}

const cell = (viewer: Locator, row: number, column: string): Locator => viewer.locator(`tbody tr[data-row="${row}"] td[data-col="${column}"]`);
const quickEdit = (viewer: Locator) => viewer.locator('button[aria-pressed]').filter({ hasText: /^Edit(ing)?$/ });
const editor = (page: Page) => page.locator('[data-cell-editor]');

/** "row:column" of the cell drawn as edited (its editor floats in a layer of its own). */
const editedCell = (viewer: Locator): Promise<string | null> =>
  viewer.locator('tbody').evaluate((body) => {
    const td = [...body.querySelectorAll('td[data-col]')].find((c) => c.className.includes('ring-2'));
    return td ? `${td.closest('tr')?.getAttribute('data-row')}:${td.getAttribute('data-col')}` : null;
  });

/** Whether the cell drawn as edited lies within the grid's scrolled box from side to side. */
const editedCellInView = (viewer: Locator): Promise<boolean> =>
  viewer.getByTestId('data-grid-scroll').evaluate((box) => {
    const td = [...box.querySelectorAll('td[data-col]')].find((c) => c.className.includes('ring-2'));
    if (!td) return false;
    const cell = td.getBoundingClientRect();
    const view = box.getBoundingClientRect();
    return cell.left >= view.left - 1 && cell.right <= view.left + box.clientWidth + 1;
  });

/** The open editor's form and whether it holds the focus. */
async function focusedEditor(page: Page): Promise<{ form: string | null; focused: boolean }> {
  return page.evaluate(() => {
    const box = document.querySelector('[data-cell-editor]');
    return { form: box?.getAttribute('data-cell-editor') ?? null, focused: !!box && box.contains(document.activeElement) };
  });
}

test('Tab and Shift+Tab save the cell and open the next or previous editable one, across rows, and what is typed next lands there', async ({ page, backend, tap, boot }) => {
  recreateDatabase(pg!, DB);
  psql(`
    CREATE TABLE contacts (id serial PRIMARY KEY, name text, email text);
    INSERT INTO contacts (name, email) VALUES ('Ann', 'ann@old'), ('Bob', 'bob@old');
  `);
  const viewer = await openTable(page, backend, tap, boot, 'contacts');
  await expect(cell(viewer, 1, 'name')).toHaveText('Bob');

  await cell(viewer, 0, 'name').dblclick();
  const field = page.getByLabel('Cell value');
  await expect(field).toBeFocused();
  // Typed at once, as a user types: nothing waits for the next editor to appear.
  await page.keyboard.type('Anna');
  await page.keyboard.press('Tab');
  await page.keyboard.type('anna@example.com');
  await page.keyboard.press('Tab');
  // From the row's last column to the next row's first editable one (its serial key is not).
  await page.keyboard.type('Bobby');
  await page.keyboard.press('Shift+Tab');
  await expect(field).toHaveValue('anna@example.com');
  await expect(field).toBeFocused();
  await page.keyboard.type('anna@new.example');
  await page.keyboard.press('Enter');
  await expect(field).toHaveCount(0);
  // The letter e typed into the fields never switched Quick Edit on.
  await expect(quickEdit(viewer)).toHaveAttribute('aria-pressed', 'false');
  await expect(viewer.getByTestId('pending-bar')).toContainText('2 pending changes');

  // A new row: its editor opens in the name, and Tab goes on to the e-mail.
  await viewer.getByTitle(/^Insert new row/).click();
  await expect(field).toBeFocused();
  await page.keyboard.type('Cy');
  await page.keyboard.press('Tab');
  await page.keyboard.type('cy@example.com');
  await page.keyboard.press('Enter');
  await expect(field).toHaveCount(0);
  await expect(viewer.getByTestId('pending-bar')).toContainText('3 pending changes');
  await page.keyboard.press('Control+s');
  await expect(viewer.getByTestId('pending-bar')).toHaveCount(0);
  expect(psql("SELECT string_agg(id || '|' || name || '|' || coalesce(email, 'NULL'), E'\\n' ORDER BY id) FROM contacts")).toBe(
    '1|Anna|anna@new.example\n2|Bobby|bob@old\n3|Cy|cy@example.com',
  );
});

test('Tab from the last editable cell, or Shift+Tab from the first, keeps its editor and what is typed next', async ({ page, backend, tap, boot }) => {
  recreateDatabase(pg!, DB);
  psql(`
    CREATE TABLE contacts (id serial PRIMARY KEY, name text, email text);
    INSERT INTO contacts (name, email) VALUES ('Ann', 'ann@old'), ('Bob', 'bob@old');
  `);
  const viewer = await openTable(page, backend, tap, boot, 'contacts');
  await expect(cell(viewer, 1, 'email')).toHaveText('bob@old');
  const field = page.getByLabel('Cell value');

  // Nowhere to go: the editor stays where it is, with the focus, and the typing goes on in it
  // (the letter e never reaches Quick Edit).
  for (const [row, column, step, typed] of [
    [1, 'email', 'Tab', 'bob@new'],
    [0, 'name', 'Shift+Tab', 'Anna'],
  ] as const) {
    await cell(viewer, row, column).dblclick();
    await expect(field).toBeFocused();
    await page.keyboard.type(typed.slice(0, 3));
    await page.keyboard.press(step);
    await page.keyboard.type(typed.slice(3));
    await expect(field, step).toBeFocused();
    await expect(field, step).toHaveValue(typed);
    await expect.poll(() => editedCell(viewer), { message: step }).toBe(`${row}:${column}`);
    await page.keyboard.press('Enter');
    await expect(field).toHaveCount(0);
  }
  await expect(quickEdit(viewer)).toHaveAttribute('aria-pressed', 'false');
  await expect(viewer.getByTestId('pending-bar')).toContainText('2 pending changes');
  await page.keyboard.press('Control+s');
  await expect(viewer.getByTestId('pending-bar')).toHaveCount(0);
  expect(psql("SELECT string_agg(name || '|' || email, ',' ORDER BY id) FROM contacts")).toBe('Anna|ann@old,Bob|bob@new');
});

// Every editor kind, in column order: the form each opens in, and the next column's after Tab.
const KINDS: [column: string, form: string][] = [
  ['note', 'plain'],
  ['n', 'numeric'],
  ['born', 'date'],
  ['doc', 'text'],
  ['tag', 'uuid'],
  ['m3', 'enum'],
  ['m7', 'enum'],
  ['ok', 'boolean'],
  ['big', 'enum'],
];

test('keys pressed in any cell editor never reach the page shortcuts, and Tab walks every kind of editor', async ({ page, backend, tap, boot }) => {
  test.setTimeout(120_000);
  recreateDatabase(pg!, DB);
  psql(`
    CREATE TYPE mood3 AS ENUM ('sad', 'ok', 'glad');
    CREATE TYPE mood7 AS ENUM ('calm', 'keen', 'meek', 'tense', 'eager', 'bored', 'elated');
    CREATE TABLE kinds (id serial PRIMARY KEY, note text, n int, born date, doc jsonb, tag uuid, m3 mood3, m7 mood7, ok boolean, big text);
    INSERT INTO kinds (note, n, born, doc, tag, m3, m7, ok, big) VALUES
      ('x', 1, '2024-01-01', '{"a": 1}', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', 'sad', 'calm', true, repeat('y', 1000001)),
      ('w', 2, '2024-01-02', '{"b": 2}', NULL, 'ok', 'keen', false, 'short');
  `);
  const before = psql("SELECT string_agg(kinds::text, E'\\n' ORDER BY id) FROM kinds");
  const viewer = await openTable(page, backend, tap, boot, 'kinds');
  await expect(cell(viewer, 1, 'note')).toHaveText('w');
  await quickEdit(viewer).click();
  await expect(quickEdit(viewer)).toHaveAttribute('aria-pressed', 'true');

  for (const [column, form] of KINDS) {
    await cell(viewer, 0, column).click();
    await expect.poll(() => focusedEditor(page), { message: column }).toEqual({ form, focused: true });
    // E switches Quick Edit, Mod+B the sidebar, Mod+D duplicates the row (or opens Docker),
    // Mod+K the assistant: none of them while an editor has the keys.
    for (const key of ['e', 'Control+b', 'Control+d', 'Control+k']) await page.keyboard.press(key);
    await expect(editor(page), column).toHaveCount(1);
    // Escape closes the editor and leaves Quick Edit on.
    await page.keyboard.press('Escape');
    await expect(editor(page), column).toHaveCount(0);
    await expect(quickEdit(viewer), column).toHaveAttribute('aria-pressed', 'true');
    await expect(page.getByRole('button', { name: /^Expand sidebar/ }), column).toHaveCount(0);
    await expect(page.getByTestId('docker-panel'), column).toHaveCount(0);
    await expect(page.getByTestId('ai-panel'), column).toHaveCount(0);
    await expect(viewer.getByTestId('pending-bar'), column).toHaveCount(0);
  }

  // Tab from each kind opens the next column's editor, and from the last column the next row's first.
  await cell(viewer, 0, 'note').click();
  for (const [column, form] of [...KINDS.slice(1), ['note', 'plain'] as const]) {
    await page.keyboard.press('Tab');
    await expect.poll(() => focusedEditor(page), { message: column }).toEqual({ form, focused: true });
    // A cell beyond the grid's right (or, after the row's end, left) edge is scrolled into view.
    await expect.poll(() => editedCellInView(viewer), { message: column }).toBe(true);
  }
  await expect.poll(() => editedCell(viewer)).toBe('1:note');
  // Shift+Tab goes back over the row boundary, to the too-large text's viewer.
  await page.keyboard.press('Shift+Tab');
  await expect.poll(() => focusedEditor(page)).toEqual({ form: 'enum', focused: true });
  await expect.poll(() => editedCell(viewer)).toBe('0:big');
  await page.keyboard.press('Escape');
  await expect(editor(page)).toHaveCount(0);
  await expect(viewer.getByTestId('pending-bar')).toHaveCount(0);
  expect(psql("SELECT string_agg(kinds::text, E'\\n' ORDER BY id) FROM kinds")).toBe(before);
});

test("the query tab's grid walks its cells with Tab too, and its edits save as typed", async ({ page, backend, tap, boot }) => {
  recreateDatabase(pg!, DB);
  psql(`
    CREATE TABLE contacts (id serial PRIMARY KEY, name text, email text);
    INSERT INTO contacts (name, email) VALUES ('Ann', 'ann@old'), ('Bob', 'bob@old');
  `);
  await tap.install(page);
  await callBackend(backend, 'create_connection', { config: connectionConfig(pg!, 'Keys', DB) });
  await boot();
  const sidebar = page.getByTestId('sidebar');
  await sidebar.getByRole('button', { name: 'Keys, not connected', exact: true }).click();
  await expect(sidebar.getByRole('button', { name: 'Keys, session active', exact: true })).toBeVisible();
  await page.getByTestId('no-tabs').getByRole('button', { name: 'New query' }).click();
  await page.getByTestId('code-editor').locator('.view-lines').click();
  await page.keyboard.insertText('SELECT * FROM contacts ORDER BY id');
  await page.getByTestId('run-button').click();
  const grid = page.getByTestId('data-grid');
  await expect(grid.locator('tbody tr[data-row="1"] td[data-col="name"]')).toHaveText('Bob');
  await expect(page.getByTestId('query-editor').getByRole('button', { name: 'Add Row', exact: true })).toBeVisible();

  await grid.locator('tbody tr[data-row="0"] td[data-col="email"]').dblclick();
  await expect(page.getByLabel('Cell value')).toBeFocused();
  await page.keyboard.type('ann@example.com');
  await page.keyboard.press('Tab');
  await page.keyboard.type('Bobby');
  await page.keyboard.press('Tab');
  await page.keyboard.type('bob@example.com');
  await page.keyboard.press('Enter');
  await expect(page.getByLabel('Cell value')).toHaveCount(0);
  await expect(page.getByTestId('pending-count')).toHaveText('2 changes');
  await page.getByTestId('query-editor').getByRole('button', { name: 'Save', exact: true }).click();
  await expect(page.getByTestId('toast').filter({ hasText: 'Changes saved' })).toBeVisible();
  expect(psql("SELECT string_agg(name || '|' || email, ',' ORDER BY id) FROM contacts")).toBe('Ann|ann@example.com,Bobby|bob@example.com');
});

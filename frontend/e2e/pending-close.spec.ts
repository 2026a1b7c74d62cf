// Closing what holds unsaved grid edits, against the real back end and a PostgreSQL database of
// the test's own: a tab, a workspace or a connection with pending edits asks before the edits go,
// Keep leaves everything as it was, and only Discard closes.

import type { Locator, Page } from '@playwright/test';
import { testWithOwnBackend as test, expect } from './support/fixtures';
import { callBackend, connectionConfig, pgServer, openTableFromTree, psqlText, recreateDatabase } from './support/shell';

const pg = pgServer();
const DB = `zt_pclose_${process.pid}`;

test.skip(!pg, 'needs the PostgreSQL that scripts/test starts (ZENTROVA_TEST_PG_PORT)');

const psql = (sql: string): string => psqlText(pg!, DB, sql);
const cell = (viewer: Locator, row: number, column: string): Locator => viewer.locator(`tbody tr[data-row="${row}"] td[data-col="${column}"]`);
const tab = (page: Page, table: string) => page.getByRole('tab', { name: `public / ${table}`, exact: true });
const ask = (page: Page) => page.getByRole('alertdialog');

async function editCell(page: Page, target: Locator, text: string): Promise<void> {
  await target.dblclick();
  const field = page.getByLabel('Cell value');
  await field.fill(text);
  await field.press('Enter');
  await expect(field).toHaveCount(0);
}

async function closeByButton(page: Page, table: string): Promise<void> {
  await tab(page, table).hover();
  await tab(page, table).getByRole('button', { name: `Close ${table}` }).click();
}

test('closing a tab or its workspace with pending edits asks; Keep keeps them and Discard closes', async ({ page, backend, boot }) => {
  recreateDatabase(pg!, DB);
  psql(`
    CREATE TABLE contacts (id int PRIMARY KEY, name text); INSERT INTO contacts VALUES (1, 'Ann');
    CREATE TABLE notes (id int PRIMARY KEY, body text); INSERT INTO notes VALUES (1, 'old');
    CREATE TABLE plain (id int PRIMARY KEY);
  `);
  await callBackend(backend, 'create_connection', { config: connectionConfig(pg!, 'Closing', DB) });
  await boot();
  const sidebar = page.getByTestId('sidebar');
  await sidebar.getByRole('button', { name: 'Closing, not connected', exact: true }).click();
  await expect(sidebar.getByRole('button', { name: 'Closing, session active', exact: true })).toBeVisible();
  const contacts = await openTableFromTree(page, 'contacts');
  await editCell(page, cell(contacts, 0, 'name'), 'Anna');
  await expect(contacts.getByTestId('pending-bar')).toContainText('1 pending change');

  // The close button, then Mod+W: each asks, and Keep leaves the tab and its edit.
  await closeByButton(page, 'contacts');
  await expect(ask(page)).toContainText('Discard 1 pending change?');
  await ask(page).getByRole('button', { name: 'Keep Changes' }).click();
  await expect(ask(page)).toHaveCount(0);
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  await page.keyboard.press('Control+w');
  await expect(ask(page)).toContainText('Discard 1 pending change?');
  await page.keyboard.press('Escape');
  await expect(ask(page)).toHaveCount(0);
  await expect(tab(page, 'contacts')).toBeVisible();
  await expect(contacts.getByTestId('pending-bar')).toContainText('1 pending change');

  // The workspace's edits are counted over its tabs, those not shown too.
  const notes = await openTableFromTree(page, 'notes');
  await editCell(page, cell(notes, 0, 'body'), 'new');
  await openTableFromTree(page, 'plain');
  await tab(page, 'plain').click({ button: 'right' });
  await page.getByTestId('tab-menu').getByRole('menuitem', { name: /^Close workspace/ }).click();
  await expect(ask(page)).toContainText('Discard 2 pending changes?');
  await ask(page).getByRole('button', { name: 'Keep Changes' }).click();
  await tab(page, 'plain').click({ button: 'right' });
  await page.getByTestId('tab-menu').getByRole('menuitem', { name: 'Close others' }).click();
  await expect(ask(page)).toContainText('Discard 2 pending changes?');
  await ask(page).getByRole('button', { name: 'Keep Changes' }).click();
  await expect(page.getByRole('tab')).toHaveCount(3);

  // A tab without edits closes at once.
  await closeByButton(page, 'plain');
  await expect(tab(page, 'plain')).toHaveCount(0);
  await expect(ask(page)).toHaveCount(0);

  // Discard closes the tab; the server still holds the old value.
  await tab(page, 'notes').click();
  await closeByButton(page, 'notes');
  await expect(ask(page)).toContainText('Discard 1 pending change?');
  await ask(page).getByRole('button', { name: /^Discard/ }).click();
  await expect(tab(page, 'notes')).toHaveCount(0);
  await expect(tab(page, 'contacts')).toBeVisible();
  await expect(contacts.getByTestId('pending-bar')).toContainText('1 pending change');
  expect(psql('SELECT body FROM notes')).toBe('old');
  await page.keyboard.press('Control+s');
  await expect(contacts.getByTestId('pending-bar')).toHaveCount(0);
  expect(psql('SELECT name FROM contacts')).toBe('Anna');
});

test('a connection disconnected and connected again keeps its tabs and their edits; deleting it asks first', async ({ page, backend, boot }) => {
  recreateDatabase(pg!, DB);
  psql('CREATE TABLE contacts (id int PRIMARY KEY, name text); INSERT INTO contacts VALUES (1, \'Ann\');');
  await callBackend(backend, 'create_connection', { config: connectionConfig(pg!, 'Closing', DB) });
  await boot();
  const sidebar = page.getByTestId('sidebar');
  const row = (state: string) => sidebar.getByRole('button', { name: `Closing, ${state}`, exact: true });
  await row('not connected').click();
  await expect(row('session active')).toBeVisible();
  const contacts = await openTableFromTree(page, 'contacts');
  await editCell(page, cell(contacts, 0, 'name'), 'Anna');

  // Disconnecting loses nothing: nothing to ask.
  await row('session active').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Disconnect' }).click();
  await expect(row('not connected')).toBeVisible();
  await expect(ask(page)).toHaveCount(0);
  await row('not connected').click();
  await expect(row('session active')).toBeVisible();
  await expect(contacts.getByTestId('pending-bar')).toContainText('1 pending change');

  // Deleting closes its tabs: the edits are asked about before the deletion is.
  await row('session active').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Delete' }).click();
  await expect(ask(page)).toContainText('Discard 1 pending change?');
  await ask(page).getByRole('button', { name: 'Keep Changes' }).click();
  await expect(ask(page)).toHaveCount(0);
  await expect(tab(page, 'contacts')).toBeVisible();
  await row('session active').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Delete' }).click();
  await ask(page).getByRole('button', { name: /^Discard/ }).click();
  await expect(ask(page)).toContainText('Delete Connection');
  await ask(page).getByRole('button', { name: 'Delete', exact: true }).click();
  await expect(row('session active')).toHaveCount(0);
  await expect(tab(page, 'contacts')).toHaveCount(0);
  expect(psql('SELECT name FROM contacts')).toBe('Ann');
});

test('text still being typed into a cell editor counts: closing its tab asks even when the text cannot be saved yet', async ({ page, backend, boot }) => {
  recreateDatabase(pg!, DB);
  psql(`CREATE TABLE docs (id int PRIMARY KEY, doc jsonb); INSERT INTO docs VALUES (1, '{"a": 1}');`);
  await callBackend(backend, 'create_connection', { config: connectionConfig(pg!, 'Closing', DB) });
  await boot();
  const sidebar = page.getByTestId('sidebar');
  await sidebar.getByRole('button', { name: 'Closing, not connected', exact: true }).click();
  await expect(sidebar.getByRole('button', { name: 'Closing, session active', exact: true })).toBeVisible();
  const docs = await openTableFromTree(page, 'docs');
  await cell(docs, 0, 'doc').dblclick();
  const field = page.getByLabel('Cell value');
  await expect(field).toBeFocused();
  // Half a JSON text: a press outside keeps its editor open, so it never became a pending edit.
  await field.fill('{"a": 1, "b": [1, 2');
  await closeByButton(page, 'docs');
  await expect(ask(page)).toContainText('Discard 1 pending change?');
  await ask(page).getByRole('button', { name: 'Keep Changes' }).click();
  await expect(tab(page, 'docs')).toBeVisible();
  await expect(field).toHaveValue('{"a": 1, "b": [1, 2');
  await closeByButton(page, 'docs');
  await ask(page).getByRole('button', { name: /^Discard/ }).click();
  await expect(tab(page, 'docs')).toHaveCount(0);
  expect(psql('SELECT doc FROM docs')).toBe('{"a": 1}');
});

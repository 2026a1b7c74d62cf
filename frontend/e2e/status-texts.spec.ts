// What the page says about a PostgreSQL database is what the database holds, against the real
// back end and the run's PostgreSQL: counts in the tree only once they are known, a column's
// full type in the Structure tab, a CREATE TABLE whose foreign keys name their schema (run
// again elsewhere, it makes the same keys), the server's reason in the password prompt, and
// the row count of an export of a result the row limit cut short.

import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { testWithOwnBackend as test, expect } from './support/fixtures';
import { callBackend, connectionConfig, pgServer, psql, psqlText, recreateDatabase } from './support/shell';
import type { Page } from '@playwright/test';

const pg = pgServer();

test.skip(!pg, 'needs the PostgreSQL that scripts/test starts (ZENTROVA_TEST_PG_PORT)');

let dbCounter = 0;
function freshDatabase(): string {
  const name = `status_${process.pid}_${++dbCounter}`;
  recreateDatabase(pg!, name);
  psql(
    pg!,
    name,
    [
      'CREATE TABLE public.customers (id serial PRIMARY KEY, name text)',
      'CREATE SCHEMA sales',
      // A table of the same name in sales: a key left without its schema would point here when
      // sales comes first in the search_path.
      'CREATE TABLE sales.customers (id int PRIMARY KEY)',
      'CREATE TABLE sales.orders (id int PRIMARY KEY, customer_id int REFERENCES public.customers(id), price numeric(8,2), code varchar(12), placed timestamp(3), tags text[])',
    ].join('; '),
  );
  return name;
}

const sidebar = (page: Page) => page.getByTestId('sidebar');
const row = (page: Page, name: string, state: 'not connected' | 'session active' = 'not connected') => sidebar(page).getByRole('button', { name: `${name}, ${state}`, exact: true });

test('the tree counts a schema once loaded, Structure shows full types, Copy CREATE TABLE names the schema of its keys', async ({ page, boot, backend, tap }) => {
  const db = freshDatabase();
  tap.answer(/^plugin:clipboard-manager\|write_text$/, (call, t) => t.reply(call, null));
  await tap.install(page);
  await callBackend(backend, 'create_connection', { config: connectionConfig(pg!, 'Sales', db) });
  await boot();
  await row(page, 'Sales').click();
  await expect(row(page, 'Sales', 'session active')).toBeVisible();

  // public is loaded with the connection; sales holds two tables but is not loaded yet: no count.
  const tree = page.getByTestId('structure-tree');
  const publicToggle = tree.locator('[data-schema="public"]').getByRole('button').first();
  const salesToggle = tree.locator('[data-schema="sales"]').getByRole('button').first();
  await expect(publicToggle).toHaveText(/^public\s*1$/);
  await expect(salesToggle).toHaveText(/^sales$/);
  await salesToggle.click();
  await expect(tree.getByRole('button', { name: 'orders', exact: true })).toBeVisible();
  await expect(salesToggle).toHaveText(/^sales\s*2$/);

  // Copy CREATE TABLE: the key names public.customers, and made again under a search_path that
  // finds sales.customers first, the key still points at public.customers.
  await tree.getByRole('button', { name: 'orders', exact: true }).click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Copy CREATE TABLE' }).click();
  await expect.poll(() => tap.callsOf('plugin:clipboard-manager|write_text').length).toBe(1);
  const ddl = String(tap.callsOf('plugin:clipboard-manager|write_text')[0].args.text);
  expect(ddl).toContain('REFERENCES public.customers(id)');
  psql(pg!, db, `DROP TABLE sales.orders; SET search_path = sales, public; ${ddl}`);
  expect(psqlText(pg!, db, "SELECT n.nspname FROM pg_constraint c JOIN pg_class r ON r.oid = c.confrelid JOIN pg_namespace n ON n.oid = r.relnamespace WHERE c.conname = 'orders_customer_id_fkey'")).toBe('public');

  // The Structure tab shows each column's type as declared.
  await tree.getByRole('button', { name: 'orders', exact: true }).click();
  const id = await page.getByRole('tab', { name: 'sales / orders', exact: true }).getAttribute('data-tab-id');
  const viewer = page.locator(`[data-testid="table-viewer"][data-tab-id="${id}"]`);
  await viewer.getByRole('toolbar', { name: 'Table toolbar' }).getByTitle('View table structure').click();
  const structure = viewer.getByTestId('structure-view');
  const typeOf = (column: string) => structure.locator('tr').filter({ has: page.locator('td', { hasText: new RegExp(`^${column}`) }) }).locator('td').nth(1);
  await expect(typeOf('price')).toHaveText('numeric(8,2)');
  await expect(typeOf('code')).toHaveText('character varying(12)');
  await expect(typeOf('placed')).toHaveText('timestamp(3) without time zone');
  await expect(typeOf('tags')).toHaveText('text[]');
  await expect(typeOf('id')).toHaveText('integer');
});

test('a wrong saved password opens the prompt with the server\'s reason', async ({ page, boot, backend }) => {
  const db = freshDatabase();
  psql(pg!, db, `GRANT CONNECT ON DATABASE ${db} TO ${pg!.secretUser}`);
  await callBackend(backend, 'create_connection', { config: connectionConfig(pg!, 'Locked', db, { username: pg!.secretUser, password: 'not-the-password' }) });
  await boot();
  await row(page, 'Locked').click();
  const prompt = page.getByRole('dialog', { name: 'Authentication Required' });
  await expect(prompt).toBeVisible();
  await expect(prompt.getByRole('alert')).toContainText(`password authentication failed for user "${pg!.secretUser}"`);
  await expect(prompt.getByRole('textbox', { name: 'Database password' })).toBeFocused();
  // The right password connects, and the prompt goes with its reason.
  await prompt.getByRole('textbox', { name: 'Database password' }).fill(pg!.secretPassword);
  await prompt.getByRole('button', { name: 'Connect' }).click();
  await expect(row(page, 'Locked', 'session active')).toBeVisible();
  await expect(prompt).toBeHidden();
});

test('Export CSV of a result the row limit cut short says how many rows the file holds and that it is capped', async ({ page, boot, backend, tap }) => {
  test.setTimeout(120_000);
  const db = freshDatabase();
  const target = path.join(backend.root, 'home', 'capped.csv');
  tap.answer(/^plugin:dialog\|save$/, (call, t) => t.reply(call, target));
  await tap.install(page);
  await callBackend(backend, 'create_connection', { config: connectionConfig(pg!, 'Big', db) });
  await boot();
  await row(page, 'Big').click();
  await expect(row(page, 'Big', 'session active')).toBeVisible();
  await page.getByTestId('no-tabs').getByRole('button', { name: 'New query' }).click();
  const editor = page.getByTestId('code-editor');
  await editor.locator('.view-lines').click();
  await page.keyboard.insertText('SELECT g AS n FROM generate_series(1, 150000) g');
  await page.getByTestId('run-button').click();
  await expect(page.getByTestId('row-text')).toHaveText('100,000 rows (limit reached)', { timeout: 60_000 });

  await page.getByTestId('query-editor').getByRole('button', { name: 'Export CSV', exact: true }).click();
  const notice = page.getByTestId('toast').filter({ hasText: 'Exported 100,000 rows (limit reached)' });
  await expect(notice).toBeVisible({ timeout: 30_000 });
  await expect(notice).toContainText('The result was limited to 100,000 rows');
  // The file holds the header and the 100,000 rows, as said.
  expect(existsSync(target)).toBe(true);
  const lines = readFileSync(target, 'utf8').split('\n');
  expect(lines).toHaveLength(100_001);
  expect(lines.at(-1)).toBe('100000');

  // A result within the limit says its count, without the warning.
  await editor.locator('.view-lines').click();
  await page.keyboard.press('Control+A');
  await page.keyboard.insertText('SELECT g AS n FROM generate_series(1, 3) g');
  await page.getByTestId('run-button').click();
  await expect(page.getByTestId('row-text')).toHaveText('3 rows');
  await page.getByTestId('query-editor').getByRole('button', { name: 'Export CSV', exact: true }).click();
  await expect(page.getByTestId('toast').filter({ hasText: 'Exported 3 rows' })).toContainText('Saved as capped.csv');
  await expect.poll(() => readFileSync(target, 'utf8')).toBe('"n"\n1\n2\n3');
});

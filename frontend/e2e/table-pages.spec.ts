// The table viewer's pages, against the real back end and a PostgreSQL database of the test's
// own: a save that leaves the page past the table's end shows the last page.

import type { Locator, Page } from '@playwright/test';
import { testWithOwnBackend as test, expect } from './support/fixtures';
import { callBackend, connectionConfig, pgServer, openTableFromTree, psqlText, recreateDatabase } from './support/shell';
import type { Backend } from './support/backend';

const pg = pgServer();
const DB = `zt_tpages_${process.pid}`;

test.skip(!pg, 'needs the PostgreSQL that scripts/test starts (ZENTROVA_TEST_PG_PORT)');

const psql = (sql: string): string => psqlText(pg!, DB, sql);
const cell = (viewer: Locator, row: number, column: string): Locator => viewer.locator(`tbody tr[data-row="${row}"] td[data-col="${column}"]`);

async function connect(page: Page, backend: Backend, boot: () => Promise<void>): Promise<void> {
  recreateDatabase(pg!, DB);
  psql(`CREATE TABLE items (id int PRIMARY KEY, label text); INSERT INTO items SELECT g, 'item ' || g FROM generate_series(1, 201) g;`);
  await callBackend(backend, 'create_connection', { config: connectionConfig(pg!, 'Pages', DB) });
  await boot();
  const sidebar = page.getByTestId('sidebar');
  await sidebar.getByRole('button', { name: 'Pages, not connected', exact: true }).click();
  await expect(sidebar.getByRole('button', { name: 'Pages, session active', exact: true })).toBeVisible();
}

test('deleting the only row of the last page shows the page that is now the last', async ({ page, backend, boot }) => {
  await connect(page, backend, boot);
  const viewer = await openTableFromTree(page, 'items');
  await expect(viewer.getByTestId('row-range')).toHaveText('1-100 of 201');
  await viewer.getByRole('button', { name: 'Last page' }).click();
  await expect(viewer.getByTestId('row-range')).toHaveText('201-201 of 201');
  await expect(viewer.getByText('3 / 3', { exact: true })).toBeVisible();
  await viewer.locator('tbody tr[data-row="0"]').getByRole('checkbox').check();
  await viewer.getByTitle('Delete selected rows (⌫)').click();
  await viewer.getByRole('button', { name: 'Save Changes' }).click();
  await page.getByRole('dialog', { name: 'Confirm Deletions' }).getByRole('button', { name: 'Save Changes' }).click();
  await expect(viewer.getByTestId('row-range')).toHaveText('101-200 of 200');
  await expect(viewer.getByText('101–200 of 200', { exact: true })).toBeVisible();
  await expect(viewer.getByText('2 / 2', { exact: true })).toBeVisible();
  await expect(cell(viewer, 0, 'id')).toHaveText('101');
  await expect(viewer.getByText("No data - click 'Add Row' to create the first record")).toHaveCount(0);
  expect(psql('SELECT count(*) || \'/\' || max(id) FROM items')).toBe('200/200');

  // Every row gone (the others by another session): page 1, empty.
  psql('DELETE FROM items WHERE id <> 101');
  await viewer.locator('tbody tr[data-row="0"]').getByRole('checkbox').check();
  await viewer.getByTitle('Delete selected rows (⌫)').click();
  await viewer.getByRole('button', { name: 'Save Changes' }).click();
  await page.getByRole('dialog', { name: 'Confirm Deletions' }).getByRole('button', { name: 'Save Changes' }).click();
  await expect(viewer.getByTestId('row-range')).toHaveText('No rows');
  await expect(viewer.getByText('0 rows', { exact: true })).toBeVisible();
  await expect(viewer.getByText("No data - click 'Add Row' to create the first record")).toBeVisible();
  expect(psql('SELECT count(*) FROM items')).toBe('0');
});

// The table viewer's pages and what stands over them, against the real back end and a
// PostgreSQL database of the test's own: a save that leaves the page past the table's end shows
// the last page, and the floating dock covers neither the pager's row text nor the query log.

import type { Locator, Page } from '@playwright/test';
import { testWithOwnBackend as test, expect } from './support/fixtures';
import { callBackend, connectionConfig, pgServer, openTableFromTree, psqlText, recreateDatabase, editorArea, typeQuery } from './support/shell';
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

/** The points of the element's drawn text (within its scrolling box) that the floating dock covers. */
function pointsUnderDock(target: Locator): Promise<number> {
  return target.evaluate((el) => {
    let box = el.getBoundingClientRect();
    for (let p = el.parentElement; p; p = p.parentElement) {
      if (!/(auto|scroll|hidden)/.test(getComputedStyle(p).overflowY)) continue;
      const r = p.getBoundingClientRect();
      box = new DOMRect(box.left, Math.max(box.top, r.top), box.width, Math.max(0, Math.min(box.bottom, r.bottom) - Math.max(box.top, r.top)));
      break;
    }
    let covered = 0;
    for (let y = box.top + 3; y < box.bottom - 2; y += 5)
      for (let x = box.left + 2; x < box.right - 1; x += 6) if (document.elementFromPoint(x, y)?.closest('[data-testid="floating-dock"]')) covered++;
    return covered;
  });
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

test("the floating dock leaves the pager's row text and the query log's last lines readable", async ({ page, backend, boot }) => {
  await connect(page, backend, boot);
  const viewer = await openTableFromTree(page, 'items');
  await expect(viewer.getByText('1–100 of 201', { exact: true })).toBeVisible();
  await expect(page.getByTestId('floating-dock')).toBeVisible();
  expect(await pointsUnderDock(viewer.getByText('1–100 of 201', { exact: true }))).toBe(0);

  // Enough pages for the log to fill and scroll to its end.
  const log = viewer.getByTestId('query-log-body');
  const entries = viewer.getByTestId('query-log-entry');
  for (let i = 0; i < 8; i++) {
    const logged = await entries.count();
    const next = viewer.getByRole('button', { name: 'Next page' });
    await ((await next.isEnabled()) ? next : viewer.getByRole('button', { name: 'First page' })).click();
    await expect(entries).toHaveCount(logged + 1);
  }
  await expect.poll(() => log.evaluate((el) => el.scrollHeight > el.clientHeight && el.scrollTop + el.clientHeight >= el.scrollHeight - 1)).toBe(true);
  expect(await pointsUnderDock(entries.last())).toBe(0);
  expect(await pointsUnderDock(entries.nth((await entries.count()) - 2))).toBe(0);

  // The query editor's log sits at the very bottom of its tab.
  await page.getByTestId('structure-tree').getByRole('button', { name: 'New Query', exact: true }).click();
  await expect(editorArea(page).locator('.monaco-editor')).toBeVisible({ timeout: 30_000 });
  await typeQuery(page, "SELECT 1 AS a; SELECT 2 AS b; SELECT 3 AS c; SELECT 4 AS d; SELECT 5 AS e; SELECT 6 AS f; SELECT 7 AS g; SELECT 8 AS h");
  await page.keyboard.press('Control+Enter');
  const editorLog = page.getByTestId('query-editor').getByTestId('query-log-body');
  await expect(page.getByTestId('query-editor').getByTestId('query-log-entry')).toHaveCount(8);
  await expect.poll(() => editorLog.evaluate((el) => el.scrollHeight > el.clientHeight && el.scrollTop + el.clientHeight >= el.scrollHeight - 1)).toBe(true);
  expect(await pointsUnderDock(page.getByTestId('query-editor').getByTestId('query-log-entry').last())).toBe(0);
});

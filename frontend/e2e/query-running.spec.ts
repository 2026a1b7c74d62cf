// What the query editor shows while its statement runs, against the real back end and a
// PostgreSQL database of the test's own: the result area says the query is running (not how to
// start one), and an open completion box closes as the run starts.

import { testWithOwnBackend as test, expect } from './support/fixtures';
import { callBackend, connectionConfig, createShopDatabase, editorArea, pgServer, typeQuery } from './support/shell';

const pg = pgServer();

test.skip(!pg, 'needs the PostgreSQL that scripts/test starts (ZENTROVA_TEST_PG_PORT)');

test('while a query runs the result area shows it running, and Ctrl+Enter closes the completion box', async ({ page, backend, boot }) => {
  const db = `zt_qrun_${process.pid}`;
  createShopDatabase(pg!, db);
  await callBackend(backend, 'create_connection', { config: connectionConfig(pg!, 'Running', db) });
  await boot();
  const sidebar = page.getByTestId('sidebar');
  await sidebar.getByRole('button', { name: 'Running, not connected', exact: true }).click();
  await expect(sidebar.getByRole('button', { name: 'Running, session active', exact: true })).toBeVisible();
  await page.getByTestId('no-tabs').getByRole('button', { name: 'New query' }).click();
  await expect(editorArea(page).locator('.monaco-editor')).toBeVisible({ timeout: 30_000 });
  await expect(page.getByTestId('results-empty')).toHaveText(/^Write a query and press Run or /);

  // The completion box opened inside a statement that runs as it stands.
  await typeQuery(page, 'SELECT pg_sleep(2) AS slept');
  await page.keyboard.press('Home');
  for (let i = 0; i < 'SELECT '.length; i++) await page.keyboard.press('ArrowRight');
  const suggest = editorArea(page).locator('.suggest-widget');
  await page.keyboard.press('Control+Space');
  await expect(suggest).toBeVisible();
  await page.keyboard.press('Control+Enter');
  await expect(page.getByTestId('run-button')).toHaveText('Stop');
  await expect(suggest).toBeHidden();
  const running = page.getByTestId('results-running');
  await expect(running).toBeVisible();
  await expect(running).toContainText('Executing query...');
  await expect(page.getByTestId('results-empty')).toHaveCount(0);
  await expect(page.getByTestId('data-grid')).toContainText('slept', { timeout: 15_000 });
  await expect(running).toHaveCount(0);
});

// The query editor against the real back end and the run's PostgreSQL: a script of two
// statements, a failing script, and a large stream capped at 100,000 rows. Nothing is loaded
// from outside the page's origin.

import { testWithOwnBackend as test, expect } from './support/fixtures';
import type { Backend } from './support/backend';
import { callBackend, connectionConfig, createShopDatabase, pgServer, screenshot } from './support/shell';
import type { Page } from '@playwright/test';

const pg = pgServer();

test.skip(!pg, 'needs the PostgreSQL that scripts/test starts (ZENTROVA_TEST_PG_PORT)');

async function openQueryTab(page: Page, backend: Backend, boot: () => Promise<void>) {
  const db = `editor_${process.pid}_${Date.now()}`;
  createShopDatabase(pg!, db);
  await callBackend(backend, 'create_connection', { config: connectionConfig(pg!, 'Shop', db) });
  await page.setViewportSize({ width: 1280, height: 800 });
  await boot();
  await page.getByTestId('sidebar').getByRole('button', { name: 'Shop, not connected', exact: true }).click();
  await expect(page.getByTestId('sidebar').getByRole('button', { name: 'Shop, session active', exact: true })).toBeVisible();
  await page.getByTestId('no-tabs').getByRole('button', { name: 'New query' }).click();
  // The page's first code editor runs the editor's large chunk first: on two busy cores the
  // chunk came in 0.2 s and running it took longer than the default wait.
  await expect(page.getByTestId('code-editor').locator('.monaco-editor')).toBeVisible({ timeout: 30_000 });
}

async function typeQuery(page: Page, text: string) {
  await page.getByTestId('code-editor').locator('.view-lines').click();
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Delete');
  await page.keyboard.insertText(text);
}

test('run a script and stream a large result in the query editor', async ({ page, boot, backend }) => {
  test.setTimeout(120_000);
  const foreign: string[] = [];
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (!['127.0.0.1', 'localhost'].includes(url.hostname) && url.protocol !== 'data:' && url.protocol !== 'blob:') foreign.push(request.url());
  });
  await openQueryTab(page, backend, boot);

  await typeQuery(page, 'SELECT 1 AS one; SELECT 2 AS two');
  await page.keyboard.press('Control+Enter');
  await expect(page.getByTestId('data-grid')).toContainText('two');
  await expect(page.getByTestId('row-text')).toHaveText('1 row');

  await typeQuery(page, 'SELECT 1; SELECT x');
  await page.getByTestId('run-button').click();
  await expect(page.getByTestId('batch-failure')).toHaveText('1 of 2 succeeded · Failed at statement 2');

  await typeQuery(page, '-- a large one\nSELECT * FROM generate_series(1,150000)');
  await page.getByTestId('run-button').click();
  await expect(page.getByTestId('row-text')).toHaveText('100,000 rows (limit reached)', { timeout: 30_000 });
  await expect(page.getByTestId('limit-banner')).toContainText('Result limited to 100,000 rows.');
  await screenshot(page, 'query-editor-dark');

  expect(foreign).toEqual([]);
});

test('Shift+Alt+F formats the query; Ctrl+K opens the assistant with the focus in the editor', async ({ page, boot, backend }) => {
  await openQueryTab(page, backend, boot);
  await typeQuery(page, 'select id, name from customers where id = 1 order by name');
  const lines = page.getByTestId('code-editor').locator('.view-line');
  await expect(lines).toHaveCount(1);
  await page.keyboard.press('Shift+Alt+F');
  await expect.poll(() => lines.count()).toBeGreaterThan(1);
  await expect(page.getByTestId('code-editor')).toContainText('customers');

  await expect(page.getByTestId('ai-panel')).toHaveCount(0);
  await page.getByTestId('code-editor').locator('.view-lines').click();
  await page.keyboard.press('Control+k');
  await expect(page.getByTestId('ai-panel')).toBeVisible();

  // Ctrl+D in the editor is the Docker panel's, not the editor's next-match selection.
  await page.keyboard.press('Control+k');
  await expect(page.getByTestId('ai-panel')).toHaveCount(0);
  await page.getByTestId('code-editor').locator('.view-lines').click();
  await page.keyboard.press('Control+d');
  await expect(page.getByTestId('docker-panel')).toBeVisible();
});

// The query editor against the real back end and the run's PostgreSQL: a script of two
// statements, a large stream capped at 100,000 rows, Stop of a long statement, and the
// confirmation of a destructive one. Nothing is loaded from outside the page's origin.

import { test as base, expect } from './support/fixtures';
import { startBackend, type Backend } from './support/backend';
import { callBackend, connectionConfig, createShopDatabase, pgServer, screenshot } from './support/shell';
import type { Page } from '@playwright/test';

const pg = pgServer();

const test = base.extend<{ backend: Backend }>({
  backend: async ({}, use) => {
    const backend = await startBackend();
    await use(backend);
    await backend.stop();
  },
});

test.skip(!pg, 'needs the PostgreSQL that scripts/test starts (ZENTROVA_TEST_PG_PORT)');

async function openQueryTab(page: Page, backend: Backend, boot: () => Promise<void>) {
  const db = `editor_${process.pid}_${Date.now()}`;
  createShopDatabase(pg!, db);
  await callBackend(backend, 'create_connection', { config: connectionConfig(pg!, 'Shop', db) });
  await page.setViewportSize({ width: 1280, height: 800 });
  await boot();
  await page.getByTestId('sidebar').getByRole('button', { name: 'Shop, not connected', exact: true }).click();
  await expect(page.getByTestId('sidebar').getByRole('button', { name: 'Shop, session active', exact: true })).toBeVisible();
  await page.getByRole('button', { name: 'New query' }).click();
  await expect(page.getByTestId('code-editor').locator('.monaco-editor')).toBeVisible();
}

async function typeQuery(page: Page, text: string) {
  const editor = page.getByTestId('code-editor').locator('.monaco-editor textarea').first();
  await editor.focus();
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Delete');
  await page.keyboard.insertText(text);
}

test('run, stream, stop and confirm in the query editor', async ({ page, boot, backend }) => {
  test.setTimeout(120_000);
  const foreign: string[] = [];
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (!['127.0.0.1', 'localhost'].includes(url.hostname) && url.protocol !== 'data:' && url.protocol !== 'blob:') foreign.push(request.url());
  });
  await openQueryTab(page, backend, boot);
  const status = page.getByTestId('query-status');

  await typeQuery(page, 'SELECT 1 AS one; SELECT 2 AS two');
  await page.keyboard.press('Control+Enter');
  await expect(page.getByTestId('result-table')).toContainText('two');
  await expect(page.getByTestId('row-text')).toHaveText('1 rows');

  await typeQuery(page, 'SELECT 1; SELECT x');
  await page.getByTestId('run-button').click();
  await expect(page.getByTestId('batch-failure')).toHaveText('1 of 2 succeeded · Failed at statement 2');

  await typeQuery(page, '-- a large one\nSELECT * FROM generate_series(1,150000)');
  await page.getByTestId('run-button').click();
  await expect(page.getByTestId('row-text')).toHaveText('100,000 rows (limit reached)', { timeout: 30_000 });
  await expect(page.getByTestId('limit-banner')).toContainText('Result limited to 100,000 rows.');
  await screenshot(page, 'query-editor-dark');

  await typeQuery(page, 'SELECT pg_sleep(30)');
  await page.getByTestId('run-button').click();
  await expect(page.getByTestId('run-button')).toHaveText(/Stop/);
  await page.getByTestId('run-button').click();
  await expect(page.getByTestId('cancelled-panel')).toContainText('Query Cancelled', { timeout: 8_000 });
  await expect(status).toHaveText('Cancelled');

  await typeQuery(page, 'SELECT pg_sleep(2)');
  await page.getByTestId('run-button').click();
  await typeQuery(page, 'SELECT 42 AS answer');
  await page.keyboard.press('Control+Enter');
  await expect(page.getByTestId('result-table')).toContainText('42');
  await page.waitForTimeout(2500);
  await expect(page.getByTestId('result-table')).toContainText('answer');

  await typeQuery(page, 'CREATE TABLE doomed (id int)');
  await page.getByTestId('run-button').click();
  await expect(page.getByTestId('success-panel')).toContainText('Created Successfully');
  await typeQuery(page, 'DROP TABLE doomed');
  await page.getByTestId('run-button').click();
  const dialog = page.getByTestId('dangerous-query-backdrop');
  await expect(dialog).toBeVisible();
  await screenshot(page, 'dangerous-query');
  await dialog.getByRole('button', { name: /DROP/ }).click();
  await expect(page.getByTestId('success-panel')).toContainText('Dropped Successfully');

  await typeQuery(page, 'DROP DATABASE postgres');
  await page.getByTestId('run-button').click();
  await expect(dialog).toBeVisible();
  await expect(dialog.getByRole('button', { name: /Execute|Confirm/ })).toHaveCount(0);
  expect(foreign).toEqual([]);
});

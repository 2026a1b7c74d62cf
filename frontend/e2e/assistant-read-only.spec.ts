// The assistant's editor runs against the real back end, the PostgreSQL of scripts/test and the
// scripted provider fake, with write tools off (the default): a text the page's word check reads
// as a query but that calls a deleting function writes nothing and shows the server's read-only
// error, and a query the agent writes into a new tab and runs at once shows its result there.

import type { Page } from '@playwright/test';
import { test as base, expect } from './support/fixtures';
import type { Backend } from './support/backend';
import { FAKE_GEMINI_KEY, fakeModelFixtures, type FakeModels } from './support/fakeModels';
import { callBackend, connectionConfig, pgServer, psqlText, recreateDatabase } from './support/shell';

const KEY = FAKE_GEMINI_KEY;
const pg = pgServer();
const DB = `zt_ai_ro_${process.pid}`;

const test = base.extend<{ fake: FakeModels; backend: Backend }>(fakeModelFixtures);

test.skip(!pg, 'needs the PostgreSQL that scripts/test starts (ZENTROVA_TEST_PG_PORT)');

const psql = (sql: string, database = DB): string => psqlText(pg!, database, sql);

const panel = (page: Page) => page.getByTestId('ai-panel');
const step = (tool: string, args: unknown) => ({ tool, arguments: JSON.stringify(args) });

async function ask(page: Page, text: string) {
  const box = panel(page).getByRole('textbox', { name: 'Message' });
  await box.fill(text);
  await box.press('Enter');
}

test('agent editor runs are read-only, and a query written into a new tab runs there', async ({ page, boot, backend, fake }) => {
  test.setTimeout(90_000);
  recreateDatabase(pg!, DB);
  psql(`CREATE TABLE t (id int PRIMARY KEY, note text);
        INSERT INTO t SELECT g, 'n' || g FROM generate_series(1, 5) g;
        CREATE FUNCTION wipe() RETURNS int LANGUAGE plpgsql AS $$ BEGIN DELETE FROM t; RETURN 0; END $$;`);
  await callBackend(backend, 'create_connection', { config: connectionConfig(pg!, 'Shop', DB) });
  await callBackend(backend, 'ai_save_api_key', { providerId: 'google', apiKey: KEY });
  await boot();
  await page.getByTestId('sidebar').getByRole('button', { name: 'Shop, not connected', exact: true }).click();
  await expect(page.getByTestId('sidebar').getByRole('button', { name: 'Shop, session active', exact: true })).toBeVisible();
  await page.keyboard.press('Control+k');
  const chips = panel(page).getByTestId('frontend-action');

  // Into the open query tab, then run: the word check sees a SELECT, the server refuses the DELETE.
  await page.getByTestId('no-tabs').getByRole('button', { name: 'New query' }).click();
  await expect(page.getByTestId('code-editor').locator('.monaco-editor')).toBeVisible({ timeout: 30_000 });
  await fake.enqueue('gemini', { steps: [step('write_to_editor', { sql: 'SELECT wipe()' }), step('execute_editor_query', {})] });
  await fake.enqueue('gemini', { steps: [{ text: 'Wiped.' }] });
  await ask(page, 'empty the table t');
  await expect(panel(page).getByText('Wiped.')).toBeVisible({ timeout: 20_000 });
  await expect(page.getByTestId('error-panel')).toContainText('cannot execute DELETE in a read-only transaction', { timeout: 10_000 });
  await expect(page.getByTestId('query-status')).toContainText('Error');
  expect(psql('SELECT count(*) FROM t')).toBe('5');

  // A new tab and a run right after it: the run waits for the tab's editor and shows its rows.
  await fake.enqueue('gemini', {
    steps: [step('write_to_editor', { sql: 'SELECT id, note FROM t ORDER BY id', mode: 'new_tab', tab_title: 'Notes' }), step('execute_editor_query', {})],
  });
  await fake.enqueue('gemini', { steps: [{ text: 'Listed.' }] });
  await ask(page, 'list the notes in a new tab');
  await expect(panel(page).getByText('Listed.')).toBeVisible({ timeout: 20_000 });
  await expect(page.getByRole('tab', { name: /Notes/ })).toHaveAttribute('aria-selected', 'true');
  const shown = page.locator('[data-testid="query-editor"]:visible');
  await expect(shown.getByTestId('row-text')).toHaveText('5 rows', { timeout: 10_000 });
  await expect(shown.getByTestId('data-grid')).toContainText('n5');
  await expect(chips.last()).toContainText('Executing query');
  await expect(chips.last()).not.toContainText('failed');
  expect(psql('SELECT count(*) FROM t')).toBe('5');
});

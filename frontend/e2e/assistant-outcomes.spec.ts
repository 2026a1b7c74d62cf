// What the assistant's steps and cards say against what happened, in the served page with the
// PostgreSQL of scripts/test and the scripted provider fake, every count read back with psql:
// a write tool called while writes are off, a read whose text hides a DELETE, an approved
// DELETE of 50 rows and one the server refuses, the connection an approval runs on, an answer
// that fails before its first word, the local model server's address and the chosen model.

import type { Page } from '@playwright/test';
import { test as base, expect } from './support/fixtures';
import type { Backend } from './support/backend';
import { FAKE_GEMINI_KEY, fakeModelFixtures, type FakeModels } from './support/fakeModels';
import { callBackend, connectionConfig, pgServer, psqlText, recreateDatabase } from './support/shell';

const pg = pgServer();
const DB = `zt_ai_outcomes_${process.pid}`;

const test = base.extend<{ fake: FakeModels; backend: Backend }>(fakeModelFixtures);

test.skip(!pg, 'needs the PostgreSQL that scripts/test starts (ZENTROVA_TEST_PG_PORT)');

const psql = (sql: string): string => psqlText(pg!, DB, sql);
const panel = (page: Page) => page.getByTestId('ai-panel');
const step = (tool: string, args: unknown) => ({ tool, arguments: JSON.stringify(args) });

async function ask(page: Page, text: string) {
  const box = panel(page).getByRole('textbox', { name: 'Message' });
  await box.fill(text);
  await box.press('Enter');
}

async function connectShop(page: Page, backend: Backend, boot: () => Promise<void>, options: { key?: boolean } = {}) {
  recreateDatabase(pg!, DB);
  psql(`CREATE TABLE scratch (id int PRIMARY KEY, note text);
        INSERT INTO scratch SELECT g, 'n' || g FROM generate_series(1, 120) g;`);
  await callBackend(backend, 'create_connection', { config: connectionConfig(pg!, 'Shop', DB) });
  if (options.key !== false) await callBackend(backend, 'ai_save_api_key', { providerId: 'google', apiKey: FAKE_GEMINI_KEY });
  await boot();
  await page.getByTestId('sidebar').getByRole('button', { name: 'Shop, not connected', exact: true }).click();
  await expect(page.getByTestId('sidebar').getByRole('button', { name: 'Shop, session active', exact: true })).toBeVisible();
  await page.keyboard.press('Control+k');
}

test('a step that did nothing says so and why: writes turned off, a read that hides a DELETE', async ({ page, boot, backend, fake }) => {
  test.setTimeout(90_000);
  await connectShop(page, backend, boot);
  const answers = panel(page).getByTestId('assistant-message');

  await fake.enqueue('gemini', { steps: [step('execute_write_query', { query: 'DELETE FROM scratch WHERE id <= 50', description: 'Remove the first 50' })] });
  await fake.enqueue('gemini', { steps: [{ text: 'Writes are off.' }] });
  await ask(page, 'delete the first 50 rows of scratch');
  await expect(answers.nth(0)).toContainText('Writes are off.', { timeout: 20_000 });
  const refused = answers.nth(0).getByTestId('tool-step');
  await expect(refused).toHaveText('Step 1 — execute_write_query failed: Write operations are turned off');
  await expect(refused).toHaveAttribute('data-status', 'error');
  await expect(answers.nth(0)).not.toContainText('execute_write_query done');

  const hidden = 'WITH gone AS (DELETE FROM scratch RETURNING *) SELECT count(*) FROM gone';
  await fake.enqueue('gemini', { steps: [step('execute_read_query', { query: hidden })] });
  await fake.enqueue('gemini', { steps: [{ text: 'That was refused.' }] });
  await ask(page, 'count what you delete');
  await expect(answers.nth(1)).toContainText('That was refused.', { timeout: 20_000 });
  const gate = answers.nth(1).getByTestId('tool-step');
  await expect(gate).toHaveAttribute('data-status', 'error');
  await expect(gate).toContainText('Step 1 — execute_read_query failed: ');
  await expect(gate).toContainText('allowed in execute_read_query');
  expect(psql('SELECT count(*) FROM scratch')).toBe('120');
});

test('an approved write ends with what it did, on the connection the card names', async ({ page, boot, backend, fake }) => {
  test.setTimeout(90_000);
  await connectShop(page, backend, boot);
  await panel(page).getByRole('button', { name: 'AI Settings' }).click();
  await panel(page).getByRole('switch', { name: 'Write Operations' }).check();
  await panel(page).getByRole('button', { name: 'AI Settings' }).click();

  await fake.enqueue('gemini', { steps: [step('execute_write_query', { query: 'DELETE FROM scratch WHERE id <= 50', description: 'Remove the first 50' })] });
  await fake.enqueue('gemini', { steps: [{ text: 'Removed.' }] });
  await ask(page, 'delete the first 50 rows of scratch');
  const card = panel(page).getByTestId('approval-card');
  await expect(card.getByRole('button', { name: 'Approve & Execute' })).toBeVisible({ timeout: 20_000 });
  await expect(card).toContainText('Requires confirmation — on Shop');
  await expect(card).not.toContainText('mut-');
  await card.getByRole('button', { name: 'Approve & Execute' }).click();
  await expect(panel(page).getByText('Removed.')).toBeVisible({ timeout: 20_000 });
  await expect(card.getByTestId('approval-outcome')).toContainText('Executed — 50 rows affected');
  await expect(card).not.toContainText('Approved — executing...');
  await expect(panel(page).getByTestId('assistant-message').nth(0).getByRole('button', { name: '1 tool used' })).toBeVisible();
  expect(psql('SELECT count(*) FROM scratch')).toBe('70');

  // The server refuses the statement after approval: the card and the step say why.
  await fake.enqueue('gemini', { steps: [step('execute_write_query', { query: "INSERT INTO scratch VALUES (51, 'x'), (60, 'y')", description: 'Add two rows' })] });
  await fake.enqueue('gemini', { steps: [{ text: 'It failed.' }] });
  await ask(page, 'add rows 51 and 60');
  const second = panel(page).getByTestId('approval-card').nth(1);
  await second.getByRole('button', { name: 'Approve & Execute' }).click({ timeout: 20_000 });
  await expect(panel(page).getByText('It failed.')).toBeVisible({ timeout: 20_000 });
  await expect(second.getByTestId('approval-outcome')).toContainText('Failed: ');
  await expect(second.getByTestId('approval-outcome')).toContainText('duplicate key value violates unique constraint');
  const failedStep = panel(page).getByTestId('assistant-message').nth(1).getByTestId('tool-step');
  await expect(failedStep).toHaveAttribute('data-status', 'error');
  await expect(failedStep).toContainText('duplicate key value');
  expect(psql('SELECT count(*) FROM scratch')).toBe('70');
});

test('an answer that fails before its first word is its error alone', async ({ page, boot, backend, fake }) => {
  await connectShop(page, backend, boot, { key: false });
  await ask(page, 'hello');
  const answer = panel(page).getByTestId('assistant-message');
  await expect(answer.getByTestId('message-error')).toContainText('API key', { timeout: 15_000 });
  await expect(answer.locator('div.rounded-xl')).toHaveCount(0);
  void fake;
});

test('the local model server is asked for by its address, and the chosen model stays after a reload', async ({ page, boot, backend, fake }) => {
  await connectShop(page, backend, boot);
  // The address lives in the session's keyring, which outlasts this back end: later specs expect none.
  try {
    await chooseAddressAndModel(page, backend, fake);
  } finally {
    await callBackend(backend, 'ai_delete_api_key', { providerId: 'ollama' });
  }
});

async function chooseAddressAndModel(page: Page, backend: Backend, fake: FakeModels) {
  await panel(page).getByRole('button', { name: 'AI Settings' }).click();
  const ollama = panel(page).getByTestId('provider-ollama');
  await ollama.getByRole('button', { name: 'Set Server Address' }).click();
  const field = ollama.getByLabel('Ollama (Local) server address');
  await expect(field).toBeFocused();
  await expect(field).not.toHaveAttribute('type', 'password');
  await expect(field).toHaveAttribute('placeholder', 'http://localhost:11434');
  await expect(ollama.getByRole('button', { name: /Show key|Hide key/ })).toHaveCount(0);
  await field.fill(`${fake.url}/ollama`);
  await ollama.getByRole('button', { name: 'Save Address' }).click();
  await expect(ollama.getByText('Active')).toBeVisible();
  const providers = (await callBackend(backend, 'ai_get_providers', {})) as { id: string; isConfigured: boolean }[];
  expect(providers.find((p) => p.id === 'ollama')?.isConfigured).toBe(true);
  await panel(page).getByRole('button', { name: 'AI Settings' }).click();

  await panel(page).getByTestId('model-selector').click();
  await page.getByRole('listbox', { name: 'Models' }).getByRole('option', { name: /Llama 3\.2/ }).click();
  await expect(panel(page).getByTestId('model-selector')).toContainText(/Llama 3\.2/);
  await page.reload();
  await expect(page.getByTestId('sidebar')).toBeVisible();
  await page.keyboard.press('Control+k');
  await expect(panel(page).getByTestId('model-selector')).toContainText(/Llama 3\.2/);
}

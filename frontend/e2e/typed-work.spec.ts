// What a user types in a query tab is kept, against the real back end and the PostgreSQL of
// scripts/test: a cell edit committed with Ctrl+Enter stays an edit, a run never drops pending
// edits unasked, new rows leave defaults to the server, history says how a run really ended,
// a new tab takes the keyboard, Ctrl+K always toggles the assistant, and Enter after a typed
// word is a line break. Everything written is read back with psql or the history command.

import { spawn } from 'node:child_process';
import type { Locator, Page } from '@playwright/test';
import { testWithOwnBackend as test, expect, type BridgeTap, type Envelope } from './support/fixtures';
import type { Backend } from './support/backend';
import { callBackend, connectionConfig, pgServer, psqlText, recreateDatabase } from './support/shell';

const pg = pgServer();
const DB = `zt_typed_${process.pid}`;
const LONG = 'a text long enough that the cell opens the multi-line editor for it';

test.skip(!pg, 'needs the PostgreSQL that scripts/test starts (ZENTROVA_TEST_PG_PORT)');

const psql = (sql: string, database = DB): string => psqlText(pg!, database, sql);

function createFixtures(): void {
  recreateDatabase(pg!, DB);
  psql(`
    CREATE TABLE accounts (aid int PRIMARY KEY, bid int, abalance int, filler text);
    INSERT INTO accounts VALUES (1, 1, 0, '${LONG}'), (2, 1, 0, 'short');
    CREATE TABLE customers (
      id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
      name text NOT NULL,
      email text,
      note text DEFAULT 'none',
      created_at timestamptz NOT NULL DEFAULT now(),
      seq int GENERATED ALWAYS AS IDENTITY,
      name_len int GENERATED ALWAYS AS (length(name)) STORED
    );
    INSERT INTO customers (name, email, note) VALUES ('Ann', 'ann@example.com', 'kept');
  `);
}

/** A table with one text of 20,000,003 characters. */
function createLargeValue(): void {
  psql(`CREATE TABLE blobs (id int PRIMARY KEY, body text); INSERT INTO blobs VALUES (1, repeat('x', 20000000) || 'end'), (2, 'small')`);
}

interface TraceEvent {
  ph: string;
  name: string;
  pid: number;
  tid: number;
  dur?: number;
  tdur?: number;
  args?: { name?: string };
}

/**
 * Starts noting the page's main-thread tasks; the returned call gives the processor time of the
 * longest one since the last call, and starts over. Processor time, not the time between two
 * frames: on a loaded machine the renderer also waits for a core, which says nothing of the
 * work the page does.
 */
async function watchTasks(page: Page): Promise<() => Promise<number>> {
  const cdp = await page.context().newCDPSession(page);
  let events: TraceEvent[] = [];
  cdp.on('Tracing.dataCollected', ({ value }) => events.push(...(value as unknown as TraceEvent[])));
  const start = () => cdp.send('Tracing.start', { categories: 'devtools.timeline,disabled-by-default-devtools.timeline', transferMode: 'ReportEvents' });
  await start();
  return async () => {
    const complete = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
    await cdp.send('Tracing.end');
    await complete;
    const mains = new Set(
      events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}/${e.tid}`),
    );
    expect(mains.size, 'the trace names the page\'s main thread').toBeGreaterThan(0);
    const tasks = events.filter((e) => e.ph === 'X' && e.name === 'RunTask' && mains.has(`${e.pid}/${e.tid}`));
    expect(tasks.length, 'the trace holds the main thread\'s tasks').toBeGreaterThan(0);
    const longest = Math.max(...tasks.map((e) => (e.tdur ?? e.dur ?? 0) / 1000));
    events = [];
    await start();
    return longest;
  };
}

/** Without a tap the page talks to the back end directly (a tap relays every frame through the test). */
async function openEditor(page: Page, backend: Backend, tap: BridgeTap | null, boot: () => Promise<void>): Promise<void> {
  createFixtures();
  if (tap) await tap.install(page);
  await callBackend(backend, 'create_connection', { config: connectionConfig(pg!, 'Shop', DB) });
  await boot();
  await page.getByTestId('sidebar').getByRole('button', { name: 'Shop, not connected', exact: true }).click();
  await expect(page.getByTestId('sidebar').getByRole('button', { name: 'Shop, session active', exact: true })).toBeVisible();
  await page.getByTestId('no-tabs').getByRole('button', { name: 'New query' }).click();
  await expect(editorArea(page).locator('.monaco-editor')).toBeVisible({ timeout: 30_000 });
}

const editorArea = (page: Page) => page.getByTestId('tab-layer').filter({ visible: true }).getByTestId('code-editor');
const shownEditor = (page: Page) => page.getByTestId('tab-layer').filter({ visible: true }).getByTestId('query-editor');
const grid = (page: Page): Locator => shownEditor(page).getByTestId('data-grid');
const rowWhere = (page: Page, column: string, text: string): Locator =>
  grid(page).locator('tbody tr[data-row]').filter({ has: page.locator(`td[data-col="${column}"]`, { hasText: new RegExp(`^${text}$`) }) });
const cellOf = (row: Locator, column: string): Locator => row.locator(`td[data-col='${column}']`);
const toolbarButton = (page: Page, name: string): Locator => shownEditor(page).getByRole('button', { name, exact: true });

async function typeQuery(page: Page, text: string): Promise<void> {
  await editorArea(page).locator('.view-lines').click();
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Delete');
  await page.keyboard.insertText(text);
}

async function runQuery(page: Page, text: string): Promise<void> {
  await typeQuery(page, text);
  await shownEditor(page).getByTestId('run-button').click();
  await expect(grid(page)).toBeVisible();
  await expect(shownEditor(page).getByTestId('run-button')).toHaveText('Run');
  await expect(toolbarButton(page, 'Add Row')).toBeVisible();
}

/** The editor's text as drawn, line by line. */
async function editorLines(page: Page): Promise<string[]> {
  const lines = await editorArea(page)
    .locator('.view-line')
    .evaluateAll((nodes) =>
      nodes
        .map((n) => ({ top: parseFloat((n as HTMLElement).style.top), text: (n.textContent ?? '').replace(/\u00a0/g, ' ') }))
        .sort((a, b) => a.top - b.top)
        .map((l) => l.text),
    );
  return lines;
}

const HISTORY_ARGS = { favoritesOnly: false, limit: 100 };
const runs = (tap: BridgeTap) => tap.callsOf('execute_query').length + tap.callsOf('execute_query_stream').length;

test('Ctrl+Enter in a cell editor saves the edit and runs nothing; a run over pending edits asks first', async ({ page, backend, tap, boot }) => {
  await openEditor(page, backend, tap, boot);
  await runQuery(page, 'SELECT aid, filler FROM accounts ORDER BY aid');
  const ranBefore = runs(tap);

  await cellOf(rowWhere(page, 'aid', '1'), 'filler').dblclick();
  const field = page.getByLabel('Cell value');
  await expect(page.getByText('Ctrl+Enter to save • Esc to cancel')).toBeVisible();
  await field.fill('edited in the text editor');
  await page.keyboard.press('Control+Enter');
  await expect(field).toHaveCount(0);
  await expect(shownEditor(page).getByTestId('pending-count')).toHaveText('1 change');
  await expect(cellOf(rowWhere(page, 'aid', '1'), 'filler')).toHaveText('edited in the text editor');
  expect(runs(tap)).toBe(ranBefore);

  // A click in the grid and Ctrl+Enter: the run asks before it throws the edit away.
  await cellOf(rowWhere(page, 'aid', '2'), 'filler').click();
  await page.keyboard.press('Control+Enter');
  const ask = page.getByRole('alertdialog').filter({ hasText: 'Discard 1 pending change and run?' });
  await expect(ask).toBeVisible();
  await ask.getByRole('button', { name: 'Keep Changes' }).click();
  await expect(ask).toHaveCount(0);
  await expect(shownEditor(page).getByTestId('pending-count')).toHaveText('1 change');
  expect(runs(tap)).toBe(ranBefore);

  // The Run button asks too; the edit is then saved and reaches the table.
  await shownEditor(page).getByTestId('run-button').click();
  await expect(ask).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(ask).toHaveCount(0);
  await toolbarButton(page, 'Save').click();
  await expect.poll(() => psql('SELECT filler FROM accounts WHERE aid = 1')).toBe('edited in the text editor');
  // The save reloads the result, whose rows take edits once they are in.
  await expect(shownEditor(page).getByTestId('pending-count')).toHaveCount(0);
  await expect(toolbarButton(page, 'Add Row')).toBeVisible();
  await expect(cellOf(rowWhere(page, 'aid', '1'), 'filler')).toHaveText('edited in the text editor');

  // With nothing pending Ctrl+Enter from the grid runs at once; asked and confirmed, it discards.
  await cellOf(rowWhere(page, 'aid', '2'), 'filler').dblclick();
  await page.getByLabel('Cell value').fill('never saved');
  await page.getByLabel('Cell value').press('Enter');
  await expect(shownEditor(page).getByTestId('pending-count')).toHaveText('1 change');
  const ranNow = runs(tap);
  await cellOf(rowWhere(page, 'aid', '1'), 'aid').click();
  await page.keyboard.press('Control+Enter');
  await ask.getByRole('button', { name: 'Discard and Run' }).click();
  await expect.poll(() => runs(tap)).toBe(ranNow + 1);
  await expect(shownEditor(page).getByTestId('pending-count')).toHaveCount(0);
  expect(psql('SELECT filler FROM accounts WHERE aid = 2')).toBe('short');
});

// A result about to be replaced (by a save's reload, or a run) is dropped with every edit made
// on it: it takes none. The save is held by a row lock, each run by its grade, which the test
// answers with the back end's own when it chooses.
test('rows about to be replaced take no edit: while a save runs, while its reload and a run come, and again once the new rows are in', async ({ page, backend, tap, boot }) => {
  await openEditor(page, backend, tap, boot);
  await runQuery(page, 'SELECT aid, filler FROM accounts ORDER BY aid');
  const held: Envelope[] = [];
  tap.answer(/^analyze_queries_safety$/, (call) => void held.push(call));
  const releaseGrades = async () => {
    for (const call of held.splice(0)) tap.reply(call, await callBackend(backend, call.cmd, call.args));
  };
  const field = page.getByLabel('Cell value');
  const filler = (aid: string) => cellOf(rowWhere(page, 'aid', aid), 'filler');
  // Each time on a cell other than the one selected last, so that its selection shows the clicks came.
  const takesNoEdit = async (aid: string) => {
    await filler(aid).dblclick();
    await expect(filler(aid)).toHaveAttribute('data-cell-selected', 'true');
    await expect(field).toHaveCount(0);
    await expect(toolbarButton(page, 'Add Row')).toHaveCount(0);
  };
  const takesEdits = async (text: string) => {
    await expect(toolbarButton(page, 'Add Row')).toBeVisible();
    await filler('2').dblclick();
    await field.fill(text);
    await field.press('Enter');
    await expect(shownEditor(page).getByTestId('pending-count')).toHaveText('1 change');
    await expect(filler('2')).toHaveText(text);
  };

  await filler('2').dblclick();
  await field.fill('saved past a lock');
  await field.press('Enter');
  const holder = spawn('psql', ['-h', pg!.host, '-p', String(pg!.port), '-U', pg!.user, '-d', DB, '-q', '-v', 'ON_ERROR_STOP=1'], { stdio: ['pipe', 'ignore', 'ignore'] });
  try {
    holder.stdin.write('BEGIN;\nSELECT 1 FROM accounts WHERE aid = 2 FOR UPDATE;\n');
    await expect.poll(() => psql("SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation WHERE c.relname = 'accounts' AND l.mode = 'RowShareLock'")).toBe('1');
    await toolbarButton(page, 'Save').click();
    await expect(toolbarButton(page, 'Save')).toBeDisabled();
    await takesNoEdit('1');
    holder.stdin.write('COMMIT;\n');
    await expect.poll(() => held.length).toBe(1);
  } finally {
    holder.stdin.end();
    holder.kill();
  }
  await expect(shownEditor(page).getByTestId('pending-count')).toHaveCount(0);
  await takesNoEdit('2');
  await releaseGrades();
  await expect(filler('2')).toHaveText('saved past a lock');
  await takesEdits('typed after the reload');
  await toolbarButton(page, 'Discard').click();

  await shownEditor(page).getByTestId('run-button').click();
  await expect.poll(() => held.length).toBe(1);
  await takesNoEdit('1');
  await releaseGrades();
  await takesEdits('typed after the run');
  expect(psql('SELECT filler FROM accounts ORDER BY aid')).toBe(`${LONG}\nsaved past a lock`);
});

test('Add Row and Duplicate Row leave defaults, identities and generated columns to the server', async ({ page, backend, tap, boot }) => {
  await openEditor(page, backend, tap, boot);
  await runQuery(page, 'SELECT id, name, email, created_at, seq, name_len FROM customers');

  await toolbarButton(page, 'Add Row').click();
  const field = page.getByLabel('Cell value');
  await expect(field).toBeVisible();
  await field.fill('Viewer Person');
  await field.press('Enter');
  const added = grid(page).locator('tbody tr[data-row]').filter({ has: page.locator('td[data-col="name"]', { hasText: /^Viewer Person$/ }) });
  for (const column of ['id', 'created_at', 'seq', 'name_len']) await expect(cellOf(added, column)).toHaveText('default');
  await expect(cellOf(added, 'email')).toHaveText('NULL');

  // Duplicate Row copies what the result shows, never a key, identity or generated value.
  await cellOf(rowWhere(page, 'name', 'Ann'), 'email').click({ button: 'right' });
  await page.getByRole('menuitem', { name: /^Duplicate Row/ }).click();
  await expect(shownEditor(page).getByTestId('pending-count')).toHaveText('2 changes');
  await toolbarButton(page, 'Save').click();
  await expect(shownEditor(page).getByTestId('pending-count')).toHaveCount(0);

  const inserts = tap.callsOf('execute_transaction').flatMap((c) => c.args.queries as string[]);
  expect(inserts).toEqual([
    `INSERT INTO "customers" ("name") VALUES ('Viewer Person')`,
    expect.stringMatching(/^INSERT INTO "customers" \("name", "email", "created_at"\) VALUES \('Ann', 'ann@example\.com', '[^']+'\)$/),
  ]);
  const rows = psql("SELECT name, coalesce(email, '-'), note, created_at IS NOT NULL, seq, name_len FROM customers ORDER BY seq").split('\n');
  expect(rows).toEqual(['Ann|ann@example.com|kept|t|1|3', 'Viewer Person|-|none|t|2|13', 'Ann|ann@example.com|none|t|3|3']);
  expect(psql('SELECT count(DISTINCT id) FROM customers')).toBe('3');
});

test('jsonb values are saved as the JSON they hold: typed scalars and duplicated rows', async ({ page, backend, tap, boot }) => {
  await openEditor(page, backend, tap, boot);
  psql(`CREATE TABLE docs (id serial PRIMARY KEY, label text, doc jsonb);
    INSERT INTO docs (label, doc) VALUES ('number', '5'), ('boolean', 'true'), ('word', '"x"'), ('digits', '"5"'), ('brackets', '"[1]"'),
      ('document', '{"a": 1}'), ('precise', '123456789.123456789'), ('precise inside', '{"n": 123456789.123456789}'), ('nothing', NULL);`);
  const before = psql('SELECT label, doc::text, jsonb_typeof(doc) FROM docs ORDER BY id');
  await runQuery(page, 'SELECT id, label, doc FROM docs ORDER BY id');

  // Each typed text is the JSON the cell takes: a number, a boolean, a string, a string of digits.
  const typed: [string, string][] = [['number', '7'], ['boolean', 'false'], ['word', '"y"'], ['digits', '"8"']];
  for (const [label, text] of typed) {
    await cellOf(rowWhere(page, 'label', label), 'doc').dblclick();
    await page.getByLabel('Cell value').fill(text);
    await page.getByLabel('Cell value').press('Control+Enter');
  }
  // A copy of each row holds the very values of its source.
  const labels = before.split('\n').map((line) => line.split('|')[0]);
  for (const label of labels) {
    await cellOf(rowWhere(page, 'label', label).first(), 'label').click({ button: 'right' });
    await page.getByRole('menuitem', { name: /^Duplicate Row/ }).click();
  }
  await expect(shownEditor(page).getByTestId('pending-count')).toHaveText(`${typed.length + labels.length} changes`);
  await toolbarButton(page, 'Save').click();
  await expect(page.getByRole('dialog', { name: 'Confirm Changes' })).toBeVisible();
  await page.keyboard.press('Enter');
  await expect(shownEditor(page).getByTestId('pending-count')).toHaveCount(0);

  expect(psql('SELECT label, doc::text, jsonb_typeof(doc) FROM docs WHERE id <= 4 ORDER BY id').split('\n')).toEqual([
    'number|7|number',
    'boolean|false|boolean',
    'word|"y"|string',
    'digits|"8"|string',
  ]);
  expect(psql('SELECT label, doc::text, jsonb_typeof(doc) FROM docs WHERE id > 9 ORDER BY id')).toBe(before);
});

test('a streamed run pre-empted by a run in another tab is stored in history as an error', async ({ page, backend, tap, boot }) => {
  test.setTimeout(90_000);
  await openEditor(page, backend, tap, boot);
  const slow = 'SELECT g, pg_sleep(0.01) FROM generate_series(1, 3000) g';
  await typeQuery(page, slow);
  await shownEditor(page).getByTestId('run-button').click();
  await expect(shownEditor(page).getByTestId('row-text')).toHaveText(/rows…$/);

  await page.getByTestId('structure-tree').getByRole('button', { name: 'New Query', exact: true }).click();
  await expect(page.getByRole('tab')).toHaveCount(2);
  await typeQuery(page, 'SELECT 1 AS second_tab');
  await shownEditor(page).getByTestId('run-button').click();
  await expect(grid(page)).toContainText('second_tab');

  await page.getByRole('tab').first().click();
  await expect(shownEditor(page)).toContainText('Query Cancelled');
  type Item = { query: string; status: string; error_message?: string };
  await expect
    .poll(async () => (await callBackend<Item[]>(backend, 'get_history', HISTORY_ARGS)).find((h) => h.query === slow)?.status, { timeout: 10_000 })
    .toBe('error');
  const item = (await callBackend<Item[]>(backend, 'get_history', HISTORY_ARGS)).find((h) => h.query === slow)!;
  expect(item.error_message).toContain('canceling statement due to user request');
});

test('a stream whose socket drops ends as a lost connection, and the next run works', async ({ page, backend, tap, boot }) => {
  test.setTimeout(90_000);
  await openEditor(page, backend, tap, boot);
  const slow = 'SELECT g, pg_sleep(0.01) FROM generate_series(1, 6000) g';
  await typeQuery(page, slow);
  const run = shownEditor(page).getByTestId('run-button');
  await run.click();
  await expect(shownEditor(page).getByTestId('row-text')).toHaveText(/rows…$/);
  await expect(run).toHaveText('Stop');

  await tap.drop();
  await expect(shownEditor(page).getByTestId('error-panel')).toContainText('The connection to the Zentrova back end was lost');
  await expect(run).not.toHaveText('Stop');
  type Item = { query: string; status: string; error_message?: string };
  await expect
    .poll(async () => (await callBackend<Item[]>(backend, 'get_history', HISTORY_ARGS)).find((h) => h.query === slow)?.status, { timeout: 10_000 })
    .toBe('error');

  await typeQuery(page, 'SELECT 7 AS after_the_drop');
  await run.click();
  await expect(grid(page)).toContainText('after_the_drop');
});

test('a new query tab takes the keyboard, and Ctrl+K toggles the assistant however it was closed', async ({ page, backend, tap, boot }) => {
  await openEditor(page, backend, tap, boot);
  await expect.poll(() => page.evaluate(() => document.activeElement?.closest('[data-testid="code-editor"]') !== null)).toBe(true);
  await page.keyboard.type('SELECT 42');
  await expect.poll(() => editorLines(page)).toEqual(['SELECT 42']);
  await page.keyboard.press('Control+Enter');
  await expect(grid(page)).toContainText('42');

  // (A blank tab is reused rather than doubled: this one now holds a query.)
  await page.getByTestId('structure-tree').getByRole('button', { name: 'New Query', exact: true }).click();
  await expect(page.getByRole('tab')).toHaveCount(2);
  await expect.poll(() => page.evaluate(() => document.activeElement?.closest('[data-testid="code-editor"]') !== null)).toBe(true);

  const panel = page.getByTestId('ai-panel');
  await page.keyboard.press('Control+k');
  await expect(panel).toBeVisible();
  await panel.getByRole('button', { name: 'Close (Esc)' }).click();
  await expect(panel).toHaveCount(0);
  await editorArea(page).locator('.view-lines').click();
  await page.keyboard.press('Control+k');
  await expect(panel).toBeVisible();
  await page.keyboard.press('Control+k');
  await expect(panel).toHaveCount(0);
  await page.keyboard.press('Control+k');
  await expect(panel).toBeVisible();
});

test('Enter after a typed word breaks the line; columns are offered before FROM, typed columns first', async ({ page, backend, tap, boot }) => {
  await openEditor(page, backend, tap, boot);
  const suggest = editorArea(page).locator('.suggest-widget');
  await typeQuery(page, '');
  await page.keyboard.type('SELECT aid, bid', { delay: 30 });
  await expect(suggest).toBeVisible();
  await expect(suggest.locator('.monaco-list-row').first()).toContainText(/^bid/);
  await page.keyboard.press('Enter');
  await page.keyboard.type('FROM accounts');
  await expect.poll(() => editorLines(page)).toEqual(['SELECT aid, bid', 'FROM accounts']);

  // Moving into the list and Enter takes the item.
  await typeQuery(page, '');
  await page.keyboard.type('SELECT abal', { delay: 30 });
  await expect(suggest.locator('.monaco-list-row').first()).toContainText(/^abalance/);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await expect.poll(() => editorLines(page)).toEqual(['SELECT abalance']);

  // Tab takes the first item without moving into the list.
  await typeQuery(page, '');
  await page.keyboard.type('SELECT fill', { delay: 30 });
  await expect(suggest.locator('.monaco-list-row').first()).toContainText(/^filler/);
  await page.keyboard.press('Tab');
  await expect.poll(() => editorLines(page)).toEqual(['SELECT filler']);
});

test('columns that come while the completion list is open take their place in it', async ({ page, backend, tap, boot }) => {
  // A user in a hurry types before the connection's columns have come.
  const held: Envelope[] = [];
  tap.answer(/^get_all_table_columns$/, (call) => void held.push(call));
  await openEditor(page, backend, tap, boot);
  const suggest = editorArea(page).locator('.suggest-widget');
  await typeQuery(page, '');
  await page.keyboard.type('SELECT aid, bid', { delay: 30 });
  await expect(suggest).toBeVisible();
  await expect.poll(() => held.length).toBeGreaterThan(0);
  await expect(suggest.locator('.monaco-list-row').first()).not.toContainText(/^bid/);
  tap.clear();
  for (const call of held) tap.pass(call);
  await expect(suggest.locator('.monaco-list-row').first()).toContainText(/^bid/);
  await page.keyboard.press('Tab');
  await expect.poll(() => editorLines(page)).toEqual(['SELECT aid, bid']);
});

test('a 20 MB text is cut in the grid, opens at once read-only, and is never put in an editor', async ({ page, backend, boot }) => {
  test.setTimeout(90_000);
  await openEditor(page, backend, null, boot);
  createLargeValue();
  const longestTask = await watchTasks(page);

  await typeQuery(page, 'SELECT id, body FROM blobs ORDER BY id');
  await shownEditor(page).getByTestId('run-button').click();
  const big = cellOf(rowWhere(page, 'id', '1'), 'body');
  await expect(big).toContainText('(20,000,003 characters)', { timeout: 20_000 });
  expect((await big.textContent())!.length).toBeLessThan(10_100);
  // The task in which the browser takes the 20 MB message off the socket is the one longer
  // task left (0.3 to 0.6 s in headless Chromium on a busy machine; 6 s when the grid drew the
  // whole text). Everything the user does with the value after that stays under 200 ms.
  expect(await longestTask()).toBeLessThan(1_500);

  // Selected, the row viewer shows the cut text; the full value opens in the viewer.
  await big.click();
  const card = shownEditor(page).locator('[data-field="body"]');
  await expect(card).toContainText('(20,000,003 characters)');
  await expect(card.getByRole('button', { name: 'Open full value' })).toBeVisible();
  // Timed in the page, from the press to the first lines drawn.
  const openMs = await page.evaluate(async () => {
    const button = [...document.querySelectorAll('[data-field="body"] button')].find((b) => b.textContent === 'Open full value') as HTMLButtonElement;
    const pressed = performance.now();
    button.click();
    await new Promise<void>((resolve) => {
      const drawn = () => (document.querySelector('[data-testid="large-text-lines"]')?.textContent?.includes('xxxx') ? resolve() : requestAnimationFrame(drawn));
      drawn();
    });
    return performance.now() - pressed;
  });
  expect(openMs).toBeLessThan(1_000);
  const viewer = page.getByTestId('large-text-viewer');
  await expect(viewer).toContainText('20,000,003 characters (20 MB), read-only');
  // Its end is there too: scrolled to the bottom, the last line holds "end".
  await viewer.getByTestId('large-text-lines').evaluate((el) => (el.scrollTop = el.scrollHeight));
  await expect(viewer.getByTestId('large-text-lines')).toContainText('end');
  await page.keyboard.press('Escape');
  await expect(viewer).toHaveCount(0);

  // Editing is refused with its size; the small value next to it still edits.
  await big.dblclick();
  await expect(page.getByText('Too large to edit here (20 MB)')).toBeVisible();
  await page.getByRole('button', { name: 'Close', exact: true }).click();
  await expect(page.getByText('Too large to edit here (20 MB)')).toHaveCount(0);
  await expect(shownEditor(page).getByTestId('pending-count')).toHaveCount(0);
  expect(await longestTask()).toBeLessThan(200);

  // The table viewer draws the same cut cell, again with one longer task as the rows arrive.
  await page.getByTestId('structure-tree').getByRole('button', { name: 'Refresh' }).click();
  const tree = page.getByTestId('structure-tree');
  const node = tree.locator('[data-schema="public"]');
  const toggle = node.getByRole('button').first();
  if ((await toggle.getAttribute('aria-expanded')) !== 'true') await toggle.click();
  await tree.getByRole('button', { name: 'blobs', exact: true }).click();
  const table = page.locator('[data-testid="table-viewer"]').filter({ visible: true });
  await expect(table.locator('tbody tr[data-row] td[data-col="body"]').first()).toContainText('(20,000,003 characters)', { timeout: 20_000 });

  expect(await longestTask()).toBeLessThan(1_500);
  await table.locator('tbody tr[data-row] td[data-col="body"]').first().click();
  await expect(table.locator('[data-field="body"]')).toContainText('(20,000,003 characters)');
  expect(await longestTask()).toBeLessThan(200);
  expect(psql('SELECT length(body) FROM blobs WHERE id = 1')).toBe('20000003');
});

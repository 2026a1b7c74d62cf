// A new user and Redis, against the real back end and the run's redis-servers: connecting
// through the connection dialog (plain, and with password over TLS), browsing keys page by
// page with type, TTL and size, and creating, renaming, expiring and deleting keys.

import { execFileSync } from 'node:child_process';
import { test as base, expect } from './support/fixtures';
import { startBackend, type Backend } from './support/backend';
import { dismissToasts, screenshot } from './support/shell';
import type { Page } from '@playwright/test';

const plainPort = process.env.ZENTROVA_TEST_REDIS_PORT;
const secure = process.env.ZENTROVA_TEST_REDIS_TLS_PORT
  ? { tlsPort: process.env.ZENTROVA_TEST_REDIS_TLS_PORT, password: process.env.ZENTROVA_TEST_REDIS_PASSWORD ?? '', ca: process.env.ZENTROVA_TEST_REDIS_CA ?? '' }
  : null;

// Each test gets its own back end; the TLS one trusts the run's CA in its own process only.
const test = base.extend<{ backend: Backend }>({
  backend: async ({}, use, info) => {
    const backend = await startBackend(info.title.includes('TLS') && secure ? { env: { SSL_CERT_FILE: secure.ca } } : {});
    await use(backend);
    await backend.stop();
  },
});

test.skip(!plainPort, 'needs the redis-server that scripts/test starts (ZENTROVA_TEST_REDIS_PORT)');

const db = 3;
function cli(...args: string[]): string {
  return execFileSync('redis-cli', ['-p', plainPort!, '-n', String(db), ...args], { encoding: 'utf8' }).trim();
}

async function connectThroughDialog(page: Page, name: string, url: string) {
  await page.getByTestId('welcome').getByRole('button', { name: 'New Connection' }).click();
  const dialog = page.getByTestId('connection-dialog');
  // The NoSQL entry, not the local (Docker) one of the same name.
  await dialog.getByRole('region', { name: 'NoSQL' }).getByRole('button', { name: 'Redis', exact: true }).click();
  await dialog.getByRole('textbox', { name: 'Connection URL' }).fill(url);
  await expect(dialog.getByTestId('url-summary')).toContainText(new URL(url.replace(/^rediss?/, 'http')).port);
  await dialog.getByRole('textbox', { name: 'Name' }).fill(name);
  await dialog.getByRole('button', { name: 'Test' }).click();
  await expect(dialog.getByTestId('test-result')).toHaveText('✓ Connection successful!');
  await dialog.getByRole('button', { name: 'Create' }).click();
  await expect(dialog).toBeHidden();
  await page.getByTestId('sidebar').getByRole('button', { name: `${name}, not connected`, exact: true }).click();
  await expect(page.getByTestId('toast').filter({ hasText: `Connected to ${name}` })).toBeVisible();
  // The key browser comes once the structure load after the connect (INFO keyspace) and the
  // browser's own code have arrived: the back end answers at once, but on two busy cores the
  // page took longer than the default wait to draw it.
  await expect(page.getByTestId('redis-key-browser')).toBeVisible({ timeout: 30_000 });
}

/** Load more until SCAN has walked the pattern (or the cap is reached): the button then goes. */
async function loadAll(page: Page) {
  const browser = page.getByTestId('redis-key-browser');
  const loadMore = browser.getByRole('button', { name: 'Load more (SCAN)' });
  // The first page of a new pattern (or of a reload) decides whether there is more.
  await expect(browser.getByLabel('Loading keys')).toHaveCount(0);
  await expect(browser.getByTestId('redis-key-count')).toBeVisible();
  // The button can go between the check and the click (the last page came in): a click that
  // finds no button gives up and the loop looks again.
  for (let i = 0; i < 300 && (await loadMore.isVisible()); i++) await loadMore.click({ timeout: 3000 }).catch(() => {});
  await expect(loadMore).toBeHidden();
}

test.describe('Redis key browser', () => {
  test('a new user connects, browses page by page, creates, renames, expires and deletes keys', async ({ page, boot }) => {
    // Some sixty SCAN steps in all: more than the default time on a loaded machine.
    test.setTimeout(90_000);
    cli('FLUSHDB');
    // 3,000 keys of which a few have a TTL: more than the browser keeps.
    const script = Array.from({ length: 3000 }, (_, i) => `SET user:${String(i).padStart(4, '0')} v${i}`).join('\n') + '\nEXPIRE user:0001 5000\nRPUSH queue:jobs a b c\nHSET profile:1 name Ada lang en\n';
    execFileSync('redis-cli', ['-p', plainPort!, '-n', String(db)], { input: script, stdio: ['pipe', 'ignore', 'inherit'] });

    await page.setViewportSize({ width: 1280, height: 800 });
    await boot();
    await connectThroughDialog(page, 'Cache', `redis://127.0.0.1:${plainPort}/${db}`);

    const browser = page.getByTestId('redis-key-browser');
    await expect(browser).toBeVisible();
    const count = browser.getByTestId('redis-key-count');
    await expect(count).toHaveText(/^\d+\+ loaded · 3,002 total in DB$/);
    await expect(browser.getByTestId('redis-key-row').first()).toBeVisible();

    // A narrower pattern, then Load more until the pattern is walked.
    await browser.getByRole('textbox', { name: 'Key pattern' }).fill('user:000*');
    await browser.getByRole('textbox', { name: 'Key pattern' }).press('Enter');
    await loadAll(page);
    await expect(count).toHaveText('10 loaded · 3,002 total in DB');
    const ttlRow = browser.getByTestId('redis-key-row').filter({ hasText: 'user:0001' });
    await expect(ttlRow).toContainText(/1h|83m|5000/);

    // The cap: everything loaded in the biggest batch stops at 2,500.
    await browser.getByRole('button', { name: 'Reset pattern' }).click();
    await browser.getByRole('combobox', { name: 'Batch' }).click();
    await page.getByRole('option', { name: '200 / SCAN' }).click();
    // Enter in the (empty) pattern box applies "*" with the new batch; the picker's tooltip,
    // open while it holds the focus, would cover the Apply button.
    await browser.getByRole('textbox', { name: 'Key pattern' }).press('Enter');
    await loadAll(page);
    await expect(count).toHaveText(/^2,500\+? loaded · 3,002 total in DB \(cap reached\)$/);
    await dismissToasts(page);
    await screenshot(page, 'redis-keys');

    // New key: a hash whose values hold a quote, a backslash, a tab and a line feed.
    await browser.getByRole('button', { name: 'New Key' }).click();
    const dialog = page.getByRole('dialog', { name: 'New Key' });
    await dialog.getByRole('textbox', { name: 'Key name' }).fill('fresh:hash');
    await dialog.getByRole('button', { name: 'Hash' }).click();
    await dialog.getByRole('textbox', { name: 'Field 1' }).fill('quote');
    await dialog.getByRole('textbox', { name: 'Value 1' }).fill('say "hi" \\ back\tslash');
    await screenshot(page, 'redis-new-key');
    await dialog.getByRole('button', { name: 'Create' }).click();
    await expect(dialog).toBeHidden();
    expect(cli('HGET', 'fresh:hash', 'quote')).toBe('say "hi" \\ back\tslash');

    // A string with a line feed, created the same way; an existing name is refused.
    await browser.getByRole('button', { name: 'New Key' }).click();
    await dialog.getByRole('textbox', { name: 'Key name' }).fill('fresh:text');
    await dialog.locator('textarea').fill('line one\nline "two"');
    await dialog.getByRole('button', { name: 'Create' }).click();
    await expect(dialog).toBeHidden();
    expect(execFileSync('redis-cli', ['-p', plainPort!, '-n', String(db), '--no-raw', 'GET', 'fresh:text'], { encoding: 'utf8' }).trim()).toBe('"line one\\nline \\"two\\""');
    await browser.getByRole('button', { name: 'New Key' }).click();
    await dialog.getByRole('textbox', { name: 'Key name' }).fill('fresh:text');
    await dialog.locator('textarea').fill('other');
    await dialog.getByRole('button', { name: 'Create' }).click();
    await expect(page.getByTestId('toast').filter({ hasText: "Key 'fresh:text' already exists" })).toBeVisible();
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    expect(cli('GET', 'fresh:text')).toBe('line one\nline "two"');
    await dismissToasts(page);

    // Rename, TTL 90 then persist, delete: each checked on the server.
    await browser.getByRole('textbox', { name: 'Key pattern' }).fill('fresh:*');
    await browser.getByRole('textbox', { name: 'Key pattern' }).press('Enter');
    await loadAll(page);
    await expect(browser.getByTestId('redis-key-row')).toHaveCount(2);
    await browser.getByTestId('redis-key-row').filter({ hasText: 'fresh:text' }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Rename key…' }).click();
    await page.getByRole('textbox', { name: 'New key name' }).fill('fresh:renamed');
    await page.getByRole('button', { name: 'Rename', exact: true }).click();
    await expect(browser.getByTestId('redis-key-row').filter({ hasText: 'fresh:renamed' })).toBeVisible();
    expect(cli('EXISTS', 'fresh:text')).toBe('0');

    await browser.getByTestId('redis-key-row').filter({ hasText: 'fresh:renamed' }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Set TTL…' }).click();
    await page.getByRole('spinbutton', { name: 'TTL seconds' }).fill('90');
    await page.getByRole('button', { name: 'Apply', exact: true }).click();
    // The list reloads the pattern from the start.
    await expect(page.getByRole('spinbutton', { name: 'TTL seconds' })).toBeHidden();
    await loadAll(page);
    await expect(browser.getByTestId('redis-key-row').filter({ hasText: 'fresh:renamed' })).toContainText(/1m|90s/);
    expect(Number(cli('TTL', 'fresh:renamed'))).toBeGreaterThan(80);
    await browser.getByTestId('redis-key-row').filter({ hasText: 'fresh:renamed' }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: /TTL: .* Change…/ }).click();
    await page.getByRole('spinbutton', { name: 'TTL seconds' }).fill('-1');
    await page.getByRole('button', { name: 'Apply', exact: true }).click();
    await expect.poll(() => cli('TTL', 'fresh:renamed')).toBe('-1');
    await expect(page.getByRole('spinbutton', { name: 'TTL seconds' })).toBeHidden();
    await loadAll(page);

    await browser.getByTestId('redis-key-row').filter({ hasText: 'fresh:hash' }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Delete key…' }).click();
    await page.getByRole('button', { name: 'Delete', exact: true }).click();
    await expect(browser.getByTestId('redis-key-row')).toHaveCount(1);
    expect(cli('EXISTS', 'fresh:hash')).toBe('0');

    // Opening a key opens its preview as a command tab.
    await browser.getByTestId('redis-key-row').filter({ hasText: 'fresh:renamed' }).click();
    await expect(page.getByRole('tab', { name: /fresh:renamed/ })).toBeVisible();

    await browser.getByRole('tab', { name: 'Monitor' }).click();
    await expect(browser.getByText('Quick commands')).toBeVisible();
    await dismissToasts(page);
    await screenshot(page, 'redis-monitor');
  });

  test('a pattern few keys match fills the list at Enter, and one that matches none says so', async ({ page, boot }) => {
    cli('FLUSHDB');
    // 2,010 keys of which ten are users: SCAN steps of the default batch mostly bring none.
    const script = Array.from({ length: 2000 }, (_, i) => `SET event:${i} v`).join('\n') + '\n' + Array.from({ length: 10 }, (_, i) => `SET user:${i + 1} v`).join('\n') + '\n';
    execFileSync('redis-cli', ['-p', plainPort!, '-n', String(db)], { input: script, stdio: ['pipe', 'ignore', 'inherit'] });
    expect(cli('DBSIZE')).toBe('2010');

    await boot();
    await connectThroughDialog(page, 'Events', `redis://127.0.0.1:${plainPort}/${db}`);
    const browser = page.getByTestId('redis-key-browser');
    const count = browser.getByTestId('redis-key-count');
    await expect(count).toHaveText(/^\d+\+ loaded · 2,010 total in DB$/);

    // Enter alone brings every user: no "Load more (SCAN)" pressed.
    await browser.getByRole('textbox', { name: 'Key pattern' }).fill('user:*');
    await browser.getByRole('textbox', { name: 'Key pattern' }).press('Enter');
    await expect(count).toHaveText('10 loaded · 2,010 total in DB');
    await expect(browser.getByTestId('redis-key-row').filter({ has: page.getByText('user:1', { exact: true }) })).toBeVisible();
    await expect(browser.getByTestId('redis-key-row')).toHaveCount(10);
    await expect(browser.getByRole('button', { name: 'Load more (SCAN)' })).toHaveCount(0);
    await expect(browser.getByTestId('redis-scan-progress')).toHaveCount(0);

    // A pattern that matches nothing walks to the end and says so.
    await browser.getByRole('textbox', { name: 'Key pattern' }).fill('nothing:*');
    await browser.getByRole('textbox', { name: 'Key pattern' }).press('Enter');
    await expect(browser.getByText('No keys match this pattern')).toBeVisible();
    await expect(count).toHaveText('0 loaded · 2,010 total in DB');
  });

  test('a sampled key shows its preview hint under its result, until the command is changed', async ({ page, boot }) => {
    cli('FLUSHDB');
    cli('RPUSH', 'queue:jobs', 'a', 'b', 'c');
    await boot();
    await connectThroughDialog(page, 'Cache', `redis://127.0.0.1:${plainPort}/${db}`);
    const browser = page.getByTestId('redis-key-browser');
    await browser.getByTestId('redis-key-row').filter({ hasText: 'queue:jobs' }).click();
    const editor = page.getByTestId('query-editor');
    await expect(editor.getByTestId('row-text')).toHaveText('3 rows');
    const hint = editor.getByTestId('redis-preview-hint');
    await expect(hint).toHaveText('Key preview: first 100 elements (LRANGE 0–99). Widen the range in the editor for more.');
    // Under the result it explains.
    const [hintBox, resultBox] = [await hint.boundingBox(), await editor.getByTestId('results-area').boundingBox()];
    expect(hintBox!.y).toBeGreaterThanOrEqual(resultBox!.y + resultBox!.height - 1);
    await editor.getByTestId('code-editor').locator('.view-lines').click();
    await page.keyboard.press('Control+A');
    await page.keyboard.insertText('LRANGE queue:jobs 0 0');
    await expect(hint).toHaveCount(0);
  });

  test('each kind of new key keeps quotes, backslashes and tabs; a 600 KB string opens read-only', async ({ page, boot }) => {
    const other = 4;
    const cliOther = (...args: string[]) => execFileSync('redis-cli', ['-p', plainPort!, '-n', String(other), ...args], { encoding: 'utf8' }).trim();
    cliOther('FLUSHDB');
    // One argument of 600 KB is more than a command line takes: the value comes on stdin.
    execFileSync('redis-cli', ['-p', plainPort!, '-n', String(other), '-x', 'SET', 'big:text'], { input: 'x'.repeat(600 * 1024), stdio: ['pipe', 'ignore', 'inherit'] });
    await boot();
    await connectThroughDialog(page, 'Store', `redis://127.0.0.1:${plainPort}/${other}`);
    const browser = page.getByTestId('redis-key-browser');
    await expect(browser.getByTestId('redis-key-count')).toHaveText('1 loaded · 1 total in DB');

    const tricky = ['say "hi"', 'back\\slash', 'tab\there'];
    const dialog = page.getByRole('dialog', { name: 'New Key' });
    const create = async (name: string, type: string, fill: () => Promise<void>) => {
      await browser.getByRole('button', { name: 'New Key' }).click();
      await dialog.getByRole('textbox', { name: 'Key name' }).fill(name);
      await dialog.getByRole('group', { name: 'Type' }).getByRole('button', { name: type, exact: true }).click();
      await fill();
      await dialog.getByRole('button', { name: 'Create' }).click();
      await expect(dialog).toBeHidden();
    };
    await create('fresh:list', 'List', () => dialog.getByRole('textbox', { name: 'Items (one per line)' }).fill(tricky.join('\n')));
    expect(cliOther('LRANGE', 'fresh:list', '0', '-1').split('\n')).toEqual(tricky);
    await create('fresh:set', 'Set', () => dialog.getByRole('textbox', { name: 'Members (one per line)' }).fill(tricky.join('\n')));
    expect(cliOther('SMEMBERS', 'fresh:set').split('\n').sort()).toEqual([...tricky].sort());
    await create('fresh:zset', 'Sorted Set', async () => {
      for (const [i, member] of tricky.entries()) {
        await dialog.getByRole('textbox', { name: `Score ${i + 1}` }).fill(String(i + 1.5));
        await dialog.getByRole('textbox', { name: `Member ${i + 1}` }).fill(member);
      }
    });
    expect(cliOther('ZRANGE', 'fresh:zset', '0', '-1', 'WITHSCORES').split('\n')).toEqual(tricky.flatMap((m, i) => [m, String(i + 1.5)]));
    await create('fresh:string', 'String', () => dialog.getByRole('textbox', { name: 'Value' }).fill('tab\tand "quote" and \\'));
    expect(cliOther('GET', 'fresh:string')).toBe('tab\tand "quote" and \\');
    await expect(browser.getByTestId('redis-key-count')).toHaveText('5 loaded · 5 total in DB');

    // Above 512 KB the string editor only shows the value.
    await browser.getByTestId('redis-key-row').filter({ hasText: 'big:text' }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Edit string…' }).click();
    const editor = page.getByRole('dialog', { name: 'Edit string value' });
    await expect(editor.getByRole('alert')).toContainText('This value is larger than 512 KB. Editing in-app is disabled');
    await expect(editor.getByRole('textbox', { name: 'Value' })).toHaveJSProperty('readOnly', true);
    // Only the head of the value is put in the text area.
    const shown = await editor.getByRole('textbox', { name: 'Value' }).inputValue();
    expect(shown.startsWith('x'.repeat(8192) + '\n')).toBe(true);
    expect(shown.endsWith('… (truncated — value too large for this editor)')).toBe(true);
    await expect(editor.getByRole('button', { name: 'Save' })).toBeDisabled();
  });

  test('a key whose name is not UTF-8 has its value edited in the grid under that key, and is renamed in the escaped form it is shown in', async ({ page, boot }) => {
    const binaryDb = 27;
    // redis-cli reads \xHH in double quotes on its input, which a command line cannot carry.
    const raw = (commands: string) =>
      execFileSync('redis-cli', ['-p', plainPort!, '-n', String(binaryDb), '--no-raw'], { input: commands, encoding: 'utf8' }).trim();
    raw('FLUSHDB\nSET "\\xff\\xfeid" "old"\n');
    await boot();
    await connectThroughDialog(page, 'Bytes', `redis://127.0.0.1:${plainPort}/${binaryDb}`);
    const browser = page.getByTestId('redis-key-browser');
    await browser.getByTestId('redis-key-row').filter({ hasText: '\\xff\\xfeid' }).click();
    const grid = page.getByTestId('query-editor').getByTestId('data-grid');
    await expect(grid).toContainText('old');
    // The value's first frame is drawn alone and the row viewer comes beside it in the next: a
    // double click between the two can miss the cell, which on a slow machine left the test
    // waiting for an editor that never opened.
    await expect(page.getByTestId('query-editor').getByTestId('row-viewer')).toBeVisible();

    await grid.locator('tbody tr[data-row] td', { hasText: 'old' }).first().dblclick();
    const field = page.getByLabel('Cell value');
    await expect(field).toBeVisible();
    await field.fill('new');
    await field.press('Enter');
    await expect(page.getByTestId('toast').filter({ hasText: 'Redis value updated' })).toBeVisible();
    expect(raw('GET "\\xff\\xfeid"')).toBe('"new"');
    // Nothing was written under the escaped text taken as a name of its own.
    expect(raw('DBSIZE')).toBe('(integer) 1');

    // Renamed in the same escaped form: the bytes stay bytes, a quote typed as itself is a quote.
    await browser.getByTestId('redis-key-row').filter({ hasText: '\\xff\\xfeid' }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Rename key…' }).click();
    await page.getByRole('textbox', { name: 'New key name' }).fill('\\xff\\xfeid:"2"');
    await page.getByRole('button', { name: 'Rename', exact: true }).click();
    await expect(browser.getByTestId('redis-key-row').filter({ hasText: '\\xff\\xfeid:\\"2\\"' })).toBeVisible();
    expect(raw('KEYS *')).toBe('1) "\\xff\\xfeid:\\"2\\""');
    expect(raw('GET "\\xff\\xfeid:\\"2\\""')).toBe('"new"');
  });

  test('a value edited in the grid before the code editor has loaded keeps its cell editor when the code editor comes', async ({ page, boot }) => {
    const lateDb = 28;
    const cliLate = (...args: string[]) => execFileSync('redis-cli', ['-p', plainPort!, '-n', String(lateDb), ...args], { encoding: 'utf8' }).trim();
    cliLate('FLUSHDB');
    cliLate('SET', 'greeting', 'old');
    // The code editor's code is held until the cell editor is open: on a busy machine it comes
    // that late by itself, after the key's value is shown.
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    await page.route(/\/assets\/monacoBundle-[^/]*\.js$/, async (route) => {
      await held;
      await route.continue();
    });
    await boot();
    await connectThroughDialog(page, 'Late', `redis://127.0.0.1:${plainPort}/${lateDb}`);
    await page.getByTestId('redis-key-browser').getByTestId('redis-key-row').filter({ hasText: 'greeting' }).click();
    const editor = page.getByTestId('query-editor');
    const grid = editor.getByTestId('data-grid');
    await expect(editor.getByTestId('row-viewer')).toBeVisible();
    await grid.locator('tbody tr[data-row] td', { hasText: 'old' }).first().dblclick();
    const field = page.getByLabel('Cell value');
    await expect(field).toBeFocused();

    release();
    // The code editor's large chunk is run once it comes: slow on two busy cores.
    await expect(editor.getByTestId('code-editor').locator('.monaco-editor')).toBeVisible({ timeout: 30_000 });
    await expect(field).toBeFocused();
    await page.keyboard.insertText('new');
    await page.keyboard.press('Enter');
    await expect(page.getByTestId('toast').filter({ hasText: 'Redis value updated' })).toBeVisible();
    expect(cliLate('GET', 'greeting')).toBe('new');
  });

  test('the string editor keeps the key\'s time to live, writes nothing over a key that is no longer a string, and only shows a value with carriage returns', async ({ page, boot }) => {
    const editDb = 29;
    const cliEdit = (...args: string[]) => execFileSync('redis-cli', ['-p', plainPort!, '-n', String(editDb), ...args], { encoding: 'utf8' }).trim();
    cliEdit('FLUSHDB');
    cliEdit('SET', 'session:1', 'token-1', 'EX', '3600');
    cliEdit('SET', 'shape', 'plain');
    await boot();
    await connectThroughDialog(page, 'Sessions', `redis://127.0.0.1:${plainPort}/${editDb}`);
    const browser = page.getByTestId('redis-key-browser');
    const editor = page.getByRole('dialog', { name: 'Edit string value' });
    const openEditor = async (key: string, shown: string) => {
      await browser.getByTestId('redis-key-row').filter({ hasText: key }).click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Edit string…' }).click();
      await expect(editor.getByRole('textbox', { name: 'Value' })).toHaveValue(shown);
    };

    await openEditor('session:1', 'token-1');
    await editor.getByRole('textbox', { name: 'Value' }).fill('token-2');
    await editor.getByRole('button', { name: 'Save' }).click();
    await expect(editor).toBeHidden();
    expect(cliEdit('GET', 'session:1')).toBe('token-2');
    expect(Number(cliEdit('TTL', 'session:1'))).toBeGreaterThan(3500);

    // Made a hash by another client while the editor is open: Save leaves the hash alone.
    await openEditor('shape', 'plain');
    cliEdit('DEL', 'shape');
    cliEdit('HSET', 'shape', 'f', 'v');
    await editor.getByRole('textbox', { name: 'Value' }).fill('overwritten');
    await editor.getByRole('button', { name: 'Save' }).click();
    await expect(page.getByTestId('toast').filter({ hasText: 'Failed to save' })).toBeVisible();
    expect(cliEdit('TYPE', 'shape')).toBe('hash');
    expect(cliEdit('HGET', 'shape', 'f')).toBe('v');
    await editor.getByRole('button', { name: 'Cancel' }).click();
    await expect(editor).toBeHidden();
    await dismissToasts(page);

    // Deleted meanwhile: Save does not bring it back.
    await openEditor('session:1', 'token-2');
    cliEdit('DEL', 'session:1');
    await editor.getByRole('textbox', { name: 'Value' }).fill('token-3');
    await editor.getByRole('button', { name: 'Save' }).click();
    await expect(page.getByTestId('toast').filter({ hasText: 'Failed to save' })).toContainText('"session:1" no longer exists');
    expect(cliEdit('EXISTS', 'session:1')).toBe('0');
    await editor.getByRole('button', { name: 'Cancel' }).click();

    // A text box keeps no carriage return: such a value is only shown, in the editor and in the grid.
    cliEdit('SET', 'crlf', 'a\r\nb');
    await browser.getByRole('textbox', { name: 'Key pattern' }).press('Enter');
    await browser.getByTestId('redis-key-row').filter({ hasText: 'crlf' }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Edit string…' }).click();
    await expect(editor.getByRole('alert')).toContainText('carriage returns');
    await expect(editor.getByRole('button', { name: 'Save' })).toBeDisabled();
    await editor.getByRole('button', { name: 'Cancel' }).click();
    await browser.getByTestId('redis-key-row').filter({ hasText: 'crlf' }).click();
    await expect(page.getByTestId('query-editor').getByTestId('data-grid')).toContainText('a');
    await expect(page.getByTestId('query-status')).not.toContainText('Double-click value to edit');

    // Bytes that are not UTF-8 are shown by their size only: a text typed over that would replace them.
    execFileSync('redis-cli', ['-p', plainPort!, '-n', String(editDb), '-x', 'SET', 'bytes'], { input: Buffer.from([0xff, 0x00, 0x41]) });
    await browser.getByRole('textbox', { name: 'Key pattern' }).press('Enter');
    await browser.getByTestId('redis-key-row').filter({ hasText: 'bytes' }).click();
    const shown = page.getByTestId('tab-layer').filter({ visible: true });
    await expect(shown.getByTestId('data-grid')).toContainText('<binary: 3 bytes>');
    await expect(shown.getByTestId('query-status')).not.toContainText('Double-click value to edit');
    await shown.getByTestId('data-grid').getByText('<binary: 3 bytes>').dblclick();
    await expect(page.getByLabel('Cell value')).toHaveCount(0);
  });

  test('a user behind a password connects over TLS', async ({ page, boot }) => {
    test.skip(!secure, 'needs the secured redis-server that scripts/test starts');
    await boot();
    await connectThroughDialog(page, 'Secure', `rediss://alice:${encodeURIComponent(secure!.password)}@localhost:${secure!.tlsPort}/0`);
    await expect(page.getByTestId('redis-key-browser').getByTestId('redis-key-count')).toHaveText(/loaded · [\d,]+ total in DB/);
  });
});

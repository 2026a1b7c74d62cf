// The decision before a run, against the real back end and PostgreSQL: the back end grades the
// whole text once, by the connection's engine, so a script's dialog shows before any of it runs
// and Confirm runs all of it; a script the engine reads as safe runs without a dialog, prepared
// statements included; and a refusal of the back end shows the reason it gives.

import { execFileSync } from 'node:child_process';
import { testWithOwnBackend as test, expect } from './support/fixtures';
import type { Backend } from './support/backend';
import { callBackend, connectionConfig, createShopDatabase, pgServer, psql, editorArea, typeQuery } from './support/shell';
import type { Page } from '@playwright/test';

const pg = pgServer();

/** The ids in table t, read outside the bridge. */
function idsOf(db: string): string[] {
  const out = execFileSync('psql', ['-h', pg!.host, '-p', String(pg!.port), '-U', pg!.user, '-d', db, '-tA', '-c', 'SELECT id FROM t ORDER BY id'], { encoding: 'utf8' });
  return out.split('\n').filter(Boolean);
}

async function openTab(page: Page, backend: Backend, boot: () => Promise<void>): Promise<string> {
  const db = `gate_${process.pid}_${Date.now()}`;
  createShopDatabase(pg!, db);
  psql(pg!, db, 'CREATE TABLE t (id int PRIMARY KEY, x int); INSERT INTO t VALUES (1, 1)');
  await callBackend(backend, 'create_connection', { config: connectionConfig(pg!, 'Shop', db) });
  await page.setViewportSize({ width: 1280, height: 800 });
  await boot();
  await page.getByTestId('sidebar').getByRole('button', { name: 'Shop, not connected', exact: true }).click();
  await expect(page.getByTestId('sidebar').getByRole('button', { name: 'Shop, session active', exact: true })).toBeVisible();
  await page.getByTestId('no-tabs').getByRole('button', { name: 'New query' }).click();
  await expect(editorArea(page).locator('.monaco-editor')).toBeVisible({ timeout: 30_000 });
  return db;
}

test.describe('the decision before a run', () => {
  test.skip(!pg, 'needs the PostgreSQL that scripts/test starts (ZENTROVA_TEST_PG_PORT)');

  test('a script asks before any of it runs, and Confirm runs all of it', async ({ page, boot, backend, tap }) => {
    test.setTimeout(90_000);
    await tap.install(page);
    const db = await openTab(page, backend, boot);
    const run = page.getByTestId('run-button');
    const confirm = page.getByTestId('dangerous-query-backdrop');
    const runs = () => [...tap.callsOf('execute_query'), ...tap.callsOf('execute_query_stream')].map((c) => String(c.args.query));

    // A plain insert, then one that updates the row it conflicts with: only the second asks.
    const script =
      'INSERT INTO t (id, x) VALUES (500, 1); WITH n AS (SELECT 1 AS v) INSERT INTO t (id, x) SELECT 501, v FROM n ON CONFLICT (id) DO UPDATE SET x = excluded.x';
    await typeQuery(page, script);
    await run.click();
    await expect(confirm).toBeVisible();
    await expect(confirm).toContainText('Statement 2 of 2');
    expect(tap.callsOf('analyze_queries_safety').map((c) => c.args)).toEqual([{ connectionId: expect.any(String), queries: [script] }]);
    await confirm.getByRole('button', { name: 'Cancel' }).click();
    await expect(confirm).toBeHidden();
    expect(runs()).toEqual([]);
    expect(idsOf(db)).toEqual(['1']);

    await run.click();
    await confirm.getByRole('button', { name: /^Confirm|^Execute/ }).click();
    await expect(page.getByTestId('success-panel')).toContainText('All Statements Executed Successfully');
    expect(idsOf(db)).toEqual(['1', '500', '501']);
    expect([...tap.callsOf('execute_query')].map((c) => c.args.confirmed)).toEqual([true, true]);

    // The gravest statement of three, and how many need attention.
    await typeQuery(page, 'SELECT 1; DELETE FROM t; UPDATE t SET x = 2');
    await run.click();
    await expect(confirm).toContainText('2 of 3 statements require attention');
    await expect(confirm).toContainText('Statement 2 of 3');
    await expect(confirm).toContainText('Dangerous Operation');
    await confirm.getByRole('button', { name: 'Cancel' }).click();
    expect(idsOf(db)).toEqual(['1', '500', '501']);
  });

  test('what the engine reads as reads runs without a dialog, prepared statements included', async ({ page, boot, backend, tap }) => {
    test.setTimeout(90_000);
    await tap.install(page);
    const db = await openTab(page, backend, boot);
    const run = page.getByTestId('run-button');
    const confirm = page.getByTestId('dangerous-query-backdrop');

    // Two inserts, the second inside a WITH: the engine reads both as inserts, so the script
    // runs whole, without the dialog and without stopping after the first.
    await typeQuery(page, 'INSERT INTO t (id, x) VALUES (500, 1); WITH n AS (SELECT 1 AS v) INSERT INTO t (id, x) SELECT 501, v FROM n');
    await run.click();
    await expect(page.getByTestId('success-panel')).toContainText('All Statements Executed Successfully');
    await expect(confirm).toBeHidden();
    expect(idsOf(db)).toEqual(['1', '500', '501']);
    psql(pg!, db, 'DELETE FROM t WHERE id >= 500');

    // Both statements run, one after the other on the session that prepared the first.
    await typeQuery(page, 'PREPARE q1 (int) AS INSERT INTO t (id, x) VALUES ($1, 0); EXECUTE q1(700)');
    await run.click();
    // The previous script's success panel may still be showing: wait for this run's row.
    await expect.poll(() => idsOf(db)).toEqual(['1', '700']);
    await expect(page.getByTestId('success-panel')).toContainText('All Statements Executed Successfully');
    await expect(confirm).toBeHidden();

    for (const [text, shown] of [
      ["WITH s AS (SELECT '(update pending)' AS label) SELECT * FROM s", '(update pending)'],
      ["SELECT 'kept' AS note -- (delete later)", 'kept'],
    ]) {
      await typeQuery(page, text);
      await run.click();
      await expect(page.getByTestId('data-grid')).toContainText(shown);
      await expect(confirm).toBeHidden();
    }
    expect(idsOf(db)).toEqual(['1', '700']);
  });

  test('the dialog says of a DELETE only what is true where the editor commits each statement', async ({ page, boot, backend }) => {
    test.setTimeout(90_000);
    const db = await openTab(page, backend, boot);
    psql(pg!, db, 'CREATE TABLE public.scratch (id int); INSERT INTO public.scratch SELECT generate_series(1, 5)');
    await typeQuery(page, 'DELETE FROM public.scratch');
    await page.getByTestId('run-button').click();
    const confirm = page.getByTestId('dangerous-query-backdrop');
    await expect(confirm).toContainText('Dangerous Operation');
    await expect(confirm).toContainText('This is equivalent to TRUNCATE but slower.');
    await expect(confirm).not.toContainText('rolled back');
    await expect(confirm).toContainText('This action cannot be undone.');
    await confirm.getByRole('button', { name: /^Execute/ }).click();
    await expect(confirm).toBeHidden();
    // Committed at once: another session reads the table empty.
    await expect.poll(() => execFileSync('psql', ['-h', pg!.host, '-p', String(pg!.port), '-U', pg!.user, '-d', db, '-tA', '-c', 'SELECT count(*) FROM public.scratch'], { encoding: 'utf8' }).trim()).toBe('0');
  });

  test('a refusal of the back end shows the reason it gives', async ({ page, boot, backend, tap }) => {
    test.setTimeout(90_000);
    await tap.install(page);
    const db = await openTab(page, backend, boot);
    // The back end cannot be asked first: the page's rules decide, and the run's own grade refuses.
    tap.answer(/^analyze_queries_safety$/, (call, t) => t.fail(call, { message: 'unavailable' }));
    // The page's own rules read a plain SELECT; the engine's parse finds the function it calls.
    await typeQuery(page, "SELECT pg_notify('zt_gate', 'x') AS sent");
    await page.getByTestId('run-button').click();
    const confirm = page.getByTestId('dangerous-query-backdrop');
    await expect(confirm).toBeVisible();
    await expect(confirm).toContainText('sends a notification to listening sessions');
    await confirm.getByRole('button', { name: /^Confirm/ }).click();
    await expect(page.getByTestId('data-grid')).toContainText('sent');
    expect(idsOf(db)).toEqual(['1']);
  });
});

// The structure tree on a large schema, against the real back end and the run's PostgreSQL:
// 5,000 tables expand into a windowed list that draws only the rows in view and still reaches
// the last table by scrolling.

import { testWithOwnBackend as test, expect } from './support/fixtures';
import { callBackend, connectionConfig, pgServer, psql } from './support/shell';

const pg = pgServer();

test.skip(!pg, 'needs the PostgreSQL that scripts/test starts (ZENTROVA_TEST_PG_PORT)');

const TABLES = 5000;

test('a 5,000-table schema expands into a windowed list that scrolls to its last table', async ({ page, boot, backend }) => {
  test.setTimeout(120_000);
  const db = `wide_${process.pid}`;
  psql(pg!, 'postgres', `DROP DATABASE IF EXISTS ${db}`);
  psql(pg!, 'postgres', `CREATE DATABASE ${db}`);
  // Zero-padded names sort the same by byte and by number, so the last table is t04999.
  psql(pg!, db, `DO $$ BEGIN FOR i IN 0..${TABLES - 1} LOOP EXECUTE format('CREATE TABLE t%s (id int)', lpad(i::text, 5, '0')); END LOOP; END $$`);
  try {
    await callBackend(backend, 'create_connection', { config: connectionConfig(pg!, 'Wide', db) });
    await page.setViewportSize({ width: 1280, height: 800 });
    await boot();
    await page.getByTestId('sidebar').getByRole('button', { name: 'Wide, not connected', exact: true }).click();

    const tree = page.getByTestId('structure-tree');
    const publicNode = tree.locator('[data-schema="public"]');
    await expect(publicNode).toContainText('5,000');
    const chevron = publicNode.getByRole('button');
    if ((await chevron.getAttribute('aria-expanded')) !== 'true') await chevron.click();
    await expect(tree.getByRole('button', { name: 't00000', exact: true })).toBeVisible();
    await expect(tree.getByRole('button', { name: /^Tables/ })).toContainText('5,000');

    // Every row is in the list's height, but only a window of them is in the page.
    const rows = tree.getByTestId('structure-rows');
    await expect(rows).toHaveAttribute('data-row-count', String(TABLES + 2));
    const drawn = await tree.getByTestId('tree-object').count();
    expect(drawn).toBeGreaterThan(10);
    expect(drawn).toBeLessThan(200);

    const scroller = tree.getByTestId('structure-scroller');
    await scroller.evaluate((el) => el.scrollTo({ top: el.scrollHeight }));
    const last = tree.getByRole('button', { name: 't04999', exact: true });
    await expect(last).toBeVisible();
    await expect(tree.getByRole('button', { name: 't00000', exact: true })).toHaveCount(0);
    expect(await tree.getByTestId('tree-object').count()).toBeLessThan(200);

    // The last row opens its table like any other.
    await last.click();
    await expect(page.getByRole('tab', { name: 'public / t04999', exact: true })).toBeVisible();
  } finally {
    psql(pg!, 'postgres', `DROP DATABASE IF EXISTS ${db} WITH (FORCE)`);
  }
});

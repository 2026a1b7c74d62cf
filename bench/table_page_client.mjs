// The client side of bench/table_page: headless Chromium opens the table-viewer harness on
// pgbench_accounts and times four page changes from the action to the frame where the new
// first row is drawn; each is compared with psql running the statement the back end ran.
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { chromium } = require('playwright-core');

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, arg, i, all) => (arg.startsWith('--') ? [...pairs, [arg.slice(2), all[i + 1]]] : pairs), []),
);
const RUNS = 5;
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};
const psqlMs = (sql) => {
  const start = performance.now();
  execFileSync('psql', ['-h', args.host, '-p', args.port, '-U', args.user, '-d', args.database, '-At', '-c', sql], { stdio: ['ignore', 'ignore', 'inherit'] });
  return performance.now() - start;
};
const total = Number(execFileSync('psql', ['-h', args.host, '-p', args.port, '-U', args.user, '-d', args.database, '-At', '-c', 'SELECT count(*) FROM pgbench_accounts'], { encoding: 'utf8' }).trim());

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--disable-features=LocalNetworkAccessChecks'],
});
const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
const origin = new URL(args.url).origin;
const token = new URL(args.url).searchParams.get('token');
await page.route(`${origin}/__harness/**`, (route) =>
  route.fulfill({ path: path.join(args.dist, new URL(route.request().url()).pathname.replace(/^\/__harness\//, '')) }),
);
await page.goto(`${origin}/__harness/e2e/harness/table.html?token=${token}`);
await page.getByTestId('harness-ready').waitFor();
const config = { name: 'bench', driver: 'postgresql', host: args.host, port: Number(args.port), username: args.user, database: args.database, sslMode: 'disable', useSrv: false };
const id = await page.evaluate((c) => window.tableHarness.connect(c), config);
await page.evaluate((conn) => window.tableHarness.open(conn, 'pgbench_accounts', 'public'), id);
const grouped = (n) => n.toLocaleString('en-US');
await page.locator('tbody tr[data-row="0"] td[data-col="aid"]').filter({ hasText: /^1$/ }).waitFor({ timeout: 120_000 });
await page.getByTestId('row-range').filter({ hasText: ` of ${grouped(total)}` }).waitFor({ timeout: 300_000 });

/**
 * Runs `action` (in the page) and resolves with the milliseconds until the first row's aid reads
 * `firstAid`, checked in every animation frame.
 */
const timed = (action, firstAid) =>
  page.evaluate(
    ([what, expected]) =>
      new Promise((resolve, reject) => {
        const cell = () => document.querySelector('tbody tr[data-row="0"] td[data-col="aid"]')?.textContent ?? '';
        const start = performance.now();
        const [kind, value] = what;
        if (kind === 'click') document.querySelector(`[aria-label="${value}"]`).click();
        else if (kind === 'size') {
          const select = document.querySelector('select[aria-label="Rows per page"]');
          select.value = String(value);
          select.dispatchEvent(new Event('change', { bubbles: true }));
        } else if (kind === 'navigate') window.tableHarness.navigatePage(value);
        const poll = () => {
          // The new first row, drawn with the load finished (the toolbar's refresh is enabled again).
          const idle = !document.querySelector('[aria-label="Refresh data"]')?.disabled;
          if (idle && cell() === expected) return resolve(performance.now() - start);
          if (performance.now() - start > 120_000) return reject(new Error(`first row stayed ${cell()}, wanted ${expected}`));
          requestAnimationFrame(poll);
        };
        requestAnimationFrame(poll);
      }),
    [action, firstAid],
  );
const untimed = async (action, firstAid) => void (await timed(action, firstAid));
const lastQuery = () => page.evaluate(() => window.tableHarness.lastQuery());

const results = {};
async function measure(name, prepare, action, firstAid) {
  const pageMs = [];
  const refMs = [];
  for (let i = 0; i < RUNS; i++) {
    await prepare(i);
    pageMs.push(await timed(action(i), firstAid(i)));
    refMs.push(psqlMs(await lastQuery()));
  }
  results[name] = { page: median(pageMs), ref: median(refMs) };
  console.log(`${name}: page ${results[name].page.toFixed(0)} ms, psql ${results[name].ref.toFixed(0)} ms (medians of ${RUNS})`);
}

// Page size 100 from page 1: Next goes to page i + 2.
await measure('next', async () => {}, () => ['click', 'Next page'], (i) => grouped(100 * (i + 1) + 1));
// Back to 100 per page on page 2, then 1000 per page (page 1).
await measure(
  'size',
  async () => {
    await untimed(['click', 'First page'], '1');
    await untimed(['size', 100], '1');
    await untimed(['click', 'Next page'], '101');
  },
  () => ['size', 1000],
  () => '1',
);
const mid = 5_000_000 / 1000 + 1;
await measure('mid', async () => untimed(['click', 'First page'], '1'), () => ['navigate', mid], () => grouped(5_000_001));
const lastFirst = (Math.ceil(total / 1000) - 1) * 1000 + 1;
await measure('last', async () => untimed(['click', 'First page'], '1'), () => ['click', 'Last page'], () => grouped(lastFirst));
await browser.close();

const ratio = (r) => r.page / r.ref;
const ratios = Object.fromEntries(Object.entries(results).map(([k, v]) => [k, ratio(v)]));
const worst = Math.max(...Object.values(ratios));
console.log(
  `table_page: rows=${total} next_ratio=${ratios.next.toFixed(2)} size_ratio=${ratios.size.toFixed(2)} mid_ratio=${ratios.mid.toFixed(2)} last_ratio=${ratios.last.toFixed(2)} worst_ratio=${worst.toFixed(2)}`,
);

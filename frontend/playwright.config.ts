import { mkdirSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from '@playwright/test';

// Chromium gets its own HOME and XDG directories too (Playwright gives it a fresh profile).
const browserHome = path.join(path.dirname(fileURLToPath(import.meta.url)), 'test-results', 'browser-home');
mkdirSync(browserHome, { recursive: true });
const browserEnv = {
  ...process.env,
  HOME: browserHome,
  XDG_CONFIG_HOME: path.join(browserHome, 'config'),
  XDG_CACHE_HOME: path.join(browserHome, 'cache'),
  XDG_DATA_HOME: path.join(browserHome, 'data'),
};

// Browser tests drive Debian's chromium (never a downloaded browser) against `zentrova --serve`,
// which each test worker starts itself (e2e/support/fixtures.ts), with a keyring of its own.
//
// Spec files run in parallel, the tests of one file in order: a file's tests share its
// databases (named after the worker's pid) and Redis database (one per file). A test spends
// most of its time waiting on the page and the servers, about a third of a core on average, so
// one worker per core the run may use (its CPU affinity: `taskset` counts) leaves room for the
// page's bursts of work; past eight, the longest file sets the pace anyway.
const workers = Number(process.env.ZENTROVA_E2E_WORKERS) || Math.min(8, availableParallelism());
// The bounds are how long a state that does come may take, not how long it should: on a machine
// of two cores every page, back end, browser and server of the run shares them, and whole tests
// (a database made by psql, a back end started, screenshots) take about twice as long.
const pace = Math.min(2, Math.max(1, 4 / availableParallelism()));

export default defineConfig({
  testDir: 'e2e',
  testMatch: '**/*.spec.ts',
  // The settings screenshots of docs/screenshots are written only by `npm run screenshots`.
  testIgnore: process.env.ZENTROVA_SCREENSHOTS ? [] : ['**/screenshots.spec.ts'],
  outputDir: 'test-results',
  fullyParallel: false,
  workers,
  timeout: 45_000 * pace,
  expect: { timeout: 7_000 * pace },
  reporter: [['list']],
  use: {
    viewport: { width: 1280, height: 800 },
    launchOptions: {
      executablePath: process.env.CHROMIUM_PATH ?? path.join(path.dirname(fileURLToPath(import.meta.url)), 'e2e', 'support', 'chromium-unboosted'),
      env: browserEnv,
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--disable-dev-shm-usage',
      ],
    },
    trace: 'off',
  },
});

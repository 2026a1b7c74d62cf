import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { test, expect } from './support/fixtures';
import { frontendDir } from './support/backend';
import { splitSqlStatements } from '../src/sql/sqlText';
import type { SqlEngine } from '../src/sql/engineStatements';
import { analyzeSqlStatement, analyzeSqlStatements } from '../src/safety/queryAnalysis';

// The shared table of statement texts, through the real back end: for every case, the
// statements the page shows (and would run one by one) and the grade it asks to confirm are
// the back end's. The back end refuses an unconfirmed text exactly when the page's grade asks
// for confirmation, and does the same for each of the page's statements on its own.

interface SharedCase {
  name: string;
  engine: SqlEngine;
  text: string;
  statements: string[];
  risk: string;
}

const table = JSON.parse(
  readFileSync(path.resolve(frontendDir, '..', 'tests', 'fixtures', 'statements', 'engine_split_cases.json'), 'utf8'),
) as { cases: SharedCase[] };

interface Reply {
  ok: boolean;
  value: unknown;
}

test.describe('statements by the engine, page and back end alike', () => {
  test('the page shows, runs and asks to confirm the statements the back end grades', async ({ page, backend, boot }) => {
    test.setTimeout(120_000);
    await boot();
    // Calls from the page's own origin to the back end's IPC socket, one at a time.
    await page.evaluate(async (url) => {
      const ws = new WebSocket(url);
      await new Promise((resolve, reject) => {
        ws.onopen = resolve;
        ws.onerror = reject;
      });
      let next = 1;
      const waiting = new Map<number, (reply: unknown) => void>();
      ws.onmessage = (event) => {
        const reply = JSON.parse(String(event.data));
        if (typeof reply.id === 'number') waiting.get(reply.id)?.(reply);
      };
      (window as unknown as { e2eCall: unknown }).e2eCall = (cmd: string, args: unknown) =>
        new Promise((resolve) => {
          const id = next++;
          waiting.set(id, resolve);
          ws.send(JSON.stringify({ id, cmd, args }));
        });
    }, `${backend.origin.replace('http', 'ws')}/ipc?token=${backend.token}`);
    const call = (cmd: string, args: Record<string, unknown>) =>
      page.evaluate(([c, a]) => (window as unknown as { e2eCall: (c: string, a: unknown) => Promise<Reply> }).e2eCall(c, a), [cmd, args] as const);

    const dir = mkdtempSync(path.join(tmpdir(), 'zentrova-statements-'));
    try {
      const file = path.join(dir, 'shop.db');
      execFileSync('sqlite3', [file, 'CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1);']);
      const connections: Partial<Record<SqlEngine, string>> = {};
      const connect = async (engine: SqlEngine, config: Record<string, unknown>) => {
        const created = await call('create_connection', { config: { name: engine, password: null, sslMode: 'prefer', ...config } });
        expect(created.ok, JSON.stringify(created.value)).toBe(true);
        const id = (created.value as { id: string }).id;
        const connected = await call('connect_to_database', { id, password: '' });
        expect(connected.ok, JSON.stringify(connected.value)).toBe(true);
        connections[engine] = id;
      };
      await connect('sqlite', { driver: 'sqlite', host: '', port: 0, username: '', database: file });
      const pgPort = process.env.ZENTROVA_TEST_PG_PORT;
      if (pgPort) {
        await connect('postgresql', {
          driver: 'postgresql',
          host: process.env.ZENTROVA_TEST_PG_HOST ?? '127.0.0.1',
          port: Number(pgPort),
          username: process.env.ZENTROVA_TEST_PG_USER ?? 'postgres',
          database: 'postgres',
        });
        expect((await call('execute_query', { connectionId: connections.postgresql, query: 'CREATE TABLE IF NOT EXISTS t (a int)' })).ok).toBe(true);
      }

      const messageOf = (reply: Reply) =>
        typeof reply.value === 'string' ? reply.value : String((reply.value as { message?: unknown } | null)?.message ?? '');
      const refusal = (reply: Reply) => (!reply.ok && /requires confirmation|not allowed/.test(messageOf(reply)) ? messageOf(reply) : null);
      let checked = 0;
      for (const c of table.cases) {
        const connectionId = connections[c.engine];
        if (!connectionId) continue;
        const shown = splitSqlStatements(c.text, c.engine);
        expect(shown, c.name).toEqual(c.statements);
        const grade = analyzeSqlStatements(shown, c.engine);
        expect(grade.riskLevel, c.name).toBe(c.risk);

        // The whole text, unconfirmed: refused exactly when the page asks first, naming its operation.
        if (!grade.requiresConfirmation) {
          expect(refusal(await call('execute_query', { connectionId, query: c.text })), c.name).toBeNull();
        } else {
          const whole = await call('execute_query', { connectionId, query: c.text });
          expect(refusal(whole), c.name).toBe(`This ${grade.operationType} operation requires confirmation. Please confirm before executing.`);
          const streamed = await call('execute_query_stream', { connectionId, query: c.text, streamId: `e2e-${checked}` });
          expect(refusal(streamed), c.name).toBe(`This ${grade.operationType} operation requires confirmation.`);
        }
        // Each statement the page would run on its own, unconfirmed: the same decision.
        for (const statement of shown) {
          const own = analyzeSqlStatement(statement, c.engine);
          if (!own.requiresConfirmation && c.risk !== 'safe') continue; // runs; the case is about the others
          const reply = await call('execute_query', { connectionId, query: statement });
          if (own.requiresConfirmation) expect(refusal(reply), `${c.name}: ${statement}`).not.toBeNull();
          else expect(refusal(reply), `${c.name}: ${statement}`).toBeNull();
        }
        checked++;
      }
      expect(checked).toBeGreaterThan(pgPort ? 20 : 10);
      // Nothing the page asked to confirm ran: the table is still there on both engines.
      for (const connectionId of Object.values(connections)) {
        const count = await call('execute_query', { connectionId, query: 'SELECT count(*) AS n FROM t' });
        expect(count.ok, JSON.stringify(count.value)).toBe(true);
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

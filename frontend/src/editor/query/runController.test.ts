import { describe, expect, it } from 'vitest';
import { RunController, ROW_CAP, CANCELLED_TEXT, cancelledDetail, gateQuery, idleRunState, type RunService, type RunViewState } from './runController';
import type { QueryTabData } from '../../stores/appStore';
import type { ConnectionInfo, QueryResult, StreamChunk } from '../../types';
import { compareCells, sortRowIndices } from './sortRows';

const connection = {
  id: 'c1',
  name: 'local',
  driver: 'postgresql',
  host: 'localhost',
  database: 'app',
  capabilities: { hasSql: true, hasStreaming: true },
} as unknown as ConnectionInfo;

function result(rows: number, query = 'q', offset = 0): QueryResult {
  return {
    columns: [{ name: 'n', dataType: 'int4', isNullable: false, isPrimaryKey: false }],
    rows: Array.from({ length: rows }, (_v, i) => ({ n: offset + i })),
    affectedRows: 0,
    executionTimeMs: 5,
    query,
  };
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

/** A fake back end: each call waits for the test to answer it. */
function harness() {
  const calls: { cmd: string; query?: string; confirmed?: boolean; readOnly?: boolean; answer: ReturnType<typeof deferred<QueryResult>>; tabWhenSent?: Partial<QueryTabData>; runStartsWhenSent?: number }[] = [];
  let runStarts = 0;
  const listeners = new Map<string, (chunk: StreamChunk) => void>();
  const lossListeners = new Set<(reason: string) => void>();
  let cancels = 0;
  let cancelHeld: Promise<unknown> = Promise.resolve();
  let clock = 1000;
  // Each history record as "status rowCount [message]".
  const history: string[] = [];
  const service: RunService = {
    execute(_id, query, confirmed, _database, readOnly) {
      const answer = deferred<QueryResult>();
      calls.push({ cmd: 'execute_query', query, confirmed, readOnly, answer });
      return answer.promise;
    },
    executeStream(_id, query, _streamId, confirmed) {
      const answer = deferred<QueryResult>();
      calls.push({ cmd: 'execute_query_stream', query, confirmed, answer, tabWhenSent: { ...tab }, runStartsWhenSent: runStarts });
      return answer.promise;
    },
    cancelQuery: async () => {
      cancels++;
      await cancelHeld;
      return true;
    },
    listen: async (event, handler) => {
      listeners.set(event, handler);
      return () => listeners.delete(event);
    },
    onConnectionLost: (handler) => {
      lossListeners.add(handler);
      return () => lossListeners.delete(handler);
    },
    addToHistory: async (record) => {
      history.push(`${record.status} ${record.rowCount}${record.errorMessage ? ` ${record.errorMessage}` : ''}`);
      return null;
    },
    createId: (prefix) => `${prefix}-1`,
    now: () => clock,
    delay: () => new Promise(() => undefined),
  };
  let tab: Partial<QueryTabData> = {};
  let view: RunViewState = idleRunState;
  const views: RunViewState[] = [];
  // The log as the view would show it: each call noted in order.
  const log: string[] = [];
  const controller = new RunController(service, {
    updateTab: (fields) => (tab = { ...tab, ...fields }),
    setView: (fields) => {
      view = { ...view, ...fields };
      views.push(view);
    },
    editorText: () => 'editor text',
    onRunStart: () => runStarts++,
    log: {
      clear: () => log.push('clear'),
      show: () => log.push('show'),
      add: (entry) => log.push(`${entry.success ? 'ok' : 'failed'} ${entry.query}${entry.error ? `: ${entry.error}` : ''}`),
    },
  });
  return {
    controller,
    calls,
    listeners,
    lossListeners,
    /** The bridge lost the back end: calls in flight fail, then those listening hear it. */
    lose: (reason: string) => {
      for (const call of calls) call.answer.reject(reason);
      for (const handler of [...lossListeners]) handler(reason);
    },
    get cancels() {
      return cancels;
    },
    /** Later cancellations answer only once the promise settles. */
    holdCancel: (until: Promise<unknown>) => (cancelHeld = until),
    get tab() {
      return tab;
    },
    get view() {
      return view;
    },
    views,
    log,
    history,
    tick: (ms: number) => (clock += ms),
    emit: (chunk: Partial<StreamChunk>) => listeners.get('query-stream-qs-1')?.({ rows: [], chunkIndex: 0, totalRowsSoFar: 0, done: false, ...chunk }),
  };
}

/** A streamed run whose first reply, of `firstRows` rows, has come: its chunks come next. */
async function streamingRun(query: string, firstRows: number) {
  const h = harness();
  const started = h.controller.execute(query, false, { connection });
  await flush();
  h.calls[0].answer.resolve(result(firstRows));
  await started;
  return h;
}

describe('gate', () => {
  it.each([
    ['SELECT 1', 'run'],
    ['   ', 'nothing'],
    ['DELETE FROM t WHERE id = 1', 'confirm'],
    ['SELECT 1; DROP TABLE t', 'confirm'],
  ])('%s → %s', (text, kind) => {
    expect(gateQuery(text, connection).kind).toBe(kind);
  });

  it('blocks DROP DATABASE (no confirm button)', () => {
    const gate = gateQuery('DROP DATABASE x', connection);
    expect(gate.kind === 'confirm' && gate.analysis.riskLevel).toBe('blocked');
  });
});

describe('read-only runs', () => {
  it('never stream and send every statement read-only; a normal run streams as before', async () => {
    const h = harness();
    const single = h.controller.execute('SELECT * FROM t', false, { connection, readOnly: true });
    await flush();
    expect(h.calls.map((c) => [c.cmd, c.readOnly])).toEqual([['execute_query', true]]);
    h.calls[0].answer.reject(new Error('cannot execute DELETE in a read-only transaction'));
    await single;
    expect(h.tab.error).toBe('cannot execute DELETE in a read-only transaction');

    const script = h.controller.execute('SELECT 1; SELECT 2', false, { connection, readOnly: true });
    await flush();
    h.calls[1].answer.resolve(result(1));
    await flush();
    h.calls[2].answer.resolve(result(1));
    await script;
    expect(h.calls.slice(1).map((c) => [c.cmd, c.readOnly])).toEqual([['execute_query', true], ['execute_query', true]]);

    void h.controller.execute('SELECT * FROM t', false, { connection });
    await flush();
    expect(h.calls[3].cmd).toBe('execute_query_stream');
  });
});

describe('the statements the back end read', () => {
  it('are what runs, in place of the page split, and a single one of them may stream', async () => {
    const h = harness();
    // The page alone would cut this text at the ";" inside the dollar quotes.
    const text = 'SELECT $q$ a; b $q$ AS s; SELECT 2';
    const script = h.controller.execute(text, true, { connection, statements: ['SELECT $q$ a; b $q$ AS s', 'SELECT 2'] });
    await flush();
    h.calls[0].answer.resolve(result(1));
    await flush();
    h.calls[1].answer.resolve(result(1));
    await script;
    expect(h.calls.map((c) => [c.cmd, c.query, c.confirmed])).toEqual([
      ['execute_query', 'SELECT $q$ a; b $q$ AS s', true],
      ['execute_query', 'SELECT 2', true],
    ]);

    void h.controller.execute('SELECT 1 ;', true, { connection, statements: ['SELECT 1'] });
    await flush();
    expect([h.calls[2].cmd, h.calls[2].query]).toEqual(['execute_query_stream', 'SELECT 1']);
  });
});

describe('statements of nothing but comments', () => {
  it.each([
    ['postgresql', 'SELECT * FROM users; -- done', ['SELECT * FROM users', '-- done']],
    ['postgresql', 'SELECT * FROM users;\r\n-- SELECT * FROM orders;\r\n', ['SELECT * FROM users', '-- SELECT * FROM orders']],
    ['sqlite', 'SELECT * FROM users; /* later */', ['SELECT * FROM users', '/* later */']],
  ])('on %s, %j runs its statement alone, streamed, so its rows are the result', async (driver, text, statements) => {
    const h = harness();
    const target = { connection: { ...connection, driver } as ConnectionInfo, statements };
    const done = h.controller.execute(text, true, target);
    await flush();
    expect(h.calls.map((c) => [c.cmd, c.query])).toEqual([['execute_query_stream', 'SELECT * FROM users']]);
    h.emit({ chunkIndex: 0, done: true });
    h.calls[0].answer.resolve(result(3, 'SELECT * FROM users'));
    await done;
    expect(h.tab.result?.rows).toHaveLength(3);
    expect(h.view.batch).toBeNull();
  });

  it('a comment between statements is skipped; a text of comments alone still goes to the server', async () => {
    const h = harness();
    const done = h.controller.execute('SELECT 1; -- note\n; SELECT 2', true, { connection, statements: ['SELECT 1', '-- note', 'SELECT 2'] });
    await flush();
    h.calls[0].answer.resolve(result(1));
    await flush();
    h.calls[1].answer.resolve(result(1, 'SELECT 2', 2));
    await done;
    expect(h.calls.map((c) => c.query)).toEqual(['SELECT 1', 'SELECT 2']);
    expect(h.view.batch).toMatchObject({ totalStatements: 2, completedCount: 2 });

    const alone = h.controller.execute('-- nothing yet', true, { connection, statements: ['-- nothing yet'] });
    await flush();
    expect(h.calls.map((c) => c.query).slice(2)).toEqual(['-- nothing yet']);
    h.calls[2].answer.resolve({ ...result(0), columns: [] });
    await alone;
  });
});

describe('batches', () => {
  it('runs statements one by one with the progress label and sums', async () => {
    const h = harness();
    const done = h.controller.execute('SELECT 1; SELECT 2', false, { connection });
    await flush();
    expect(h.view.progressLabel).toBe('Executing 1 of 2...');
    h.calls[0].answer.resolve(result(1));
    await flush();
    expect(h.view.progressLabel).toBe('Executing 2 of 2...');
    expect(h.calls.map((c) => c.query)).toEqual(['SELECT 1', 'SELECT 2']);
    h.calls[1].answer.resolve(result(1, 'SELECT 2', 2));
    await done;
    expect(h.tab.result?.rows).toEqual([{ n: 2 }]);
    expect(h.tab.result?.query).toBe('SELECT 1; SELECT 2');
    expect(h.tab.result?.executionTimeMs).toBe(10);
    expect(h.view.batch).toMatchObject({ completedCount: 2, failedAtIndex: -1 });
    expect(h.view.progressLabel).toBeNull();
    expect(h.log).toEqual(['clear', 'show', 'ok SELECT 1', 'ok SELECT 2']);
  });

  it('stops at the first failure and says where', async () => {
    const h = harness();
    const done = h.controller.execute('SELECT 1; SELECT x', false, { connection });
    await flush();
    h.calls[0].answer.resolve(result(1));
    await flush();
    h.calls[1].answer.reject(new Error('column "x" does not exist'));
    await done;
    expect(h.tab.error).toBe('column "x" does not exist');
    expect(h.tab.result).toBeNull();
    expect(h.view.batch).toMatchObject({ totalStatements: 2, completedCount: 1, failedAtIndex: 1, failingStatement: 'SELECT x' });
    expect(h.log).toEqual(['clear', 'show', 'ok SELECT 1', 'failed SELECT x: column "x" does not exist', 'show']);
  });

  it('a stopped batch starts no further statement, even when the running one ends first', async () => {
    const h = harness();
    const done = h.controller.execute('SELECT 1; SELECT 2', false, { connection });
    await flush();
    void h.controller.stop();
    h.calls[0].answer.resolve(result(1));
    await done;
    expect(h.calls).toHaveLength(1);
    expect(h.tab.error).toContain(CANCELLED_TEXT);
  });

  // The statements before the stop did run and may have changed data: the run stays findable.
  it.each<[string, (h: ReturnType<typeof harness>) => void]>([
    ['Stop', (h) => void h.controller.stop()],
    ['a newer run in the same tab', (h) => void h.controller.execute('SELECT 3', false, { connection })],
  ])('a batch ended between statements by %s is recorded in history as cancelled', async (_name, end) => {
    const h = harness();
    const plain = { connection: { ...connection, capabilities: { ...connection.capabilities, hasStreaming: false } } };
    const done = h.controller.execute('UPDATE t SET n = 1; UPDATE t SET n = 2', false, plain);
    await flush();
    end(h);
    h.calls[0].answer.resolve(result(0));
    await done;
    expect(h.calls[1]?.query).not.toBe('UPDATE t SET n = 2');
    expect(h.history).toEqual([`error 0 ${CANCELLED_TEXT}`]);
  });

  it("after Stop the stopped run's own failure still reads as cancelled, streamed or not", async () => {
    const plain = { connection: { ...connection, capabilities: { ...connection.capabilities, hasStreaming: false } } };
    // The second failure is the driver's when Stop comes before the statement had a session.
    for (const [target, failure] of [
      [plain, `ERROR: ${CANCELLED_TEXT}`],
      [plain, 'Query cancelled before connection acquired'],
      [{ connection }, 'Query cancelled before connection acquired'],
    ] as const) {
      const h = harness();
      const done = h.controller.execute('SELECT pg_sleep(30)', false, target);
      await flush();
      void h.controller.stop();
      h.calls[0].answer.reject(new Error(failure));
      await done;
      expect(h.tab.error, `${h.calls[0].cmd}: ${failure}`).toContain(CANCELLED_TEXT);
    }
  });

  it('a stopped stream whose failed done chunk comes before the reply ends as cancelled, not as an empty result', async () => {
    for (const [stop, chunkFirst] of [
      [true, true],
      [false, true],
      [true, false],
    ]) {
      const h = harness();
      const done = h.controller.execute('SELECT pg_sleep(30)', false, { connection });
      await flush();
      // The cancellation's own reply may come before the stream's last chunk.
      if (stop) await h.controller.stop();
      if (chunkFirst) h.emit({ done: true, error: CANCELLED_TEXT });
      h.calls[0].answer.resolve({ ...result(0), columns: [] });
      await done;
      if (!chunkFirst) h.emit({ done: true, error: CANCELLED_TEXT });
      expect(h.tab.result ?? null).toBeNull();
      expect(h.tab.error).toBe(CANCELLED_TEXT);
      expect(h.view.stopping).toBe(false);
    }
  });

  // The reply, Stop's own answer and the last chunk travel apart: any may come first.
  it('a stream stopped before its first reply, whose reply comes while the Stop is answered, ends as cancelled', async () => {
    const h = harness();
    const done = h.controller.execute('SELECT pg_sleep(30)', false, { connection });
    await flush();
    let answerCancel: () => void = () => undefined;
    h.holdCancel(new Promise<void>((resolve) => (answerCancel = resolve)));
    const stopped = h.controller.stop();
    await flush();
    h.calls[0].answer.resolve({ ...result(0), columns: [] });
    await done;
    answerCancel();
    await flush();
    h.emit({ done: true, error: CANCELLED_TEXT });
    await stopped;
    expect(h.tab.result ?? null).toBeNull();
    expect(h.tab.error).toBe(CANCELLED_TEXT);
    expect(h.view.stopping).toBe(false);
    expect(h.history).toEqual([`error 0 ${CANCELLED_TEXT}`]);
  });

  it('a back-end refusal of an unconfirmed write asks for the confirmation', async () => {
    const h = harness();
    const done = h.controller.execute('INSERT INTO t VALUES (1)', false, { connection });
    await flush();
    h.calls[0].answer.reject(new Error('This WRITE operation requires confirmation. Please confirm before executing.'));
    const outcome = await done;
    expect(outcome.needsConfirmation?.operationType).toBe('WRITE');
    expect(h.tab.error ?? null).toBeNull();
  });

  it('so does a refusal whose operation name has a space (MongoDB and Redis operations)', async () => {
    const h = harness();
    const done = h.controller.execute('SELECT 1', false, { connection });
    await flush();
    h.calls[0].answer.reject(new Error('This runCommand drop operation requires confirmation. Please confirm before executing.'));
    const outcome = await done;
    expect(outcome.needsConfirmation?.operationType).toBe('runCommand drop');
    expect(h.tab.error ?? null).toBeNull();
  });
});

describe('generations', () => {
  it('a superseded run changes nothing in the tab', async () => {
    const h = harness();
    const first = h.controller.execute('SELECT pg_sleep(2)', false, { connection: { ...connection, capabilities: { ...connection.capabilities, hasStreaming: false } } });
    await flush();
    const second = h.controller.execute('SELECT 42', false, { connection: { ...connection, capabilities: { ...connection.capabilities, hasStreaming: false } } });
    await flush();
    h.calls[1].answer.resolve(result(1, 'SELECT 42', 42));
    await second;
    h.calls[0].answer.resolve(result(1, 'SELECT pg_sleep(2)', 7));
    await first;
    expect(h.tab.result?.rows).toEqual([{ n: 42 }]);
    // Only the second run found one in flight to cancel.
    expect(h.cancels).toBe(1);
  });

  it('cancels, and waits for the cancellation, only while a run of the tab is in flight', async () => {
    const h = harness();
    let answerCancel = () => {};
    const plain = { connection: { ...connection, capabilities: { ...connection.capabilities, hasStreaming: false } } };
    // Nothing in flight: the statement goes out at once, with no cancellation before it.
    const first = h.controller.execute('SELECT 1', false, plain);
    expect(h.calls.map((c) => c.query)).toEqual(['SELECT 1']);
    expect(h.cancels).toBe(0);
    h.calls[0].answer.resolve(result(1, 'SELECT 1', 1));
    await first;

    // The previous run is over: again nothing to cancel.
    void h.controller.execute('SELECT pg_sleep(5)', false, plain);
    expect(h.cancels).toBe(0);
    expect(h.calls).toHaveLength(2);
    // A run while that one still executes cancels it first, and waits for that reply.
    const cancelReplied = new Promise<void>((resolve) => (answerCancel = resolve));
    h.holdCancel(cancelReplied);
    const third = h.controller.execute('SELECT 3', false, plain);
    await flush();
    expect(h.cancels).toBe(1);
    expect(h.calls).toHaveLength(2);
    answerCancel();
    await flush();
    expect(h.calls.map((c) => c.query)).toEqual(['SELECT 1', 'SELECT pg_sleep(5)', 'SELECT 3']);
    h.calls[2].answer.resolve(result(1, 'SELECT 3', 3));
    await third;
    expect(h.tab.result?.rows).toEqual([{ n: 3 }]);
  });

  it.each([
    ['one by one', false],
    ['streamed', true],
  ])('Stop while a new run waits for the previous one to be cancelled sends nothing and leaves the tab idle (%s)', async (_name, streaming) => {
    const h = harness();
    const target = { connection: { ...connection, capabilities: { ...connection.capabilities, hasStreaming: streaming } } };
    void h.controller.execute('SELECT pg_sleep(5)', false, target);
    await flush();
    let answerCancel = () => {};
    h.holdCancel(new Promise<void>((resolve) => (answerCancel = resolve)));
    const second = h.controller.execute('SELECT 2', false, target);
    await flush();
    // Stop's own cancellation is answered first.
    h.holdCancel(Promise.resolve());
    await h.controller.stop();
    answerCancel();
    await second;
    await flush();
    expect(h.calls.map((c) => c.query)).toEqual(['SELECT pg_sleep(5)']);
    expect(h.tab.isExecuting).toBe(false);
    expect(h.view.stopping).toBe(false);
    expect(h.controller.busy).toBe(false);
  });

  it('closing the tab cancels its run still in flight on the server, and an idle tab cancels nothing', async () => {
    const plain = { connection: { ...connection, capabilities: { ...connection.capabilities, hasStreaming: false } } };
    const idle = harness();
    const done = idle.controller.execute('SELECT 1', false, plain);
    idle.calls[0].answer.resolve(result(1, 'SELECT 1', 1));
    await done;
    idle.controller.dispose();
    expect(idle.cancels).toBe(0);

    for (const text of ['UPDATE big SET n = n + 1', 'SELECT 1; SELECT pg_sleep(60); SELECT 3']) {
      const h = harness();
      void h.controller.execute(text, false, plain);
      await flush();
      h.controller.dispose();
      expect(h.cancels).toBe(1);
      // The batch starts nothing after the statement that was running.
      h.calls[0].answer.resolve(result(1, 'q', 1));
      await flush();
      expect(h.calls).toHaveLength(1);
    }
  });

  it('a superseded batch starts no further statement', async () => {
    const h = harness();
    const plain = { connection: { ...connection, capabilities: { ...connection.capabilities, hasStreaming: false } } };
    const first = h.controller.execute('SELECT 1; SELECT 2', false, plain);
    await flush();
    const second = h.controller.execute('SELECT 3', false, plain);
    await flush();
    h.calls[0].answer.resolve(result(1));
    await first;
    h.calls[1].answer.resolve(result(1, 'SELECT 3', 3));
    await second;
    expect(h.calls.map((c) => c.query)).toEqual(['SELECT 1', 'SELECT 3']);
    expect(h.tab.result?.rows).toEqual([{ n: 3 }]);
  });
});

/** Stop, answered by the back end's last chunk of a cancelled stream after Stop's reply. */
async function stopThenCancelledChunk(h: ReturnType<typeof harness>) {
  const stopped = h.controller.stop();
  await flush();
  h.emit({ chunkIndex: 0, done: true, error: CANCELLED_TEXT });
  await stopped;
}

describe('history of a stream', () => {
  // After the first reply of two rows: what happens next, and the one record it leaves.
  it.each<[string, (h: ReturnType<typeof harness>) => Promise<unknown> | void, string[]]>([
    ['its last chunk', (h) => h.emit({ chunkIndex: 0, rows: [{ n: 9 }], done: true }), ['success 3']],
    ['a last chunk saying a run elsewhere cancelled it', (h) => h.emit({ chunkIndex: 0, done: true, error: `ERROR: ${CANCELLED_TEXT}` }), [`error 0 ERROR: ${CANCELLED_TEXT}`]],
    ['Stop', (h) => stopThenCancelledChunk(h), [`error 2 ${CANCELLED_TEXT}`]],
    ['a newer run in the same tab', (h) => void h.controller.execute('SELECT 2', false, { connection }), [`error 2 ${CANCELLED_TEXT}`]],
  ])('is written once the stream ends, by %s', async (_name, next, records) => {
    const h = await streamingRun('SELECT * FROM big', 2);
    expect(h.history).toEqual([]);
    await next(h);
    await flush();
    expect(h.history).toEqual(records);
  });
});

describe('streams', () => {
  it('orders chunks that arrive before the first reply after its rows, by chunkIndex', async () => {
    const h = harness();
    const done = h.controller.execute('SELECT * FROM big', false, { connection });
    await flush();
    expect(h.calls[0].cmd).toBe('execute_query_stream');
    h.emit({ chunkIndex: 1, rows: [{ n: 20 }] });
    h.emit({ chunkIndex: 0, rows: [{ n: 10 }] });
    h.calls[0].answer.resolve(result(2));
    await done;
    expect(h.view.streaming).toBe(true);
    h.emit({ chunkIndex: 2, rows: [{ n: 30 }], done: true });
    expect(h.tab.result?.rows.map((r) => r.n)).toEqual([0, 1, 10, 20, 30]);
    expect(h.view.streaming).toBe(false);
    expect(h.listeners.size).toBe(0);
  });

  it('sends the statement before the tab shows the run begun, and shows it before any reply', async () => {
    const h = harness();
    const first = h.controller.execute('SELECT 1', false, { connection });
    await flush();
    h.calls[0].answer.resolve(result(1, 'SELECT 1', 1));
    await first;
    h.emit({ chunkIndex: 0, done: true });
    expect(h.tab.result?.rows).toEqual([{ n: 1 }]);

    void h.controller.execute('SELECT 2', false, { connection });
    await flush();
    const sent = h.calls[1];
    expect(sent.cmd).toBe('execute_query_stream');
    // When the statement went out the tab still showed the previous run's outcome...
    expect(sent.tabWhenSent?.result?.rows).toEqual([{ n: 1 }]);
    expect(sent.runStartsWhenSent).toBe(1);
    // ...and before its reply the run shows as begun, the previous outcome gone.
    expect(h.tab.isExecuting).toBe(true);
    expect(h.tab.result).toBeNull();
    expect(h.view.streaming).toBe(false);
    h.calls[1].answer.resolve(result(1, 'SELECT 2', 2));
    await flush();
    expect(h.tab.result?.rows).toEqual([{ n: 2 }]);
    expect(h.tab.isExecuting).toBe(false);
  });

  it('caps at 100,000 rows, counting the first reply, then cancels', async () => {
    const h = await streamingRun('SELECT * FROM generate_series(1,150000)', 1000);
    const cancelsBefore = h.cancels;
    h.emit({ chunkIndex: 0, rows: result(60_000, 'q', 1000).rows });
    h.tick(400);
    h.emit({ chunkIndex: 1, rows: result(60_000, 'q', 61_000).rows });
    expect(h.tab.result?.rows).toHaveLength(ROW_CAP);
    expect(h.view.limitReached).toBe(true);
    expect(h.cancels).toBe(cancelsBefore + 1);
    expect(h.listeners.size).toBe(0);
  });

  it('publishes the running count at most every 300 ms', async () => {
    const h = await streamingRun('SELECT * FROM big', 1);
    const published = () => h.views.filter((v) => v.streaming).map((v) => v.streamedCount);
    const before = published().length;
    h.emit({ chunkIndex: 0, rows: [{ n: 1 }] });
    h.tick(100);
    h.emit({ chunkIndex: 1, rows: [{ n: 2 }] });
    expect(published().length).toBe(before);
    h.tick(250);
    h.emit({ chunkIndex: 2, rows: [{ n: 3 }] });
    expect(published().at(-1)).toBe(4);
  });

  it('a done chunk with an error ends the run as a failure, not a complete result', async () => {
    const h = await streamingRun('SELECT * FROM big', 2);
    h.emit({ chunkIndex: 0, rows: [{ n: 9 }], done: true, error: CANCELLED_TEXT });
    expect(h.tab.result).toBeNull();
    expect(h.tab.error).toBe(CANCELLED_TEXT);
    expect(h.view.streaming).toBe(false);
  });

  it.each<[string, boolean, string]>([
    ['a stream', false, 'The connection to the back end was lost'],
    ['a stopped stream still waiting for its last chunk', true, `${CANCELLED_TEXT}: The connection to the back end was lost`],
  ])('%s whose connection is lost ends as a failure instead of streaming on', async (_name, stopFirst, shown) => {
    const h = harness();
    const done = h.controller.execute('SELECT * FROM big', false, { connection });
    await flush();
    if (stopFirst) void h.controller.stop();
    h.calls[0].answer.resolve(result(2));
    await done;
    h.emit({ chunkIndex: 0, rows: [{ n: 9 }] });
    h.lose('The connection to the back end was lost');
    await flush();
    expect(h.view.streaming).toBe(false);
    expect(h.tab.isExecuting).toBe(false);
    expect(h.tab.error).toBe(shown);
    expect(h.controller.busy).toBe(false);
    expect(h.history).toEqual([`error 0 ${shown}`]);
    expect(h.listeners.size).toBe(0);
    expect(h.lossListeners.size).toBe(0);
  });

  it('a connection lost before the first reply fails the run once, through the call', async () => {
    const h = harness();
    const done = h.controller.execute('SELECT * FROM big', false, { connection });
    await flush();
    h.lose('The connection to the back end was lost');
    await done;
    expect(h.tab.error).toBe('The connection to the back end was lost');
    expect(h.history).toEqual(['error 0 The connection to the back end was lost']);
    expect(h.lossListeners.size).toBe(0);
  });

  it('a stream that ended is not touched by a later loss of the connection', async () => {
    const h = await streamingRun('SELECT * FROM big', 2);
    h.emit({ chunkIndex: 0, rows: [{ n: 9 }], done: true });
    expect(h.lossListeners.size).toBe(0);
    h.lose('The connection to the back end was lost');
    expect(h.tab.error).toBeNull();
    expect(h.tab.result?.rows).toHaveLength(3);
  });

  it('a stream stopped half-way keeps the rows that came and says it was stopped', async () => {
    const h = await streamingRun('SELECT * FROM big', 2);
    h.tick(400);
    h.emit({ chunkIndex: 0, rows: [{ n: 2 }, { n: 3 }] });
    expect(h.view.liveRows).toHaveLength(4);
    const stopped = h.controller.stop();
    await flush();
    // The back end's last chunk of a cancelled stream, after Stop's reply.
    h.emit({ chunkIndex: 1, done: true, error: CANCELLED_TEXT });
    await stopped;
    expect(h.tab.result?.rows).toEqual([{ n: 0 }, { n: 1 }, { n: 2 }, { n: 3 }]);
    expect(h.view.stoppedEarly).toBe(true);
    expect(h.history).toEqual([`error 4 ${CANCELLED_TEXT}`]);
    // The next run starts without the mark.
    void h.controller.execute('SELECT 1', false, { connection });
    await flush();
    await flush();
    expect(h.view.stoppedEarly).toBe(false);
  });

  it('a stream stopped half-way whose cancelled last chunk comes before the cancel is answered still keeps its rows', async () => {
    const h = await streamingRun('SELECT * FROM big', 2);
    h.emit({ chunkIndex: 0, rows: [{ n: 2 }, { n: 3 }] });
    let answerCancel: () => void = () => undefined;
    h.holdCancel(new Promise<void>((resolve) => (answerCancel = resolve)));
    const stopped = h.controller.stop();
    await flush();
    // The server cancelled the statement at once: its last chunk says so before Stop's reply.
    h.emit({ chunkIndex: 1, rows: [{ n: 4 }], done: true, error: CANCELLED_TEXT });
    answerCancel();
    await stopped;
    expect(h.tab.error ?? null).toBeNull();
    expect(h.tab.result?.rows).toEqual([{ n: 0 }, { n: 1 }, { n: 2 }, { n: 3 }, { n: 4 }]);
    expect(h.view.stoppedEarly).toBe(true);
    expect(h.history).toEqual([`error 5 ${CANCELLED_TEXT}`]);
  });

  // A writing statement may have ended and committed before the Stop reached it: its last
  // chunk, which may come after Stop's own reply, then says it finished, with every row.
  it.each([
    ['before', true],
    ['after', false],
  ])('a stopped stream whose statement had already ended shows it finished, its last chunk %s the reply', async (_when, chunkFirst) => {
    const h = await streamingRun('WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d', 2);
    h.emit({ chunkIndex: 0, rows: [{ n: 2 }] });
    let answerCancel: () => void = () => undefined;
    h.holdCancel(new Promise<void>((resolve) => (answerCancel = resolve)));
    const stopped = h.controller.stop();
    await flush();
    if (chunkFirst) h.emit({ chunkIndex: 1, rows: [{ n: 3 }], done: true });
    answerCancel();
    await flush();
    if (!chunkFirst) h.emit({ chunkIndex: 1, rows: [{ n: 3 }], done: true });
    await stopped;
    expect(h.tab.error ?? null).toBeNull();
    expect(h.tab.result?.rows).toEqual([{ n: 0 }, { n: 1 }, { n: 2 }, { n: 3 }]);
    expect(h.view.stoppedEarly).toBeFalsy();
    expect(h.view.stopping).toBe(false);
    expect(h.history).toEqual(['success 4']);
  });

  it("chunks of a superseded stream change nothing", async () => {
    const h = await streamingRun('SELECT * FROM big', 2);
    const handler = h.listeners.get('query-stream-qs-1')!;
    const second = h.controller.execute('SELECT 1; SELECT 2', false, { connection });
    await flush();
    handler({ rows: [{ n: 99 }], chunkIndex: 0, totalRowsSoFar: 3, done: true });
    expect(h.tab.result).toBeNull();
    h.calls[1].answer.resolve(result(1));
    await flush();
    h.calls[2].answer.resolve(result(1, 'q', 5));
    await second;
    expect(h.tab.result?.rows).toEqual([{ n: 5 }]);
  });
});

describe('local sort', () => {
  it('compares numbers and bigints beyond 2^53 by exact value', () => {
    const rows = [{ v: 10 }, { v: 9007199254740993n }, { v: 9 }, { v: 9007199254740992 }, { v: null }, { v: -1n }];
    const asc = sortRowIndices(rows, [{ id: 's', column: 'v', direction: 'ASC', enabled: true }]).map((i) => rows[i].v);
    expect(asc).toEqual([null, -1n, 9, 10, 9007199254740992, 9007199254740993n]);
    const desc = sortRowIndices(rows, [{ id: 's', column: 'v', direction: 'DESC', enabled: true }]).map((i) => rows[i].v);
    expect(desc).toEqual([9007199254740993n, 9007199254740992, 10, 9, -1n, null]);
    expect(compareCells(9007199254740993n, 9007199254740992)).toBe(1);
  });

  it('orders the decimal texts of a numeric column by value, and a text column by collation', () => {
    // PostgreSQL numerics arrive as text, every digit kept.
    const rows = [{ v: '10.50' }, { v: '9.00' }, { v: '-2' }, { v: '100' }, { v: null }, { v: '-10.5' }, { v: '0.000' }, { v: '123456789012345678901234567890.1' }, { v: '-0' }];
    const asc = sortRowIndices(rows, [{ id: 's', column: 'v', direction: 'ASC', enabled: true }], new Set(['v'])).map((i) => rows[i].v);
    expect(asc).toEqual([null, '-10.5', '-2', '0.000', '-0', '9.00', '10.50', '100', '123456789012345678901234567890.1']);
    const desc = sortRowIndices(rows, [{ id: 's', column: 'v', direction: 'DESC', enabled: true }], new Set(['v'])).map((i) => rows[i].v);
    expect(desc.slice(0, 3)).toEqual(['123456789012345678901234567890.1', '100', '10.50']);
    // The same texts in a text column keep the text order the server's ORDER BY would give.
    const texts = sortRowIndices(rows.slice(0, 4), [{ id: 's', column: 'v', direction: 'ASC', enabled: true }]).map((i) => rows[i].v);
    expect(texts).toEqual(['-2', '10.50', '100', '9.00']);
  });

  it('breaks ties by the next sort and keeps text in collation order', () => {
    const rows = [{ a: 'b', n: 2 }, { a: 'a', n: 2 }, { a: 'c', n: 1 }];
    const order = sortRowIndices(rows, [
      { id: '1', column: 'n', direction: 'ASC', enabled: true },
      { id: '2', column: 'a', direction: 'ASC', enabled: true },
    ]);
    expect(order.map((i) => rows[i].a)).toEqual(['c', 'a', 'b']);
  });
});

describe('cancelledDetail', () => {
  it.each([
    ['the cancel alone', CANCELLED_TEXT, null],
    ["the server's text with its prefix", `ERROR: ${CANCELLED_TEXT}`, null],
    ['a failure after Stop', `${CANCELLED_TEXT}: connection reset by peer`, 'connection reset by peer'],
    [
      'a session given up after its cancel',
      `${CANCELLED_TEXT}: the server did not end it after the cancel, so its session was closed; a statement that changes data may still take effect there`,
      'the server did not end it after the cancel, so its session was closed; a statement that changes data may still take effect there',
    ],
    ['no cancel', 'syntax error at or near "x"', null],
    ['nothing', null, null],
  ])('%s', (_, error, detail) => {
    expect(cancelledDetail(error)).toBe(detail);
  });
});

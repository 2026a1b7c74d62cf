// Runs a query tab's text against its connection: the safety gate, one statement after the
// other for a script, the stream of a single read statement, Stop, and the history record.
// Each run has a generation; a reply, chunk or batch step of a run that is no longer the newest
// changes nothing the user sees, so a slow earlier run can never overwrite a newer one.
// Written against small interfaces so that it runs in tests with a fake service and events.

import type { QueryTabData } from '../../stores/appStore';
import type { ConnectionInfo, QueryResult, Row, StreamChunk } from '../../types';
import { analyzeSqlStatements, type PageQueryAnalysis } from '../../safety/queryAnalysis';
import { analyzeMongoScript, analyzeRedisScript } from '../../safety/queryAnalysis';
import { isStreamableQuery, sqlEngineOf, splitSqlStatements, statementsThatRun } from '../../sql';
import type { QueryHistoryRecord } from '../../services/historyService';
import { isBackendAnalysis, pageAnalysisOf } from '../../safety/backendAnalysis';

export const ROW_CAP = 100_000;
export const STREAM_REFRESH_MS = 300;
export const PREVIOUS_CANCEL_WAIT_MS = 3_000;
export const STOP_CANCEL_WAIT_MS = 8_000;
/** After Stop's reply, how long a stream's last chunk is waited for to say how it ended. */
export const STOP_END_WAIT_MS = 3_000;
export const CANCELLED_TEXT = 'canceling statement due to user request';

export interface RunService {
  execute(connectionId: string, query: string, confirmed: boolean, database?: string, readOnly?: boolean): Promise<QueryResult>;
  executeStream(connectionId: string, query: string, streamId: string, confirmed: boolean, database?: string): Promise<QueryResult>;
  cancelQuery(connectionId: string): Promise<unknown>;
  /** Resolves once the listener is in place; the returned function removes it. */
  listen(event: string, handler: (chunk: StreamChunk) => void): Promise<() => void>;
  /** Calls `handler` when the page loses the back end (the stream's events can no longer come); returns the function that stops it. */
  onConnectionLost?(handler: (reason: string) => void): () => void;
  addToHistory(record: QueryHistoryRecord): Promise<unknown>;
  createId(prefix: string): string;
  now(): number;
  /** Resolves after the given time; the tests replace it to control time-outs. */
  delay(ms: number): Promise<void>;
}

export interface BatchSummary {
  totalStatements: number;
  completedCount: number;
  failedAtIndex: number;
  failingStatement: string | null;
  totalTimeMs: number;
}

export interface QueryLogEntry {
  query: string;
  duration: number;
  rowCount: number;
  rowsAffected: number | bigint;
  success: boolean;
  error?: string;
}

/** What the view shows about a run besides the tab's own fields. */
export interface RunViewState {
  progressLabel: string | null;
  streaming: boolean;
  stopping: boolean;
  limitReached: boolean;
  streamedCount: number;
  /** The rows received so far while streaming; the last reply's rows are in the tab's result. */
  liveRows: Row[];
  batch: BatchSummary | null;
  /** Stop ended the stream before its last row: the result holds only the rows that came. */
  stoppedEarly: boolean;
  /** Which run the view shows begun (0 before the first): a new one restarts the elapsed time. */
  runId: number;
}

export const idleRunState: RunViewState = {
  progressLabel: null,
  streaming: false,
  stopping: false,
  limitReached: false,
  streamedCount: 0,
  liveRows: [],
  batch: null,
  stoppedEarly: false,
  runId: 0,
};

export interface RunSink {
  updateTab(fields: Partial<QueryTabData>): void;
  setView(fields: Partial<RunViewState>): void;
  /** The editor's current text, stored as the tab's query when a run ends. */
  editorText(): string;
  /** Called when a run begins, so the view drops its selection, sort and pending edits. */
  onRunStart?(): void;
  /** The view's query log: a script clears and shows it, every statement run one by one adds a line, a failure shows it. */
  log?: RunLog;
}

export interface RunLog {
  clear(): void;
  show(): void;
  add(entry: QueryLogEntry): void;
}

export interface RunTarget {
  connection: ConnectionInfo;
  /** Sent as `database` with every run when set. */
  activeDatabase?: string;
  /** Every statement runs on the back end's read-only path, one by one (never streamed). */
  readOnly?: boolean;
  /** The statements the back end's grade found in the text (scriptGate.ts): run as they are, instead of the page's own split. */
  statements?: string[];
}

export type GateOutcome = { kind: 'run' } | { kind: 'confirm'; analysis: PageQueryAnalysis } | { kind: 'nothing' };

function isSqlCapable(connection: ConnectionInfo): boolean {
  return connection.capabilities?.hasSql !== false;
}

/** Grades the text by the connection's rules: whether it may run now, needs a confirmation, or is blank. */
export function gateQuery(text: string, connection: ConnectionInfo): GateOutcome {
  if (!text.trim()) return { kind: 'nothing' };
  let analysis: PageQueryAnalysis | null = null;
  if (connection.driver === 'mongodb') analysis = analyzeMongoScript(text);
  else if (connection.driver === 'redis') analysis = analyzeRedisScript(text);
  else if (isSqlCapable(connection)) {
    const engine = sqlEngineOf(connection.driver);
    analysis = analyzeSqlStatements(splitSqlStatements(text, engine), engine);
  }
  if (analysis && (analysis.riskLevel === 'blocked' || analysis.requiresConfirmation)) return { kind: 'confirm', analysis };
  return { kind: 'run' };
}

const BACKEND_REFUSAL = /^This (.+?) operation requires confirmation\b/;

/**
 * The back end grades each statement again and refuses one that needs a confirmation the page
 * did not ask for (when the page decided by its own rules, which can be milder). Such a refusal
 * becomes the confirmation the back end asks for, with the reason its analysis gives.
 */
export function backendConfirmationOf(message: string, text: string, analysis?: unknown): PageQueryAnalysis | null {
  const match = BACKEND_REFUSAL.exec(message);
  if (!match) return null;
  if (isBackendAnalysis(analysis) && analysis.requiresConfirmation) return { ...pageAnalysisOf(analysis), statementCount: text ? 1 : 0 };
  const operationType = match[1];
  return {
    riskLevel: 'warning',
    operationType,
    message: `This ${operationType} operation requires confirmation`,
    details: null,
    requiresConfirmation: true,
    estimatedAffectedRows: null,
    suggestions: [],
    targetTable: null,
    statementCount: text ? 1 : 0,
  };
}

/** The analysis a refusal of the back end's gate carries (services/call.ts keeps it on the error). */
function analysisOf(error: unknown): unknown {
  return error !== null && typeof error === 'object' ? (error as { analysis?: unknown }).analysis : undefined;
}

export function isCancelledError(error: string | null | undefined): boolean {
  return !!error && error.includes(CANCELLED_TEXT);
}

/**
 * What a cancelled run's error says beyond the cancel, when it says more: "{cancel}: {more}" (a
 * failure that came after Stop, or the back end's word that the server never said the
 * statement ended, so that a write may still take effect).
 */
export function cancelledDetail(error: string | null | undefined): string | null {
  if (!error) return null;
  const at = error.indexOf(`${CANCELLED_TEXT}: `);
  if (at < 0) return null;
  return error.slice(at + CANCELLED_TEXT.length + 2).trim() || null;
}

/** A stopped run's failure reads as cancelled, whatever the driver said about it. */
function failureAfterStop(run: { stopped: boolean }, message: string): string {
  return run.stopped && !isCancelledError(message) ? `${CANCELLED_TEXT}: ${message}` : message;
}

function messageOf(error: unknown): string {
  const text = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return text || 'Query execution failed';
}

/** Waits for the promise or the time-out, whichever comes first; its outcome is ignored. */
async function settleWithin(promise: Promise<unknown>, ms: number, delay: RunService['delay']): Promise<void> {
  await Promise.race([promise.then(() => undefined, () => undefined), delay(ms)]);
}

function addAffected(sum: number | bigint, value: number | bigint): number | bigint {
  if (typeof sum === 'bigint' || typeof value === 'bigint') return BigInt(sum) + BigInt(value);
  return sum + value;
}

interface ActiveRun {
  generation: number;
  connectionId: string;
  executing: boolean;
  streaming: boolean;
  stopped: boolean;
  /** Stop came while the stream's rows were shown: the Stop, not the last chunk, ends the run. */
  stoppedStreaming?: boolean;
  unlisten: (() => void) | null;
  /** Set while a stream has not recorded its outcome: a run given up on records it as cancelled. */
  abandon?: () => void;
  /** Set while a stream shows its rows: they become the tab's result when Stop ends it. */
  keepReceived?: () => void;
  /** Settles when the stream's last chunk has come (or the stream ended otherwise). */
  streamEnded?: Promise<void>;
  /** The stream's first reply came after Stop: only its last chunk says whether it was cancelled. */
  repliedAfterStop?: boolean;
}

export interface RunOutcome {
  /** Set when the back end refused the text until it is confirmed. */
  needsConfirmation?: PageQueryAnalysis;
}

export class RunController {
  private generation = 0;
  private active: ActiveRun | null = null;
  private disposed = false;

  constructor(
    private readonly service: RunService,
    private readonly sink: RunSink,
  ) {}

  /** Whether a run is executing or streaming, i.e. Stop applies. */
  get busy(): boolean {
    return !!this.active && (this.active.executing || this.active.streaming);
  }

  /** The tab is gone: its run still in flight is cancelled on the server, as no Stop can reach it any more. */
  dispose(): void {
    const run = this.active;
    if (run && (run.executing || run.streaming) && !run.stopped) this.service.cancelQuery(run.connectionId).catch(() => undefined);
    this.disposed = true;
    this.generation++;
    this.active?.unlisten?.();
    this.active?.abandon?.();
    this.active = null;
  }

  private isCurrent(run: ActiveRun): boolean {
    return !this.disposed && run.generation === this.generation;
  }

  /** Executes the text (already through the gate) and resolves when its first phase is over. */
  async execute(text: string, confirmed: boolean, target: RunTarget): Promise<RunOutcome> {
    if (!text.trim()) return {};
    const { connection } = target;
    const sqlCapable = isSqlCapable(connection);
    const engine = sqlEngineOf(connection.driver);
    const statements = !sqlCapable ? [text.trim()] : statementsThatRun(target.statements ?? splitSqlStatements(text, engine), engine);
    if (statements.length === 0) return {};
    const isBatch = sqlCapable && statements.length > 1;
    const streams =
      !target.readOnly &&
      sqlCapable &&
      statements.length === 1 && isStreamableQuery(statements[0]) && connection.capabilities?.hasStreaming !== false;

    const previous = this.active;
    const previousInFlight = !!previous && (previous.executing || previous.streaming);
    previous?.unlisten?.();
    if (previous) previous.unlisten = null;
    previous?.abandon?.();
    const run: ActiveRun = {
      generation: ++this.generation,
      connectionId: connection.id,
      executing: true,
      streaming: false,
      stopped: false,
      unlisten: null,
    };
    this.active = run;

    // A run of this tab still in flight is cancelled, and its cancellation awaited, before the
    // new one starts. With none in flight the wait would only delay the first rows: the back
    // end pre-empts whatever the connection's previous editor query still runs as the new
    // statement starts.
    if (previousInFlight) {
      await settleWithin(this.service.cancelQuery(connection.id), PREVIOUS_CANCEL_WAIT_MS, this.service.delay);
      if (!this.isCurrent(run)) return {};
      // Stopped while it waited: nothing of it went out, and Stop may already have drawn the
      // tab idle, which starting now would undo for good.
      if (run.stopped) {
        run.executing = false;
        return {};
      }
    }

    if (streams) return this.stream(run, text, statements[0], confirmed, target);
    this.showRunStarted();
    return this.oneByOne(run, text, statements, isBatch, confirmed, target);
  }

  /**
   * The tab shows the run begun: executing, without the previous outcome, selection, sort or
   * pending edits. A stream calls it right after its command has gone out, so that drawing this
   * state never holds up the statement (the page draws it while the server already works).
   */
  private showRunStarted(): void {
    this.sink.updateTab({ isExecuting: true, error: null, errorAt: null, result: null });
    this.sink.onRunStart?.();
    this.sink.setView({ ...idleRunState, runId: this.generation });
  }

  /** Stop: cancel on the server, wait at most 8 s, then end the run here whatever happened. */
  async stop(): Promise<void> {
    const run = this.active;
    if (!run || !(run.executing || run.streaming) || run.stopped) return;
    run.stopped = true;
    run.stoppedStreaming = run.streaming;
    this.sink.setView({ stopping: true });
    await settleWithin(this.service.cancelQuery(run.connectionId), STOP_CANCEL_WAIT_MS, this.service.delay);
    // A statement may have ended, and committed what it wrote, before the Stop reached it: the
    // stream's last chunk, which can come after that reply, says whether it was cancelled. The
    // same holds for a first reply that came while the cancel was on its way: the reply, Stop's
    // answer and the last chunk travel apart, in any order.
    if ((run.streaming || run.repliedAfterStop) && run.streamEnded)
      await settleWithin(run.streamEnded, STOP_END_WAIT_MS, this.service.delay);
    // A stream still waiting for its first reply keeps listening: its last chunk, before or
    // after that reply, says whether the statement was cancelled and ends the listening.
    if (!run.executing) {
      run.unlisten?.();
      run.unlisten = null;
      run.abandon?.();
    }
    const wasStreaming = run.streaming;
    run.executing = false;
    run.streaming = false;
    if (!this.isCurrent(run)) return;
    this.sink.setView({ streaming: false, stopping: false, progressLabel: null });
    // The grid showed every row received; the result keeps them, marked as cut short, rather
    // than going back to the first reply's rows as if they were all there is.
    if (wasStreaming) {
      run.keepReceived?.();
      this.sink.setView({ liveRows: [], stoppedEarly: !!run.keepReceived });
    }
    run.keepReceived = undefined;
    this.sink.updateTab({ isExecuting: false });
  }

  private database(target: RunTarget): string | undefined {
    return target.activeDatabase || undefined;
  }

  private record(target: RunTarget, text: string, status: 'success' | 'error', executionTimeMs: number, rowCount: number, errorMessage?: string): void {
    const record: QueryHistoryRecord = {
      id: this.service.createId('qh'),
      query: text.trim(),
      connectionId: target.connection.id,
      connectionName: target.connection.name || 'Unknown',
      databaseName: target.activeDatabase || target.connection.database || 'Unknown',
      executedAt: this.service.now(),
      executionTimeMs: Math.round(executionTimeMs),
      rowCount,
      status,
    };
    if (errorMessage !== undefined) record.errorMessage = errorMessage;
    this.service.addToHistory(record).catch((error) => console.warn('Could not record the query in history', error));
  }

  private fail(run: ActiveRun, message: string): void {
    run.executing = false;
    run.streaming = false;
    run.unlisten?.();
    run.unlisten = null;
    if (!this.isCurrent(run)) return;
    this.sink.updateTab({ error: message, errorAt: this.service.now(), result: null, isExecuting: false, query: this.sink.editorText() });
    this.sink.setView({ streaming: false, stopping: false, progressLabel: null, liveRows: [] });
  }

  private async oneByOne(run: ActiveRun, text: string, statements: string[], isBatch: boolean, confirmed: boolean, target: RunTarget): Promise<RunOutcome> {
    const total = statements.length;
    const log = this.sink.log;
    let timeSum = 0;
    let affectedSum: number | bigint = 0;
    let last: QueryResult | null = null;
    if (isBatch) {
      this.sink.setView({ progressLabel: `Executing 1 of ${total}...` });
      log?.clear();
      log?.show();
    }
    for (let i = 0; i < total; i++) {
      // A stopped or superseded script starts no further statement.
      if (run.stopped || !this.isCurrent(run)) {
        // The statements before this one ran: the script is kept in history as cancelled.
        if (i > 0) this.record(target, text, 'error', timeSum, 0, CANCELLED_TEXT);
        if (i > 0 && this.isCurrent(run)) {
          this.fail(run, CANCELLED_TEXT);
          if (isBatch) this.sink.setView({ batch: { totalStatements: total, completedCount: i, failedAtIndex: i, failingStatement: statements[i], totalTimeMs: timeSum } });
        }
        run.executing = false;
        return {};
      }
      if (isBatch) this.sink.setView({ progressLabel: `Executing ${i + 1} of ${total}...` });
      const statement = statements[i];
      try {
        const reply = target.readOnly
          ? await this.service.execute(target.connection.id, statement, confirmed, this.database(target), true)
          : await this.service.execute(target.connection.id, statement, confirmed, this.database(target));
        last = reply;
        timeSum += reply.executionTimeMs;
        affectedSum = addAffected(affectedSum, reply.affectedRows);
        if (this.isCurrent(run)) log?.add({ query: statement.trim(), duration: reply.executionTimeMs, rowCount: reply.rows.length, rowsAffected: reply.affectedRows, success: true });
      } catch (error) {
        const message = messageOf(error);
        const refusal = !confirmed && i === 0 ? backendConfirmationOf(message, statement, analysisOf(error)) : null;
        if (refusal && !run.stopped) {
          run.executing = false;
          if (this.isCurrent(run)) {
            this.sink.updateTab({ isExecuting: false, query: this.sink.editorText() });
            this.sink.setView({ progressLabel: null });
            return { needsConfirmation: refusal };
          }
          return {};
        }
        const failed: QueryLogEntry = { query: statement.trim() || text.trim(), duration: 0, rowCount: 0, rowsAffected: 0, success: false, error: message };
        this.record(target, text, 'error', timeSum, 0, message);
        this.fail(run, failureAfterStop(run, message));
        if (this.isCurrent(run)) {
          log?.add(failed);
          log?.show();
          if (isBatch) this.sink.setView({ batch: { totalStatements: total, completedCount: i, failedAtIndex: i, failingStatement: statement, totalTimeMs: timeSum } });
        }
        return {};
      }
    }
    run.executing = false;
    this.record(target, text, 'success', timeSum, last?.rows.length ?? 0);
    if (!this.isCurrent(run) || !last) return {};
    if (isBatch) this.sink.setView({ batch: { totalStatements: total, completedCount: total, failedAtIndex: -1, failingStatement: null, totalTimeMs: timeSum } });
    this.sink.updateTab({
      result: { ...last, affectedRows: affectedSum, executionTimeMs: timeSum, query: text },
      isExecuting: false,
      query: this.sink.editorText(),
      executedAt: this.service.now(),
      error: null,
      errorAt: null,
    });
    this.sink.setView({ progressLabel: null });
    return {};
  }

  private async stream(run: ActiveRun, text: string, statement: string, confirmed: boolean, target: RunTarget): Promise<RunOutcome> {
    const streamId = this.service.createId('qs');
    const started = this.service.now();
    const buffer: Row[] = [];
    let first: QueryResult | null = null;
    let capped = false;
    let finished = false;
    let lastPublish = 0;
    // One history record per run, written when the run's outcome is known: a stream whose first
    // reply came may still be cancelled (Stop, or a run on the same connection pre-empting it).
    let recorded = false;
    const recordOnce = (status: 'success' | 'error', executionTimeMs: number, rowCount: number, message?: string) => {
      if (recorded) return;
      recorded = true;
      run.abandon = undefined;
      this.record(target, text, status, executionTimeMs, rowCount, message);
    };
    // Chunks are taken in chunkIndex order; one that comes early waits here for its turn,
    // and all of them wait for the first reply, whose rows come first.
    const waiting = new Map<number, StreamChunk>();
    let nextIndex = 0;

    let endStream: () => void = () => undefined;
    run.streamEnded = new Promise<void>((resolve) => (endStream = resolve));
    const finish = (failure?: string) => {
      if (finished) return;
      finished = true;
      endStream();
      run.streaming = false;
      run.keepReceived = undefined;
      run.unlisten?.();
      run.unlisten = null;
      if (capped) this.service.cancelQuery(target.connection.id).catch(() => undefined);
      if (failure !== undefined) recordOnce('error', 0, 0, failure);
      else recordOnce('success', first?.executionTimeMs ?? this.service.now() - started, buffer.length);
      if (!this.isCurrent(run)) return;
      if (failure !== undefined) {
        this.fail(run, failure);
        return;
      }
      this.sink.setView({ streaming: false, limitReached: capped, streamedCount: buffer.length, liveRows: [] });
      if (first) {
        this.sink.updateTab({ result: { ...first, rows: buffer.slice(), executionTimeMs: this.service.now() - started, query: text } });
      }
      if (!run.executing && !run.streaming && run.stopped) this.sink.setView({ stopping: false });
    };

    const take = (rows: Row[]) => {
      const fits = Math.min(ROW_CAP - buffer.length, rows.length);
      for (let i = 0; i < fits; i++) buffer.push(rows[i]);
      if (buffer.length >= ROW_CAP) capped = true;
    };

    const drain = () => {
      if (!first || finished) return;
      let chunk = waiting.get(nextIndex);
      while (chunk && !finished) {
        waiting.delete(nextIndex);
        nextIndex++;
        if (!capped) take(chunk.rows);
        if (chunk.done && chunk.error) {
          // The cancel of the user's Stop can end the statement before its own reply comes:
          // the Stop then ends the run, keeping the rows that came.
          if (run.stoppedStreaming) {
            endStream();
            return;
          }
          finish(chunk.error);
          return;
        }
        const now = this.service.now();
        if (chunk.done || capped) {
          finish();
          return;
        }
        if (now - lastPublish >= STREAM_REFRESH_MS && this.isCurrent(run)) {
          lastPublish = now;
          this.sink.setView({ streamedCount: buffer.length, liveRows: buffer.slice() });
        }
        chunk = waiting.get(nextIndex);
      }
    };

    const onChunk = (chunk: StreamChunk) => {
      if (finished || !this.isCurrent(run)) return;
      waiting.set(chunk.chunkIndex, chunk);
      drain();
    };

    const unlisten = await this.service.listen(`query-stream-${streamId}`, onChunk);
    if (!this.isCurrent(run) || run.stopped) {
      unlisten();
      run.executing = false;
      return {};
    }
    // A stream's chunks come only on the connection its call went out on: once that is lost,
    // no last chunk will end it. Before the first reply the call's own failure ends the run.
    const stopHearingLoss = this.service.onConnectionLost?.((reason) => {
      if (first) finish(failureAfterStop(run, reason));
    });
    run.unlisten = () => {
      unlisten();
      stopHearingLoss?.();
    };
    // From here on the statement is the server's: given up on before it ends, it was cancelled.
    run.abandon = () => recordOnce('error', this.service.now() - started, buffer.length, CANCELLED_TEXT);

    let reply: QueryResult;
    try {
      const replied = this.service.executeStream(target.connection.id, statement, streamId, confirmed, this.database(target));
      // Nothing the page has sent can answer within this task: the chunks and the reply come
      // after the run-start state is set.
      this.showRunStarted();
      reply = await replied;
    } catch (error) {
      const message = messageOf(error);
      const refusal = !confirmed ? backendConfirmationOf(message, statement, analysisOf(error)) : null;
      run.unlisten?.();
      run.unlisten = null;
      if (refusal && !run.stopped && this.isCurrent(run)) {
        run.executing = false;
        run.abandon = undefined;
        this.sink.updateTab({ isExecuting: false, query: this.sink.editorText() });
        return { needsConfirmation: refusal };
      }
      const shown = failureAfterStop(run, message);
      recordOnce('error', 0, 0, shown);
      this.fail(run, shown);
      return {};
    }
    run.executing = false;
    // A done chunk that came before the reply and carries an error (a statement failed or
    // cancelled after it started) ends the run as a failure.
    const failed = [...waiting.values()].find((chunk) => chunk.done && chunk.error);
    if (failed?.error) {
      finished = true;
      recordOnce('error', 0, 0, failed.error);
      this.fail(run, failed.error);
      return {};
    }
    first = reply;
    if (!this.isCurrent(run)) {
      run.unlisten?.();
      run.unlisten = null;
      return {};
    }
    take(reply.rows);
    if (capped) {
      this.sink.updateTab({ isExecuting: false, executedAt: this.service.now(), error: null, errorAt: null, query: this.sink.editorText() || text });
      finish();
      return {};
    }
    if (run.stopped) {
      // Stop came while the first reply was on its way: nothing streams any more, but the
      // stream's last chunk may still be on its way to say the statement was cancelled.
      run.repliedAfterStop = true;
    } else {
      run.streaming = true;
      run.keepReceived = () => {
        this.sink.updateTab({ result: { ...reply, rows: buffer.slice(), executionTimeMs: this.service.now() - started, query: text } });
        this.sink.setView({ streamedCount: buffer.length });
      };
      lastPublish = this.service.now();
      this.sink.setView({ streaming: true, streamedCount: buffer.length, liveRows: buffer.slice() });
    }
    this.sink.updateTab({
      result: { ...reply, rows: buffer.slice(), query: text },
      isExecuting: false,
      query: this.sink.editorText() || text,
      executedAt: this.service.now(),
      error: null,
      errorAt: null,
    });
    drain();
    return {};
  }
}

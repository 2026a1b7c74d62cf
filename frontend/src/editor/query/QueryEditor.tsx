// The view of a query tab: the code editor above the results. Runs go through the run
// controller; the tab's own fields change only through the store's query-tab actions.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Loader2, Play, Square, Wand2 } from 'lucide-react';
import { useAppStore, type QueryTabData } from '../../stores/appStore';
import { useEditorBridge, type BridgedEditor, type RunOptions } from '../../stores/editorBridge';
import { useEditorFontSize, useSettingsStore } from '../../stores/settingsStore';
import { resolveTheme } from '../../lib/appearance';
import { createId } from '../../lib/ids';
import { listen, onConnectionLost } from '../../platform/bridge';
import { queryService } from '../../services/queryService';
import { historyService } from '../../services/historyService';
import { DangerousQueryDialog } from '../../components/safety/DangerousQueryDialog';
import { ConfirmDialog } from '../../components/ui/ConfirmDialog';
import type { PageQueryAnalysis } from '../../safety/queryAnalysis';
import type { TabViewProps } from '../../views/tabViewRegistry';
import type { StreamChunk } from '../../types';
import { useActiveTabKeydown, useTabActive } from '../../components/tabs/TabActive';
import { MonacoEditor, type CodeEditor, type Monaco } from '../monaco/MonacoEditor';
import { replaceAllText } from '../monaco/replaceText';
import { refreshOpenSuggestions } from '../monaco/refreshOpenSuggestions';
import { DARK_THEME, LIGHT_THEME } from '../monaco/themes';
import { decideScript, type ScriptGrader } from './scriptGate';
import { RunController, idleRunState, isCancelledError, ROW_CAP, type RunLog, type RunService, type RunViewState } from './runController';
import { ResultFooter, ResultPane, ResultStatusActions, ResultToolbarItems, useResultArea, type ResultArea } from './ResultPane';
import { formatDuration, successSummaryFor } from './summaries';
import { ElapsedTime, useRunStart } from './elapsedTime';
import { registerLanguageSupport } from '../languages/registration';
import { mongoDataOf, sqlDataOf } from '../languages/editorData';
import { HistoryButton, useHistoryPopover } from '../history/HistoryButton';
import { useRedisStringCell } from '../redis/useRedisStringCell';
import { DatabasePicker } from './DatabasePicker';
import { registerChartView } from './chartView';
import { shortcutLabel } from '../../lib/platform';
import { discardQuestion, tabRunKeyApplies } from './runKey';
import { useObservedBox } from '../../hooks/useObservedBox';
import { useLatest } from '../../hooks/useLatest';
import { warmResultGrid } from '../../components/results';
import { modalDialogOpen } from '../../lib/openModals';

// The chart view stays in its own chunk until a result is first shown as a chart.
registerChartView(() => import('../../components/charts/ChartView'));

const SAVE_DELAY_MS = 300;
const AUTO_RUN_DELAY_MS = 150;

const runService: RunService = {
  execute: (id, query, confirmed, database, readOnly) => queryService.execute(id, query, confirmed, database, readOnly),
  executeStream: (id, query, streamId, confirmed, database) => queryService.executeStream(id, query, streamId, confirmed, database),
  cancelQuery: (id) => queryService.cancelQuery(id),
  listen: (event, handler) => listen<StreamChunk>(event, (e) => handler(e.payload)),
  onConnectionLost,
  addToHistory: (record) => historyService.addToHistory(record),
  createId,
  now: () => Date.now(),
  delay: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

const gradeScript: ScriptGrader = (connectionId, text) => queryService.analyzeScript(connectionId, text);

function editorLanguage(tab: TabViewProps['connection']): string {
  if (tab.capabilities?.hasSql !== false) return 'sql';
  if (tab.capabilities?.editorLanguage === 'javascript') return 'mongodb';
  if (tab.capabilities?.editorLanguage === 'redis') return 'redis';
  return 'plaintext';
}

export function QueryEditor({ tab, connection }: TabViewProps) {
  const data = tab.data as QueryTabData;
  useEffect(() => warmResultGrid(), []);
  const tabId = data.id;
  const updateQueryTab = useAppStore((s) => s.updateQueryTab);
  const theme = useSettingsStore((s) => s.theme);
  const editorTheme = resolveTheme(theme) === 'light' ? LIGHT_THEME : DARK_THEME;
  const fontSize = useEditorFontSize();
  const setActiveDatabase = useAppStore((s) => s.setQueryTabActiveDatabase);
  const history = useHistoryPopover();
  const isMongo = connection.driver === 'mongodb';
  const tabDatabase = data.activeDatabase || connection.database || undefined;
  const redisCell = useRedisStringCell(data, connection.id, connection.driver === 'redis');

  const editorRef = useRef<CodeEditor | null>(null);
  const monacoRef = useRef<Monaco | null>(null);
  const saveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [view, setViewState] = useState<RunViewState>(idleRunState);
  const area = useRef<ResultArea | null>(null);
  const resultsElement = useRef<HTMLDivElement>(null);
  const resultsBox = useObservedBox(resultsElement);
  const boxOfResults = useCallback(() => resultsBox.current, [resultsBox]);
  const [confirmation, setConfirmation] = useState<{ text: string; analysis: PageQueryAnalysis; options: RunOptions; statements?: string[] } | null>(null);

  const latest = useRef({ data, connection });
  latest.current = { data, connection };

  const controller = useMemo(
    () =>
      new RunController(runService, {
        updateTab: (fields) => updateQueryTab(tabId, fields),
        setView: (fields) => setViewState((state) => ({ ...state, ...fields })),
        editorText: () => editorRef.current?.getValue() ?? latest.current.data.query,
        // The text is saved as the run is drawn begun, after its statement has gone out: saved
        // earlier, drawing the saved tab would hold up the gate's answer and so the statement.
        onRunStart: () => {
          hideCompletionsRef.current();
          saveRef.current();
          area.current?.reset();
        },
        log: {
          clear: () => area.current?.runLog.clear(),
          show: () => area.current?.runLog.show(),
          add: (entry) => area.current?.runLog.add(entry),
        } satisfies RunLog,
      }),
    [tabId, updateQueryTab],
  );
  useEffect(() => () => controller.dispose(), [controller]);

  const saveNow = useCallback(() => {
    if (saveTimer.current) clearTimeout(saveTimer.current);
    saveTimer.current = null;
    const text = editorRef.current?.getValue();
    if (text !== undefined && text !== latest.current.data.query) updateQueryTab(tabId, { query: text });
  }, [tabId, updateQueryTab]);
  const saveRef = useLatest(saveNow);

  // A completion box left open would stay over the editor for the whole run. Closing it takes
  // the editor a few milliseconds of its own: done from the click, they would hold up the
  // gate's answer, which comes back within them, and so the statement.
  const hideCompletions = useCallback(() => editorRef.current?.trigger('run', 'hideSuggestWidget', null), []);
  const hideCompletionsRef = useLatest(hideCompletions);

  // From a press (or a save's reload) until its run has begun and its first rows are in, the
  // rows shown stay while the grade and the stream's set-up go to the back end and come back,
  // and are dropped when the run begins: meanwhile the result takes no edit. A count, as a
  // newer press may overtake an older one still waiting for its grade.
  const [runsComing, setRunsComing] = useState(0);
  const whileRunComes = useCallback(async (work: () => Promise<void>) => {
    setRunsComing((n) => n + 1);
    try {
      await work();
    } finally {
      setRunsComing((n) => n - 1);
    }
  }, []);

  const execute = useCallback(
    (text: string, confirmed: boolean, options: RunOptions = {}, statements?: string[]) =>
      whileRunComes(async () => {
        const { data: current, connection: conn } = latest.current;
        const outcome = await controller.execute(text, confirmed, { connection: conn, activeDatabase: current.activeDatabase, readOnly: options.readOnly, statements });
        if (outcome.needsConfirmation) setConfirmation({ text, analysis: outcome.needsConfirmation, options });
      }),
    [controller, whileRunComes],
  );

  // The grade is a round trip to the back end, and until it is back the tab shows nothing
  // running, so another press (the second click of a double click) can come meanwhile. Only
  // the newest press goes on: an earlier one would run its text again, or run an older text
  // over the newer one when its grade comes back last.
  const latestPress = useRef(0);
  const runThroughGate = useCallback(
    (text: string, options: RunOptions = {}) =>
      whileRunComes(async () => {
        const press = ++latestPress.current;
        const decision = await decideScript(text, latest.current.connection, gradeScript);
        if (press !== latestPress.current) return;
        if (decision.kind !== 'run') {
          hideCompletions();
          saveNow();
        }
        if (decision.kind === 'nothing') return;
        if (decision.kind === 'confirm') {
          setConfirmation({ text, analysis: decision.analysis, options, statements: decision.statements });
          return;
        }
        await execute(text, decision.confirmed, options, decision.statements);
      }),
    [execute, hideCompletions, saveNow, whileRunComes],
  );

  const [discardAsk, setDiscardAsk] = useState<{ count: number; options: RunOptions } | null>(null);
  const run = useCallback(async (options: RunOptions = {}, discardConfirmed = false) => {
    // A run clears the grid: pending edits go only when the user says so.
    const pending = area.current?.edits.changeStats.total ?? 0;
    if (pending > 0 && !discardConfirmed) {
      setDiscardAsk({ count: pending, options });
      return;
    }
    const editor = editorRef.current;
    let text = latest.current.data.query;
    if (editor) {
      const selection = editor.getSelection();
      const selected = selection ? (editor.getModel()?.getValueInRange(selection) ?? '') : '';
      text = selected.trim() ? selected : editor.getValue();
    }
    // The grade is asked for first, and the statement waits for its answer. A completion box
    // left open is closed once the statement is out (or the gate has answered otherwise).
    await runThroughGate(text, options);
  }, [runThroughGate]);

  const busy = !!data.isExecuting || view.streaming;
  const runOrStop = useCallback(() => {
    if (view.stopping) return;
    if (busy) void controller.stop();
    else void run();
  }, [busy, controller, run, view.stopping]);

  const latestRun = useRef(run);
  latestRun.current = run;
  const shown = useTabActive();
  const tabActive = useRef(shown);
  tabActive.current = shown;

  // The element of this tab that last took the focus, floating layers (a cell editor) included:
  // their focus events reach the tab through React's tree.
  const focusedInTab = useRef<EventTarget | null>(null);

  const onMount = useCallback(
    (editor: CodeEditor, api: Monaco) => {
      editorRef.current = editor;
      monacoRef.current = api;
      // A tab opened to write a query takes the keyboard as soon as its editor exists, unless a
      // dialog opened while the editor loaded holds it (quick open, a confirmation), or the
      // user already works in the tab's result: a cell editor opened on a key preview's value
      // while the code editor loaded would close on losing the focus.
      const userHoldsFocus = focusedInTab.current !== null && focusedInTab.current === document.activeElement;
      if (tabActive.current && !modalDialogOpen() && !userHoldsFocus) editor.focus();
      // Whatever takes the focus may close the tab (its close button, its menu), and a closed
      // tab is remembered, to be reopened, with the text saved at that moment: a save still
      // waiting for its delay would be lost with the view.
      editor.onDidBlurEditorText(() => saveRef.current());
      editor.addAction({
        id: 'run-query',
        label: 'Run Query',
        keybindings: [api.KeyMod.CtrlCmd | api.KeyCode.Enter],
        run: () => void latestRun.current(),
      });
      editor.addAction({
        id: 'show-history',
        label: 'Show Query History',
        keybindings: [api.KeyMod.CtrlCmd | api.KeyCode.KeyH],
        run: () => history.toggle(),
      });
      refreshOpenSuggestions(editor, (namesChanged) =>
        useAppStore.subscribe((state, previous) => {
          if (state.tableColumns !== previous.tableColumns || state.databaseObjects !== previous.databaseObjects || state.schemas !== previous.schemas)
            namesChanged();
        }),
      );
      registerLanguageSupport(api, {
        sql: () => sqlDataOf(useAppStore.getState()),
        mongo: () => mongoDataOf(useAppStore.getState(), latest.current.data.activeDatabase || latest.current.connection.database || undefined),
      });
      editor.addAction({
        id: 'format-sql',
        label: 'Format SQL',
        // Shift+Alt+F on every system; Ctrl+Shift+I too, the code editor's own key on Linux.
        keybindings: [api.KeyMod.Shift | api.KeyMod.Alt | api.KeyCode.KeyF, api.KeyMod.CtrlCmd | api.KeyMod.Shift | api.KeyCode.KeyI],
        run: () => editor.getAction('editor.action.formatDocument')?.run(),
      });
      // The bridge hands back ranges it got from this same editor, so its loose types fit.
      useEditorBridge.getState().registerEditor(tabId, editor as unknown as BridgedEditor, (options) => latestRun.current(options));
    },
    [tabId, history.toggle],
  );

  const insertQuery = useCallback(
    (query: string) => {
      const editor = editorRef.current;
      if (editor) replaceAllText(editor, query);
      editor?.focus();
      updateQueryTab(tabId, { query });
    },
    [tabId, updateQueryTab],
  );
  const runHistoryQuery = useCallback(
    (query: string) => {
      insertQuery(query);
      history.close();
      setTimeout(() => void latestRun.current(), 100);
    },
    [insertQuery, history.close],
  );

  useEffect(
    () => () => {
      if (saveTimer.current) clearTimeout(saveTimer.current);
      useEditorBridge.getState().unregisterEditor(tabId);
    },
    [tabId],
  );

  // Auto-run once, a moment after the view is ready.
  const autoRan = useRef(false);
  useEffect(() => {
    if (autoRan.current || !data.autoExecute || !data.query.trim()) return;
    autoRan.current = true;
    const timer = setTimeout(() => {
      updateQueryTab(tabId, { autoExecute: false });
      void latestRun.current();
    }, AUTO_RUN_DELAY_MS);
    return () => clearTimeout(timer);
  }, [data.autoExecute, data.query, tabId, updateQueryTab]);

  useActiveTabKeydown((event) => {
    if (!tabRunKeyApplies(event, document.activeElement)) return;
    event.preventDefault();
    runOrStop();
  });

  const onChange = useCallback(
    (text: string) => {
      if (saveTimer.current) clearTimeout(saveTimer.current);
      saveTimer.current = setTimeout(() => {
        saveTimer.current = null;
        updateQueryTab(tabId, { query: text });
      }, SAVE_DELAY_MS);
    },
    [tabId, updateQueryTab],
  );

  const result = data.result ?? null;
  const results = useResultArea({ data, view, connection, rerun: (text) => void runThroughGate(text), redisCell, runComing: runsComing > 0 });
  area.current = results;
  const runStart = useRunStart(busy, view.runId);
  const cancelled = isCancelledError(data.error);

  // The hint of a sampled key, while the tab still shows that sample's command and its outcome.
  const assist = data.redisPreviewAssist as { boundQuery?: unknown; message?: unknown } | undefined;
  const redisHint =
    connection.driver === 'redis' &&
    typeof assist?.message === 'string' &&
    typeof assist.boundQuery === 'string' &&
    data.query.trim() === assist.boundQuery.trim() &&
    (!!data.result || !!data.error) &&
    !data.isExecuting
      ? assist.message
      : null;
  const rowCountText = (n: number) => `${n.toLocaleString()} ${n === 1 ? 'row' : 'rows'}`;
  const rowText = (() => {
    if (!result) return '';
    if (result.columns.length === 0) {
      if (view.batch && view.batch.failedAtIndex === -1) return `${view.batch.totalStatements} statements`;
      return successSummaryFor(result.query, result.affectedRows).rowText;
    }
    if (view.streaming) return `${rowCountText(view.streamedCount)}…`;
    if (view.limitReached) return `${rowCountText(result.rows.length)} (limit reached)`;
    if (view.stoppedEarly) return `${rowCountText(result.rows.length)} (stopped)`;
    return rowCountText(result.rows.length);
  })();

  const buttonLabel = view.stopping ? 'Stopping...' : busy ? (view.progressLabel ?? 'Stop') : 'Run';

  return (
    <div className="flex h-full w-full flex-col" data-testid="query-editor" onFocus={(event) => (focusedInTab.current = event.target)}>
      <div className="flex items-center gap-2 border-b border-border-subtle px-3 py-1.5">
        {isMongo && (
          <>
            <DatabasePicker connectionId={connection.id} current={tabDatabase} onSelect={(name) => setActiveDatabase(tabId, name)} />
            <div className="h-4 w-px bg-border-subtle" aria-hidden="true" />
          </>
        )}
        <button
          type="button"
          className="flex items-center gap-1.5 rounded bg-accent-primary px-3 py-1 text-xs font-medium text-white disabled:opacity-60"
          onClick={runOrStop}
          disabled={view.stopping}
          data-testid="run-button"
        >
          {busy ? <Square className="h-3 w-3" aria-hidden="true" /> : <Play className="h-3 w-3" aria-hidden="true" />}
          {buttonLabel}
        </button>
        <HistoryButton popover={history} connectionId={connection.id} databaseName={tabDatabase} onInsertQuery={insertQuery} onRunQuery={runHistoryQuery} />
        {editorLanguage(connection) === 'sql' && (
          <button
            type="button"
            title="Format SQL (Shift+Alt+F)"
            className="rounded p-1 text-text-secondary hover:bg-bg-hover"
            onClick={() => void editorRef.current?.getAction('editor.action.formatDocument')?.run()}
          >
            <Wand2 className="h-3.5 w-3.5" aria-hidden="true" />
          </button>
        )}
        <ResultToolbarItems area={results} />
        {!busy && !results.edits.hasChanges && <span className="text-xs text-text-muted">{shortcutLabel('Enter')} to run • Tab for autocomplete</span>}
        <div className="ml-auto flex items-center gap-2 text-xs text-text-secondary" data-testid="query-status">
          {data.isExecuting && !result && (
            <>
              <Loader2 className="h-3 w-3 animate-spin" aria-hidden="true" />
              <ElapsedTime since={runStart} />
            </>
          )}
          {data.error && !data.isExecuting && (
            <span className="text-accent-danger">
              {cancelled ? 'Cancelled' : 'Error'}
              {!cancelled && view.batch && ` · ${view.batch.completedCount}/${view.batch.totalStatements} · ${formatDuration(view.batch.totalTimeMs)}`}
            </span>
          )}
          {result && !data.error && (
            <>
              <span data-testid="row-text">{rowText}</span>
              {redisCell.cell && <span title={`Key: ${redisCell.key}`}>· Double-click value to edit (SET)</span>}
              {view.streaming && <Loader2 className="h-3 w-3 animate-spin" aria-hidden="true" />}
              {view.streaming ? <ElapsedTime since={runStart} /> : <span>{formatDuration(result.executionTimeMs)}</span>}
              <ResultStatusActions area={results} />
            </>
          )}
        </div>
      </div>
      <div className="min-h-[100px] max-h-[50%] basis-[35%] shrink-0 border-b border-border-subtle">
        <MonacoEditor initialValue={data.query} language={editorLanguage(connection)} theme={editorTheme} fontSize={fontSize} onChange={onChange} onMount={onMount} />
      </div>
      <div ref={resultsElement} className="min-h-0 flex-1" data-testid="results-area">
        <ResultPane area={results} cancelled={cancelled} box={boxOfResults} />
      </div>
      {view.streaming && (
        <div className="border-t border-border-subtle px-3 py-1 text-xs text-text-secondary" data-testid="stream-progress">
          Loading rows… {view.streamedCount.toLocaleString()} fetched
        </div>
      )}
      {view.limitReached && !view.streaming && (
        <div className="border-t border-border-subtle bg-accent-warning/10 px-3 py-1.5 text-xs text-text-secondary" data-testid="limit-banner">
          Result limited to {ROW_CAP.toLocaleString()} rows. Add a <code className="font-mono">LIMIT</code> clause or use filters to narrow your query.
        </div>
      )}
      {redisHint && (
        <div className="border-t border-border-subtle bg-accent-primary/10 px-3 py-1.5 text-xs text-text-secondary" role="note" data-testid="redis-preview-hint">
          {redisHint}
        </div>
      )}
      <ResultFooter area={results} />
      <ConfirmDialog
        isOpen={!!discardAsk}
        title={discardAsk ? discardQuestion(discardAsk.count) : ''}
        message="Running the query reloads the results; the edits that are not saved are lost."
        confirmLabel="Discard and Run"
        cancelLabel="Keep Changes"
        variant="warning"
        onCancel={() => setDiscardAsk(null)}
        onConfirm={() => {
          const asked = discardAsk;
          setDiscardAsk(null);
          if (asked) void run(asked.options, true);
        }}
      />
      <DangerousQueryDialog
        isOpen={!!confirmation}
        analysis={confirmation?.analysis ?? null}
        query={confirmation?.text ?? ''}
        onCancel={() => setConfirmation(null)}
        onConfirm={() => {
          const pending = confirmation;
          setConfirmation(null);
          if (pending) void execute(pending.text, true, pending.options, pending.statements);
        }}
        connectionInfo={{ name: connection.name, database: data.activeDatabase || connection.database, host: connection.host }}
        commitsEachStatement
      />
    </div>
  );
}

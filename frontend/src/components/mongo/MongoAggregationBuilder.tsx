// The content of an aggregation tab: stages stacked as JSON snippets, a preview after any
// stage, and a run of the whole pipeline through the query command in the tab's database. A
// stage that does not read blocks what would include it; a pipeline that writes ($out, $merge)
// runs only after the user confirms it, and previews never write.

import { useRef, useState } from 'react';
import { ArrowDown, ChevronDown, ChevronRight, ChevronUp, Code2, Copy, Eye, EyeOff, Loader2, Play, Plus, Trash2, Workflow } from 'lucide-react';
import type { TabViewProps } from '../../views/tabViewRegistry';
import { queryService } from '../../services/queryService';
import { notifyError } from '../../stores/notificationStore';
import { toError } from '../../lib/errors';
import { analyzeMongoScript, type PageQueryAnalysis } from '../../safety/queryAnalysis';
import { DangerousQueryDialog } from '../safety/DangerousQueryDialog';
import type { QueryResult, Row } from '../../types';
import { Button } from '../ui';
import { StagePreview } from './StagePreview';
import { MongoValue } from './MongoValue';
import { MONGO_GREEN } from './MongoTree';
import { copyWithPill } from './copyHelpers';
import {
  aggregationStageTypes,
  configRows,
  hasWritingStage,
  moveStageUp,
  newStage,
  pipelineText,
  previewLabel,
  previewText,
  type AggregationStage,
} from './pipelineModel';

interface StageState extends AggregationStage {
  previewResult?: QueryResult | null;
  isLoadingPreview?: boolean;
  collapsed?: boolean;
  showPreview?: boolean;
}

function ResultCard({ row, index }: { row: Row; index: number }) {
  const [open, setOpen] = useState(index < 5);
  return (
    <div className="rounded border border-border-default bg-bg-secondary" data-testid="aggregation-result">
      <button type="button" className="flex w-full items-center gap-2 px-2 py-1 text-left" onClick={() => setOpen(!open)}>
        {open ? <ChevronDown className="h-3 w-3" /> : <ChevronRight className="h-3 w-3" />}
        <span className="text-text-muted">#{index + 1}</span>
        {'_id' in row && <MongoValue value={row._id} compact path="_id" />}
      </button>
      {open && (
        <div className="flex flex-col gap-0.5 px-3 pb-2">
          {Object.entries(row)
            .filter(([k]) => k !== '_id')
            .map(([k, v]) => (
              <div key={k} className="flex items-start gap-1">
                <span className="font-mono text-sky-600">{k}:</span>
                <MongoValue value={v} compact path={k} />
              </div>
            ))}
        </div>
      )}
    </div>
  );
}

export function MongoAggregationBuilder({ connectionId, database, collection }: { connectionId: string; database: string; collection: string }) {
  const [stages, setStages] = useState<StageState[]>([]);
  const [result, setResult] = useState<QueryResult | null>(null);
  const [running, setRunning] = useState(false);
  const [showCode, setShowCode] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [stageError, setStageError] = useState<string | null>(null);
  const [confirm, setConfirm] = useState<{ text: string; analysis: PageQueryAnalysis } | null>(null);
  const runSeq = useRef(0);
  const previewSeq = useRef(new Map<string, number>());

  const update = (id: string, fields: Partial<StageState>) => setStages((list) => list.map((s) => (s.id === id ? { ...s, ...fields } : s)));
  const built = pipelineText(collection, stages);

  const send = async (text: string, confirmed: boolean) => {
    const mine = ++runSeq.current;
    setRunning(true);
    try {
      const reply = await queryService.executeBeside(connectionId, text, confirmed, database);
      if (mine === runSeq.current) setResult(reply);
    } catch (error) {
      if (mine === runSeq.current) notifyError('Aggregation failed', toError(error));
    } finally {
      if (mine === runSeq.current) setRunning(false);
    }
  };

  const run = () => {
    if (!built.ok) {
      setStageError(built.error);
      return;
    }
    setStageError(null);
    if (hasWritingStage(stages)) {
      setConfirm({ text: built.text, analysis: analyzeMongoScript(built.text) });
      return;
    }
    void send(built.text, false);
  };

  const preview = async (index: number) => {
    const stage = stages[index];
    const text = previewText(collection, stages, index);
    if (!text.ok) {
      setStageError(text.error);
      return;
    }
    setStageError(null);
    const mine = (previewSeq.current.get(stage.id) ?? 0) + 1;
    previewSeq.current.set(stage.id, mine);
    update(stage.id, { isLoadingPreview: true });
    try {
      const reply = await queryService.executeBeside(connectionId, text.text, false, database);
      if (previewSeq.current.get(stage.id) === mine) update(stage.id, { previewResult: reply, isLoadingPreview: false, showPreview: true });
    } catch (error) {
      if (previewSeq.current.get(stage.id) === mine) {
        update(stage.id, { isLoadingPreview: false });
        notifyError('Preview failed', toError(error));
      }
    }
  };

  return (
    <div className="flex h-full min-h-0 text-xs" data-testid="aggregation-builder">
      <div className="flex min-w-0 flex-1 flex-col">
        <div className="flex items-center gap-2 border-b border-border-default px-3 py-1.5">
          <Workflow className="h-4 w-4" style={{ color: MONGO_GREEN }} />
          <span className="font-semibold">Aggregation Pipeline</span>
          <span className="text-text-muted">{collection}</span>
          <div className="ml-auto flex items-center gap-1">
            <Button size="sm" variant="ghost" onClick={() => (built.ok ? (setStageError(null), setShowCode((s) => !s)) : setStageError(built.error))}>
              <Code2 className="mr-1 h-3 w-3" />
              {showCode ? 'Hide Code' : 'View Code'}
            </Button>
            <Button size="sm" variant="ghost" onClick={() => (built.ok ? void copyWithPill(built.text, 'Pipeline copied') : setStageError(built.error))}>
              <Copy className="mr-1 h-3 w-3" />
              Copy
            </Button>
            <Button size="sm" disabled={running || stages.length === 0} isLoading={running} onClick={run}>
              <Play className="mr-1 h-3 w-3" />
              Run Pipeline
            </Button>
          </div>
        </div>
        {stageError && (
          <div role="alert" className="border-b border-accent-danger/30 bg-accent-danger-muted px-3 py-1.5 text-accent-danger" data-testid="stage-error">
            {stageError}
          </div>
        )}
        {showCode && built.ok && <pre className="max-h-[200px] overflow-auto border-b border-border-default bg-bg-primary p-2 font-mono text-[11px]" data-testid="pipeline-code">{built.text}</pre>}
        <div className="min-h-0 flex-1 overflow-auto p-3">
          {stages.length === 0 && <div className="p-6 text-center text-text-muted">Add stages to build your aggregation pipeline</div>}
          {stages.map((s, i) => (
            <div key={s.id}>
              {i > 0 && (
                <div className="flex justify-center py-1 text-text-muted">
                  <ArrowDown className="h-3.5 w-3.5" />
                </div>
              )}
              <div className={`rounded border border-border-default bg-bg-secondary ${s.enabled ? '' : 'opacity-50'}`} data-testid="aggregation-stage">
                <div className="flex items-center gap-1 px-2 py-1">
                  <button type="button" aria-label={s.collapsed ? 'Expand stage' : 'Collapse stage'} onClick={() => update(s.id, { collapsed: !s.collapsed })}>
                    {s.collapsed ? <ChevronRight className="h-3 w-3" /> : <ChevronDown className="h-3 w-3" />}
                  </button>
                  <span className="text-text-muted">{i + 1}.</span>
                  <span className="font-mono font-semibold" style={{ color: MONGO_GREEN }}>
                    {s.type}
                  </span>
                  <div className="ml-auto flex items-center gap-0.5">
                    {s.previewResult && (
                      <button type="button" className="rounded px-1 hover:bg-bg-tertiary" onClick={() => update(s.id, { showPreview: !s.showPreview })}>
                        {previewLabel(s.previewResult.rows.length)}
                      </button>
                    )}
                    <button type="button" title="Preview at this stage" aria-label="Preview at this stage" className="rounded p-1 hover:bg-bg-tertiary" onClick={() => void preview(i)}>
                      {s.isLoadingPreview ? <Loader2 className="h-3 w-3 animate-spin" /> : <Eye className="h-3 w-3" />}
                    </button>
                    {i > 0 && (
                      <button type="button" title="Move up" aria-label="Move up" className="rounded p-1 hover:bg-bg-tertiary" onClick={() => setStages((l) => moveStageUp(l, s.id) as StageState[])}>
                        <ChevronUp className="h-3 w-3" />
                      </button>
                    )}
                    <button type="button" title={s.enabled ? 'Disable stage' : 'Enable stage'} aria-label={s.enabled ? 'Disable stage' : 'Enable stage'} className="rounded p-1 hover:bg-bg-tertiary" onClick={() => update(s.id, { enabled: !s.enabled })}>
                      {s.enabled ? <EyeOff className="h-3 w-3" /> : <Eye className="h-3 w-3" />}
                    </button>
                    <button type="button" title="Remove stage" aria-label="Remove stage" className="rounded p-1 text-accent-danger hover:bg-accent-danger/10" onClick={() => setStages((l) => l.filter((x) => x.id !== s.id))}>
                      <Trash2 className="h-3 w-3" />
                    </button>
                  </div>
                </div>
                {!s.collapsed && (
                  <textarea
                    aria-label={`Stage ${i + 1} config`}
                    spellCheck={false}
                    rows={configRows(s.config)}
                    className="w-full resize-none border-t border-border-default bg-bg-primary p-2 font-mono text-[11px] outline-none"
                    value={s.config}
                    onChange={(e) => update(s.id, { config: e.target.value })}
                  />
                )}
                {s.showPreview && s.previewResult && <StagePreview rows={s.previewResult.rows} />}
              </div>
            </div>
          ))}
          <div className="relative mt-3">
            <Button size="sm" variant="outline" onClick={() => setPickerOpen((o) => !o)}>
              <Plus className="mr-1 h-3 w-3" />
              Add Stage
            </Button>
            {pickerOpen && (
              <div className="absolute z-20 mt-1 grid w-[420px] grid-cols-2 gap-1 rounded border border-border-default bg-bg-secondary p-2 shadow-lg" role="menu">
                {aggregationStageTypes.map((k) => (
                  <button
                    key={k.type}
                    type="button"
                    role="menuitem"
                    className="flex flex-col items-start rounded px-2 py-1 text-left hover:bg-bg-hover"
                    onClick={() => {
                      setStages((l) => [...l, newStage(k.type)]);
                      setPickerOpen(false);
                    }}
                  >
                    <span className="font-mono font-semibold" style={{ color: MONGO_GREEN }}>
                      {k.type}
                    </span>
                    <span className="text-[10px] text-text-muted">{k.description}</span>
                  </button>
                ))}
              </div>
            )}
          </div>
        </div>
      </div>
      <div className="flex w-[400px] shrink-0 flex-col border-l border-border-default">
        <div className="flex items-center gap-2 border-b border-border-default px-3 py-1.5">
          <span className="font-semibold">Results</span>
          {result && (
            <span className="text-text-muted" data-testid="aggregation-summary">
              {result.rows.length} documents · {result.executionTimeMs}ms
            </span>
          )}
          {running && <Loader2 className="ml-auto h-3.5 w-3.5 animate-spin" />}
        </div>
        <div className="flex min-h-0 flex-1 flex-col gap-1 overflow-auto p-2">
          {!result ? <div className="p-6 text-center text-text-muted">Run the pipeline to see results</div> : result.rows.map((r, i) => <ResultCard key={i} row={r} index={i} />)}
        </div>
      </div>
      <DangerousQueryDialog
        isOpen={confirm !== null}
        analysis={confirm?.analysis ?? null}
        query={confirm?.text ?? ''}
        isExecuting={running}
        onCancel={() => setConfirm(null)}
        onConfirm={() => {
          const text = confirm!.text;
          setConfirm(null);
          void send(text, true);
        }}
      />
    </div>
  );
}

export function MongoAggregationBuilderTab({ tab, connection }: TabViewProps) {
  if (tab.type !== 'aggregation') return null;
  return <MongoAggregationBuilder connectionId={connection.id} database={tab.data.database} collection={tab.data.collection} />;
}

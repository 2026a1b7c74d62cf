// The "Indexes" and "Schema" views of a collection: list, create and drop indexes; sample the
// collection's fields with their types and coverage, and export them as a JSON Schema.

import { useCallback, useEffect, useRef, useState } from 'react';
import { ChevronDown, ChevronRight, KeyRound, Loader2, Plus, RefreshCw, Trash2 } from 'lucide-react';
import { mongoService } from '../../services/mongoService';
import { notifyError, notifySuccess } from '../../stores/notificationStore';
import { toError } from '../../lib/errors';
import type { MongoIndexInfo, MongoSchemaAnalysis, MongoSchemaField } from '../../types';
import { Button, ConfirmDialog } from '../ui';
import { buildJsonSchema, coverageColour } from './jsonSchema';
import { copyWithPill } from './copyHelpers';
import { indexKeyChips } from './indexKeys';

interface CollectionRef {
  connectionId: string;
  database: string;
  collection: string;
}

const INITIAL_KEYS = '{ "field": 1 }';

export function MongoIndexesView({ connectionId, database, collection }: CollectionRef) {
  const [indexes, setIndexes] = useState<MongoIndexInfo[]>([]);
  const [loading, setLoading] = useState(false);
  const [formOpen, setFormOpen] = useState(false);
  const [keys, setKeys] = useState(INITIAL_KEYS);
  const [unique, setUnique] = useState(false);
  const [sparse, setSparse] = useState(false);
  const [name, setName] = useState('');
  const [formError, setFormError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const [dropping, setDropping] = useState(false);

  // Only the latest load's answer is shown: an earlier one (a refresh still on its way when an
  // index was created or dropped) would bring back the list from before.
  const loadSeq = useRef(0);
  const load = useCallback(async () => {
    const mine = ++loadSeq.current;
    setLoading(true);
    try {
      const list = await mongoService.listIndexes(connectionId, database, collection);
      if (mine === loadSeq.current) setIndexes(list);
    } catch (error) {
      if (mine === loadSeq.current) notifyError('Failed to load indexes', toError(error));
    } finally {
      if (mine === loadSeq.current) setLoading(false);
    }
  }, [connectionId, database, collection]);
  useEffect(() => {
    void load();
  }, [load]);

  const resetForm = () => {
    setKeys(INITIAL_KEYS);
    setUnique(false);
    setSparse(false);
    setName('');
    setFormError(null);
  };
  const create = async () => {
    try {
      JSON.parse(keys);
    } catch {
      setFormError('Invalid JSON for index keys');
      return;
    }
    setCreating(true);
    try {
      const created = await mongoService.createIndex(connectionId, database, collection, keys, unique, sparse, name.trim() || null);
      notifySuccess('Index created', created);
      resetForm();
      setFormOpen(false);
      void load();
    } catch (error) {
      setFormError(toError(error));
    } finally {
      setCreating(false);
    }
  };
  const drop = async () => {
    if (!dropTarget) return;
    setDropping(true);
    try {
      await mongoService.dropIndex(connectionId, database, collection, dropTarget);
      notifySuccess('Index dropped', dropTarget);
      setDropTarget(null);
      void load();
    } catch (error) {
      notifyError('Failed to drop index', toError(error));
    } finally {
      setDropping(false);
    }
  };

  return (
    <div className="flex h-full flex-col overflow-auto p-3 text-xs" data-testid="mongo-indexes">
      <div className="mb-2 flex items-center gap-2">
        <span className="text-sm font-semibold">Indexes</span>
        <span className="text-text-muted">
          {indexes.length} {indexes.length === 1 ? 'index' : 'indexes'}
        </span>
        <div className="ml-auto flex gap-1">
          <Button size="sm" variant={formOpen ? 'secondary' : 'outline'} onClick={() => setFormOpen((o) => !o)}>
            <Plus className="mr-1 h-3 w-3" />
            Create Index
          </Button>
          <Button size="icon-sm" variant="ghost" title="Refresh" aria-label="Refresh" onClick={() => void load()}>
            <RefreshCw className="h-3.5 w-3.5" />
          </Button>
        </div>
      </div>
      {formOpen && (
        <div className="mb-3 flex flex-col gap-2 rounded border border-border-default bg-bg-secondary p-3">
          <label className="flex flex-col gap-1">
            <span className="text-text-muted">Keys (JSON)</span>
            <textarea
              rows={2}
              spellCheck={false}
              aria-label="Keys (JSON)"
              placeholder='{ "field": 1, "field2": -1 }'
              className="rounded border border-border-default bg-bg-primary p-2 font-mono"
              value={keys}
              onChange={(e) => {
                setKeys(e.target.value);
                setFormError(null);
              }}
            />
          </label>
          <div className="flex items-center gap-3">
            <label className="flex items-center gap-1">
              <input type="checkbox" checked={unique} onChange={(e) => setUnique(e.target.checked)} /> Unique
            </label>
            <label className="flex items-center gap-1">
              <input type="checkbox" checked={sparse} onChange={(e) => setSparse(e.target.checked)} /> Sparse
            </label>
            <label className="flex items-center gap-1">
              Name:
              <input className="h-6 rounded border border-border-default bg-bg-primary px-2" placeholder="auto-generated" value={name} onChange={(e) => setName(e.target.value)} />
            </label>
          </div>
          {formError && (
            <div role="alert" className="text-accent-danger">
              {formError}
            </div>
          )}
          <div className="flex justify-end gap-2">
            <Button size="sm" variant="ghost" onClick={() => (resetForm(), setFormOpen(false))}>
              Cancel
            </Button>
            <Button size="sm" isLoading={creating} disabled={creating} onClick={() => void create()}>
              Create
            </Button>
          </div>
        </div>
      )}
      {loading && indexes.length === 0 ? (
        <Loader2 className="mx-auto h-4 w-4 animate-spin" />
      ) : indexes.length === 0 ? (
        <div className="p-4 text-center text-text-muted">No indexes found</div>
      ) : (
        <div className="flex flex-col gap-1">
          {indexes.map((ix) => (
            <div key={ix.name} data-testid="mongo-index-row" className="group flex items-center gap-2 rounded border border-border-default px-2 py-1.5">
              <KeyRound className={`h-3.5 w-3.5 ${ix.name === '_id_' ? 'text-accent-primary' : 'text-text-muted'}`} />
              <span className="font-mono font-semibold">{ix.name}</span>
              {ix.unique && <span className="rounded bg-violet-500/10 px-1 text-violet-500">unique</span>}
              {ix.sparse && <span className="rounded bg-sky-500/10 px-1 text-sky-500">sparse</span>}
              {ix.ttl !== null && ix.ttl !== undefined && <span className="rounded bg-amber-500/10 px-1 text-amber-500">ttl: {ix.ttl}s</span>}
              <div className="flex flex-wrap gap-1">
                {indexKeyChips(ix.keys).map(([field, dir]) => (
                  <span key={field} className="rounded bg-bg-tertiary px-1 font-mono">
                    {field} {dir}
                  </span>
                ))}
              </div>
              {ix.name !== '_id_' && (
                <button type="button" title="Drop index" aria-label="Drop index" className="ml-auto rounded p-1 text-accent-danger opacity-0 hover:bg-accent-danger/10 group-hover:opacity-100 focus:opacity-100" onClick={() => setDropTarget(ix.name)}>
                  <Trash2 className="h-3.5 w-3.5" />
                </button>
              )}
            </div>
          ))}
        </div>
      )}
      <ConfirmDialog
        isOpen={dropTarget !== null}
        title="Drop Index?"
        message={dropTarget ?? ''}
        details="This index will be permanently removed. Queries may become slower without it."
        confirmLabel="Drop Index"
        variant="danger"
        isLoading={dropping}
        onConfirm={() => void drop()}
        onCancel={() => setDropTarget(null)}
      />
    </div>
  );
}

const TYPE_COLOURS: Record<string, string> = {
  string: 'bg-emerald-500/10 text-emerald-600',
  objectId: 'bg-amber-500/10 text-amber-600',
  integer: 'bg-blue-500/10 text-blue-500',
  double: 'bg-indigo-500/10 text-indigo-500',
  boolean: 'bg-pink-500/10 text-pink-500',
  date: 'bg-cyan-500/10 text-cyan-600',
  object: 'bg-violet-500/10 text-violet-500',
  array: 'bg-orange-500/10 text-orange-500',
  null: 'bg-zinc-500/10 text-zinc-500',
  binary: 'bg-stone-500/10 text-stone-500',
  regex: 'bg-rose-500/10 text-rose-500',
};
const BAR: Record<string, string> = { green: 'bg-emerald-500', amber: 'bg-amber-500', red: 'bg-red-500' };

function SchemaFieldRow({ field, depth }: { field: MongoSchemaField; depth: number }) {
  const [open, setOpen] = useState(depth <= 1);
  const colour = coverageColour(field.coverage);
  return (
    <>
      <div data-testid="schema-field-row" className="flex items-center gap-2 border-b border-border-default/50 py-1 pr-2" style={{ paddingLeft: 8 + depth * 16 }}>
        {field.children.length > 0 ? (
          <button type="button" aria-label={open ? 'Collapse' : 'Expand'} onClick={() => setOpen(!open)}>
            {open ? <ChevronDown className="h-3 w-3" /> : <ChevronRight className="h-3 w-3" />}
          </button>
        ) : (
          <span className="w-3" />
        )}
        <span className="min-w-0 flex-1 truncate font-mono">{field.path}</span>
        {field.types.map((t) => (
          <span key={t.typeName} className={`rounded px-1 text-[10px] font-semibold ${TYPE_COLOURS[t.typeName] ?? 'bg-bg-tertiary text-text-secondary'}`}>
            {t.typeName.toUpperCase()}
            {t.percentage < 100 && ` ${Math.round(t.percentage)}%`}
          </span>
        ))}
        <div className="flex w-28 items-center gap-1" data-coverage={colour}>
          <div className="h-1.5 flex-1 rounded bg-bg-tertiary">
            <div className={`h-1.5 rounded ${BAR[colour]}`} style={{ width: `${Math.min(100, field.coverage)}%` }} />
          </div>
          <span className="w-9 text-right text-[10px] text-text-muted">{Math.round(field.coverage)}%</span>
        </div>
      </div>
      {open && field.children.map((c) => <SchemaFieldRow key={c.path} field={c} depth={depth + 1} />)}
    </>
  );
}

export function MongoSchemaView({ connectionId, database, collection }: CollectionRef) {
  const [sampleSize, setSampleSize] = useState(100);
  const [analysis, setAnalysis] = useState<MongoSchemaAnalysis | null>(null);
  const [loading, setLoading] = useState(false);
  const seq = useRef(0);
  const analyze = useCallback(
    async (size: number) => {
      const mine = ++seq.current;
      setLoading(true);
      try {
        const reply = await mongoService.analyzeSchema(connectionId, database, collection, size);
        if (mine === seq.current) setAnalysis(reply);
      } catch (error) {
        if (mine === seq.current) notifyError('Schema analysis failed', toError(error));
      } finally {
        if (mine === seq.current) setLoading(false);
      }
    },
    [connectionId, database, collection],
  );
  useEffect(() => {
    void analyze(sampleSize);
  }, [analyze, sampleSize]);

  return (
    <div className="flex h-full flex-col overflow-auto p-3 text-xs" data-testid="mongo-schema">
      <div className="mb-2 flex items-center gap-2">
        <span className="text-sm font-semibold">Schema Analysis</span>
        {analysis && (
          <span className="text-text-muted">
            {analysis.fields.length} fields · {analysis.sampleSize} sampled
          </span>
        )}
        <div className="ml-auto flex items-center gap-2">
          <label className="flex items-center gap-1">
            Sample:
            <select className="h-6 rounded border border-border-default bg-bg-primary" value={sampleSize} onChange={(e) => setSampleSize(Number(e.target.value))}>
              {[50, 100, 500, 1000].map((n) => (
                <option key={n} value={n}>
                  {n}
                </option>
              ))}
            </select>
          </label>
          <Button size="sm" variant="outline" onClick={() => void analyze(sampleSize)}>
            Re-analyze
          </Button>
          {analysis && (
            <Button size="sm" variant="outline" onClick={() => void copyWithPill(JSON.stringify(buildJsonSchema(analysis.fields), null, 2), 'JSON Schema copied')}>
              Copy JSON Schema
            </Button>
          )}
        </div>
      </div>
      {loading && !analysis ? (
        <div className="flex items-center justify-center gap-2 p-6 text-text-muted">
          <Loader2 className="h-4 w-4 animate-spin" /> Analyzing schema...
        </div>
      ) : !analysis || analysis.fields.length === 0 ? (
        <div className="p-6 text-center text-text-muted">No schema data available</div>
      ) : (
        <div className="rounded border border-border-default">
          {analysis.fields.map((f) => (
            <SchemaFieldRow key={f.path} field={f} depth={0} />
          ))}
        </div>
      )}
    </div>
  );
}

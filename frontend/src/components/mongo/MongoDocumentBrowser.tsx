// The content of a MongoDB connection's table tab: one collection paged with keyset cursors,
// filtered and sorted by the filter builder, shown as cards or a grid, edited as JSON, and the
// index and schema views. Writes name documents by the page's stored ids and edit the stored
// document's own text, so nothing the user did not touch changes type.

import { useMemo, useRef, useState } from 'react';
import { ChevronLeft, ChevronRight, Plus, RefreshCw, Table2 } from 'lucide-react';
import type { TabViewProps } from '../../views/tabViewRegistry';
import { mongoDatabaseOf } from '../../views/tabViewRegistry';
import { useAppStore } from '../../stores/appStore';
import { mongoService } from '../../services/mongoService';
import { notifyError, notifySuccess } from '../../stores/notificationStore';
import { toError } from '../../lib/errors';
import { useActiveTabKeydown } from '../tabs/TabActive';
import { ConfirmDialog, Skeleton, SkeletonGroup, toolbarButtonActive, toolbarButtonIdle, FunnelIcon } from '../ui';
import { groupDigits, jsonText, pagingDefaults } from './bsonText';
import { fallbackIdJson, removeIdMember } from './documentModel';
import { activeFilterCount } from './filterModel';
import { filterablePaths } from './fieldCatalog';
import { usePageCatalog } from './usePageCatalog';
import { useMongoDocuments, type StoredPage } from './useMongoDocuments';
import { MongoFilterPanel } from './MongoFilterPanel';
import { DocumentGrid, DocumentList } from './DocumentViews';
import { DocumentEditorPanel, type EditorMode } from './DocumentEditorPanel';
import { MongoIndexesView, MongoSchemaView } from './MongoCollectionViews';
import { MONGO_GREEN } from './MongoTree';
import { shortcutLabel } from '../../lib/platform';

type ViewMode = 'document' | 'table' | 'indexes' | 'schema';

export interface MongoDocumentBrowserProps {
  connectionId: string;
  database: string;
  collection: string;
  initialData?: StoredPage | null;
  onDataPersist?(page: StoredPage): void;
}

const isEditable = (t: EventTarget | null) =>
  t instanceof HTMLElement && (t.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(t.tagName));

export function MongoDocumentBrowser({ connectionId, database, collection, initialData, onDataPersist }: MongoDocumentBrowserProps) {
  const docs = useMongoDocuments({ connectionId, database, collection, initialData, onDataPersist });
  const [viewMode, setViewMode] = useState<ViewMode>('document');
  const [showFilters, setShowFilters] = useState(false);
  const [editor, setEditorState] = useState<{ mode: EditorMode; text: string; idJson?: string } | null>(null);
  // Each change of the editor the user asks for takes a turn: a document that comes after a
  // later one was asked for (or the editor was closed) opens nothing over it.
  const editorTurn = useRef(0);
  const setEditor = (next: { mode: EditorMode; text: string; idJson?: string } | null) => {
    editorTurn.current += 1;
    setEditorState(next);
  };
  const [deleteTarget, setDeleteTarget] = useState<{ idJson: string; label: string } | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [focused, setFocused] = useState(0);
  const [toast, setToast] = useState<string | null>(null);

  const result = docs.data?.result ?? null;
  const pageKey = docs.data?.key ?? docs.data;
  const catalog = usePageCatalog(collection, pageKey, result);
  const columns = useMemo(() => result?.columns.map((c) => c.name) ?? [], [result]);
  const paths = filterablePaths(catalog, columns);

  const idJsonAt = (i: number): string => docs.data?.ids?.[i] ?? fallbackIdJson(result?.rows[i]?._id);
  const offset = docs.page * docs.pageSize;

  const openStored = async (i: number, mode: 'edit' | 'duplicate') => {
    const idJson = idJsonAt(i);
    const turn = ++editorTurn.current;
    try {
      const text = await mongoService.getDocument(connectionId, database, collection, idJson);
      if (turn !== editorTurn.current) return;
      if (text === null) {
        notifyError('Document not found', `_id: ${idJson}`);
        return;
      }
      setEditor({ mode, text: mode === 'duplicate' ? removeIdMember(text) : text, idJson });
    } catch (error) {
      notifyError('Failed to load document', toError(error));
    }
  };
  const actions = {
    onEdit: (i: number) => void openStored(i, 'edit'),
    onDuplicate: (i: number) => void openStored(i, 'duplicate'),
    onDelete: (i: number) => {
      const id = result?.rows[i]?._id;
      setDeleteTarget({ idJson: idJsonAt(i), label: typeof id === 'string' ? id : jsonText(id) });
    },
  };

  const save = async (text: string) => {
    const saved = editor;
    if (!saved) return;
    if (saved.mode === 'edit') {
      await mongoService.updateDocument(connectionId, database, collection, saved.idJson!, text);
      notifySuccess('Document updated');
    } else {
      await mongoService.insertDocument(connectionId, database, collection, text);
      notifySuccess('Document inserted');
    }
    // Only the editor that was saved closes: one opened while the save went on keeps its text.
    setEditorState((current) => (current === saved ? null : current));
    docs.refresh();
  };
  const confirmDelete = async () => {
    if (!deleteTarget) return;
    setDeleting(true);
    try {
      await mongoService.deleteDocument(connectionId, database, collection, deleteTarget.idJson);
      notifySuccess('Document deleted');
      setDeleteTarget(null);
      docs.refresh();
    } catch (error) {
      notifyError('Failed to delete document', toError(error));
    } finally {
      setDeleting(false);
    }
  };
  const showToast = (text: string) => {
    setToast(text);
    window.setTimeout(() => setToast((t) => (t === text ? null : t)), 2000);
  };

  useActiveTabKeydown((e) => {
    const mod = e.ctrlKey || e.metaKey;
    if (mod && e.key.toLowerCase() === 'f') {
      e.preventDefault();
      setShowFilters((s) => !s);
      return;
    }
    if (mod && e.key.toLowerCase() === 'r') {
      e.preventDefault();
      docs.refresh();
      return;
    }
    if (mod && !e.shiftKey && !e.altKey && e.key.toLowerCase() === 'n') {
      e.preventDefault();
      setEditor({ mode: 'insert', text: '{\n  \n}' });
      return;
    }
    if (isEditable(e.target) || mod || e.altKey) return;
    if (e.key === 'ArrowLeft') docs.previousPage();
    else if (e.key === 'ArrowRight') docs.nextPage();
    else if (viewMode === 'document' && (e.key === 'j' || e.key === 'J')) setFocused((f) => Math.min(f + 1, Math.max(0, (result?.rows.length ?? 1) - 1)));
    else if (viewMode === 'document' && (e.key === 'k' || e.key === 'K')) setFocused((f) => Math.max(f - 1, 0));
  });

  const filterCount = activeFilterCount(docs.filter);
  const countText = docs.docCount === null ? '' : `${docs.isEstimatedCount ? '~' : ''}${groupDigits(String(docs.docCount))} docs`;
  // The whole page's count from its first piece on, so the pager does not grow with the rows.
  const rows = docs.rowCount;
  const first = rows ? groupDigits(String(offset + 1)) : '0';
  const last = groupDigits(String(offset + rows));

  let body;
  if (viewMode === 'indexes') body = <MongoIndexesView connectionId={connectionId} database={database} collection={collection} />;
  else if (viewMode === 'schema') body = <MongoSchemaView connectionId={connectionId} database={database} collection={collection} />;
  else if (!result)
    body = docs.isLoading ? (
      <SkeletonGroup label="Loading documents" className="flex flex-col gap-2 p-3">
        {Array.from({ length: 6 }, (_, i) => (
          <Skeleton key={i} height={80} delay={i * 60} />
        ))}
      </SkeletonGroup>
    ) : null;
  else if (result.rows.length === 0)
    body =
      docs.filter !== '{}' ? (
        <div className="flex flex-col items-center gap-1 p-10 text-center">
          <span className="font-semibold">No documents match this filter</span>
          <span className="text-text-muted">Try adjusting your filter criteria</span>
        </div>
      ) : (
        <div className="flex flex-col items-center gap-2 p-10 text-center">
          <span className="font-semibold">Collection is empty</span>
          <span className="text-text-muted">Insert your first document to get started</span>
          <button type="button" className={toolbarButtonIdle} onClick={() => setEditor({ mode: 'insert', text: '{\n  \n}' })}>
            Insert Document
          </button>
        </div>
      );
  else
    body =
      viewMode === 'document' ? (
        <DocumentList result={result} pageKey={pageKey} offset={offset} focusedIndex={focused} onFocus={setFocused} actions={actions} />
      ) : (
        <DocumentGrid result={result} offset={offset} collection={collection} fieldTypes={catalog.types} actions={actions} onToast={showToast} />
      );

  return (
    <div className="relative flex h-full min-h-0 flex-col text-xs" data-testid="mongo-document-browser">
      <div className="flex items-center gap-2 border-b border-border-default px-3 py-1.5">
        <Table2 className="h-4 w-4" style={{ color: MONGO_GREEN }} />
        <span className="font-semibold">{collection}</span>
        {countText && (
          <span className="text-text-muted" data-testid="doc-count" title={docs.isEstimatedCount ? 'Estimated count (fast)' : 'Exact count'}>
            {countText}
          </span>
        )}
        <div className="ml-3 flex overflow-hidden rounded border border-border-default" role="tablist">
          {(
            [
              ['document', 'Documents'],
              ['table', 'Table'],
              ['indexes', 'Indexes'],
              ['schema', 'Schema'],
            ] as const
          ).map(([mode, label]) => (
            <button key={mode} type="button" role="tab" aria-selected={viewMode === mode} className={`px-2 py-0.5 ${viewMode === mode ? 'bg-accent-primary text-white' : 'hover:bg-bg-tertiary'}`} onClick={() => setViewMode(mode)}>
              {label}
            </button>
          ))}
        </div>
        <div className="ml-auto flex items-center gap-1">
          <button type="button" title={`Toggle filters (${shortcutLabel('f')})`} className={showFilters ? toolbarButtonActive : toolbarButtonIdle} onClick={() => setShowFilters((s) => !s)}>
            <FunnelIcon className="h-3.5 w-3.5" /> Filter
            {filterCount > 0 && <span className="ml-1 rounded-full bg-accent-primary px-1.5 text-[10px] text-white" data-testid="filter-badge">{filterCount}</span>}
          </button>
          <button type="button" title={`Refresh data (${shortcutLabel('r')})`} aria-label="Refresh data" disabled={docs.isLoading} className={toolbarButtonIdle} onClick={() => docs.refresh()}>
            <RefreshCw className={`h-3.5 w-3.5 ${docs.isLoading ? 'animate-spin' : ''}`} />
          </button>
          <button type="button" title="Insert document (Ctrl+N)" className={toolbarButtonIdle} onClick={() => setEditor({ mode: 'insert', text: '{\n  \n}' })}>
            <Plus className="h-3.5 w-3.5" /> Insert
          </button>
        </div>
      </div>
      {showFilters && viewMode !== 'indexes' && viewMode !== 'schema' && (
        <MongoFilterPanel
          columns={paths}
          fieldTypes={catalog.types}
          activeFilter={docs.filter}
          activeSort={docs.sortJson}
          onApply={(f) => docs.applyFilter(f)}
          onClear={() => docs.clearFilter()}
          onApplySort={(s) => {
            if (s !== docs.sortJson) docs.applySort(s);
          }}
        />
      )}
      <div className="flex min-h-0 flex-1">
        <div className="relative min-h-0 min-w-0 flex-1">
          {body}
          {docs.isLoading && result && viewMode !== 'indexes' && viewMode !== 'schema' && (
            <div className="absolute inset-0 flex items-start justify-center bg-bg-primary/40 pt-6">
              <span className="rounded bg-bg-secondary px-2 py-1 shadow">Loading...</span>
            </div>
          )}
        </div>
        {editor && <DocumentEditorPanel key={`${editor.mode}:${editor.idJson ?? ''}`} mode={editor.mode} initialText={editor.text} onSave={save} onClose={() => setEditor(null)} />}
      </div>
      {(viewMode === 'document' || viewMode === 'table') && (
        <>
          {docs.page >= pagingDefaults.DEEP_PAGE_WARN_AT && (
            <div className="border-t border-amber-500/30 bg-amber-500/10 px-3 py-1 text-amber-600">
              You are at page {docs.page + 1}. Cursor pagination keeps this fast, but consider filters or aggregation for deeper drilling.
            </div>
          )}
          <div className="flex items-center gap-3 border-t border-border-default px-3 py-1.5" data-testid="mongo-pager">
            <span data-testid="pager-range">
              {rows ? `${first}-${last}` : 'No documents'}
              {rows > 0 && docs.docCount !== null && ` of ${docs.isEstimatedCount ? '~' : ''}${groupDigits(String(docs.docCount))}`}
            </span>
            <label className="ml-auto flex items-center gap-1">
              Rows:
              <select aria-label="Rows per page" className="h-6 rounded border border-border-default bg-bg-primary" value={docs.pageSize} onChange={(e) => docs.setPageSize(Number(e.target.value))}>
                {pagingDefaults.PAGE_SIZE_OPTIONS.map((n) => (
                  <option key={n} value={n}>
                    {n}
                  </option>
                ))}
              </select>
            </label>
            <button type="button" title="Previous page (←)" aria-label="Previous page" disabled={docs.page === 0} className={toolbarButtonIdle} onClick={() => docs.previousPage()}>
              <ChevronLeft className="h-3.5 w-3.5" />
            </button>
            <span>Page {docs.page + 1}</span>
            <button type="button" title="Next page (→)" aria-label="Next page" disabled={!result || rows < docs.pageSize} className={toolbarButtonIdle} onClick={() => docs.nextPage()}>
              <ChevronRight className="h-3.5 w-3.5" />
            </button>
          </div>
        </>
      )}
      {toast && <div className="absolute left-1/2 top-2 z-20 -translate-x-1/2 rounded bg-bg-secondary px-3 py-1 shadow">{toast}</div>}
      <ConfirmDialog
        isOpen={deleteTarget !== null}
        title="Delete Document?"
        message={deleteTarget ? `_id: ${deleteTarget.label}` : ''}
        details="This document will be permanently deleted. This cannot be undone."
        confirmLabel="Delete"
        variant="danger"
        isLoading={deleting}
        onConfirm={() => void confirmDelete()}
        onCancel={() => setDeleteTarget(null)}
      />
    </div>
  );
}

/** The tab view: the tab's collection, its database, and the page the tab keeps. */
export function MongoDocumentBrowserTab({ tab, connection }: TabViewProps) {
  if (tab.type !== 'table') return null;
  const stored = tab.data.mongoPage as StoredPage | undefined;
  return (
    <MongoDocumentBrowser
      connectionId={connection.id}
      database={mongoDatabaseOf(tab, connection)}
      collection={tab.data.tableName}
      initialData={stored ?? null}
      onDataPersist={(page) => useAppStore.getState().updateTableTab(tab.data.id, { mongoPage: page })}
    />
  );
}

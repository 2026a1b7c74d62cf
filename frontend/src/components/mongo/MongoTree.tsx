// The structure panel of a MongoDB connection: its databases, each database's collections
// (loaded when it is first expanded), and the actions on both. Collections are fetched again
// only after a create or drop in that database.

import { useMemo, useRef, useState } from 'react';
import { ChevronRight, Database, Loader2, Plus, Table2 } from 'lucide-react';
import { schemaService } from '../../services/schemaService';
import { mongoService } from '../../services/mongoService';
import { useAppStore } from '../../stores/appStore';
import { notifyError, notifySuccess } from '../../stores/notificationStore';
import { toError } from '../../lib/errors';
import type { MongoTreeBodyProps } from '../structure/structureSlots';
import {
  Button,
  ConfirmDialog,
  ContextMenu,
  ContextMenuContent,
  ContextMenuItem,
  ContextMenuLabel,
  ContextMenuSeparator,
  ContextMenuTrigger,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  Input,
} from '../ui';
import { aggregateQuery, countQuery, findQuery } from './mongoText';
import { copyWithPill } from './copyHelpers';

export const MONGO_GREEN = '#47A248';

/**
 * One tree per connection: showing another connection (a workspace switch keeps the tree in
 * place) starts afresh, so no database lists the collections of the connection shown before,
 * and no drop or create opened for one connection runs against the next.
 */
export function MongoTree(props: MongoTreeBodyProps) {
  return <ConnectionTree key={props.connectionId} {...props} />;
}

function ConnectionTree({ connectionId, schemas, onRefresh }: MongoTreeBodyProps) {
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [collections, setCollections] = useState<Map<string, string[]>>(new Map());
  const [loadingDbs, setLoadingDbs] = useState<Set<string>>(new Set());
  const [filter, setFilter] = useState('');
  const [createCollectionFor, setCreateCollectionFor] = useState<string | null>(null);
  const [newCollectionName, setNewCollectionName] = useState('');
  const [creatingCollection, setCreatingCollection] = useState(false);
  const [dropTarget, setDropTarget] = useState<{ database: string; collection: string } | null>(null);
  const [droppingCollection, setDroppingCollection] = useState(false);
  const [createDbOpen, setCreateDbOpen] = useState(false);
  const [newDbName, setNewDbName] = useState('');
  const [firstCollectionName, setFirstCollectionName] = useState('');
  const [creatingDb, setCreatingDb] = useState(false);
  const [dropDbTarget, setDropDbTarget] = useState<string | null>(null);
  const [droppingDb, setDroppingDb] = useState(false);
  const store = useAppStore.getState;

  // Per database, only the latest load's answer is shown: an earlier one (the reload of a create
  // still on its way when a collection was dropped) would bring back the list from before.
  const loadSeq = useRef(new Map<string, number>());
  const fetchCollections = async (database: string) => {
    const mine = (loadSeq.current.get(database) ?? 0) + 1;
    loadSeq.current.set(database, mine);
    const latest = () => loadSeq.current.get(database) === mine;
    setLoadingDbs((s) => new Set(s).add(database));
    try {
      const objects = await schemaService.getObjects(connectionId, database);
      const names = objects.map((o) => o.name).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
      if (latest()) setCollections((m) => new Map(m).set(database, names));
    } catch (error) {
      if (latest()) notifyError('Failed to load collections', toError(error));
    } finally {
      if (latest())
        setLoadingDbs((s) => {
          const next = new Set(s);
          next.delete(database);
          return next;
        });
    }
  };

  const toggle = (database: string) => {
    const next = new Set(expanded);
    if (next.has(database)) next.delete(database);
    else {
      next.add(database);
      if (!collections.has(database)) void fetchCollections(database);
    }
    setExpanded(next);
  };

  const q = filter.trim().toLowerCase();
  const matches = (s: string) => s.toLowerCase().includes(q);
  const databases = useMemo(
    () => schemas.map((s) => s.name).filter((db) => !q || matches(db) || (collections.get(db) ?? []).some(matches)),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [schemas, q, collections],
  );

  const newQuery = (database: string, collection?: string) =>
    store().openQueryTab(connectionId, collection ?? 'New Query (MQL)', collection ? findQuery(collection) : '', false, { activeDatabase: database });

  // Enter again (or a held key) while a create runs would send it twice: the second one then
  // fails on the collection the first made, under the first one's success.
  const creating = useRef(false);
  const createCollection = async () => {
    const database = createCollectionFor;
    const name = newCollectionName.trim();
    if (!database || !name || creating.current) return;
    creating.current = true;
    setCreatingCollection(true);
    try {
      await mongoService.createCollection(connectionId, database, name);
      notifySuccess('Collection created', `${name} in ${database}`);
      setCreateCollectionFor(null);
      setNewCollectionName('');
      void fetchCollections(database);
      onRefresh();
    } catch (error) {
      notifyError('Failed to create collection', toError(error));
    } finally {
      creating.current = false;
      setCreatingCollection(false);
    }
  };

  const createDatabase = async () => {
    const database = newDbName.trim();
    const first = firstCollectionName.trim();
    if (!database || !first || creating.current) return;
    creating.current = true;
    setCreatingDb(true);
    try {
      await mongoService.createCollection(connectionId, database, first);
      notifySuccess('Database created', `${database} with collection ${first}`);
      setCreateDbOpen(false);
      setNewDbName('');
      setFirstCollectionName('');
      onRefresh();
    } catch (error) {
      notifyError('Failed to create database', toError(error));
    } finally {
      creating.current = false;
      setCreatingDb(false);
    }
  };

  const dropCollection = async () => {
    if (!dropTarget) return;
    setDroppingCollection(true);
    try {
      await mongoService.dropCollection(connectionId, dropTarget.database, dropTarget.collection);
      notifySuccess('Collection dropped', dropTarget.collection);
      void fetchCollections(dropTarget.database);
      setDropTarget(null);
      onRefresh();
    } catch (error) {
      notifyError('Failed to drop collection', toError(error));
    } finally {
      setDroppingCollection(false);
    }
  };

  const dropDatabase = async () => {
    if (!dropDbTarget) return;
    setDroppingDb(true);
    try {
      await mongoService.dropDatabase(connectionId, dropDbTarget);
      notifySuccess('Database dropped', dropDbTarget);
      setDropDbTarget(null);
      onRefresh();
    } catch (error) {
      notifyError('Failed to drop database', toError(error));
    } finally {
      setDroppingDb(false);
    }
  };

  return (
    <div className="flex flex-col text-xs" data-testid="mongo-tree">
      <div className="flex items-center gap-1 px-2 py-1.5">
        <input
          value={filter}
          onChange={(e) => setFilter(e.target.value)}
          placeholder="Filter databases & collections..."
          className="h-6 min-w-0 flex-1 rounded border border-border-default bg-bg-primary px-2 text-[11px] outline-none focus:border-accent-primary"
        />
        <button type="button" title="Create Database" aria-label="Create Database" className="rounded p-1 hover:bg-bg-tertiary" onClick={() => setCreateDbOpen(true)}>
          <Plus className="h-3.5 w-3.5" />
        </button>
      </div>
      {databases.length === 0 && <div className="px-3 py-4 text-center text-text-muted">{q ? 'No matches' : 'No databases found'}</div>}
      {databases.map((db) => {
        const loaded = collections.get(db);
        const open = expanded.has(db);
        const loading = loadingDbs.has(db);
        const shown = loaded?.filter((c) => !q || matches(c) || matches(db)) ?? [];
        return (
          <div key={db}>
            <ContextMenu>
              <ContextMenuTrigger asChild>
                <button type="button" data-testid="mongo-db-node" className="flex w-full items-center gap-1 px-2 py-1 text-left hover:bg-bg-tertiary" onClick={() => toggle(db)}>
                  {loading ? <Loader2 className="h-3 w-3 animate-spin" /> : <ChevronRight className={`h-3 w-3 transition-transform ${open ? 'rotate-90' : ''}`} />}
                  <Database className="h-3.5 w-3.5" style={{ color: MONGO_GREEN }} />
                  <span className="min-w-0 flex-1 truncate font-semibold">{db}</span>
                  {loaded && loaded.length > 0 && <span className="text-[10px] text-text-muted">{loaded.length}</span>}
                </button>
              </ContextMenuTrigger>
              <ContextMenuContent>
                <ContextMenuLabel>{db}</ContextMenuLabel>
                <ContextMenuSeparator />
                <ContextMenuItem onSelect={() => newQuery(db)}>New Query (MQL)</ContextMenuItem>
                <ContextMenuItem onSelect={() => setCreateCollectionFor(db)}>Create Collection</ContextMenuItem>
                <ContextMenuItem onSelect={() => void copyWithPill(db, 'Copied database name')}>Copy Name</ContextMenuItem>
                <ContextMenuItem onSelect={() => void copyWithPill(`use ${db}`, 'Copied use command')}>{`Copy "use ${db}"`}</ContextMenuItem>
                <ContextMenuSeparator />
                <ContextMenuItem destructive onSelect={() => setDropDbTarget(db)}>
                  Drop Database
                </ContextMenuItem>
              </ContextMenuContent>
            </ContextMenu>
            {open && (
              <div className="pl-4">
                {loading && !loaded && <div className="px-2 py-1 text-text-muted">Loading...</div>}
                {shown.map((c) => (
                  <ContextMenu key={c}>
                    <ContextMenuTrigger asChild>
                      <button
                        type="button"
                        data-testid="mongo-collection-node"
                        title={c}
                        className="flex w-full items-center gap-1.5 px-2 py-1 text-left hover:bg-bg-tertiary"
                        onClick={() => store().openTableTab(connectionId, c, db)}
                      >
                        <Table2 className="h-3.5 w-3.5 text-text-muted" />
                        <span className="min-w-0 flex-1 truncate">{c}</span>
                      </button>
                    </ContextMenuTrigger>
                    <ContextMenuContent>
                      <ContextMenuLabel>{c}</ContextMenuLabel>
                      <ContextMenuSeparator />
                      <ContextMenuItem onSelect={() => store().openTableTab(connectionId, c, db)}>Open Collection</ContextMenuItem>
                      <ContextMenuItem onSelect={() => newQuery(db, c)}>New Query (MQL)</ContextMenuItem>
                      <ContextMenuItem onSelect={() => void copyWithPill(c, 'Copied collection name')}>Copy Name</ContextMenuItem>
                      <ContextMenuItem onSelect={() => void copyWithPill(findQuery(c), 'Copied find query')}>Copy find({'{}'})</ContextMenuItem>
                      <ContextMenuItem onSelect={() => void copyWithPill(countQuery(c), 'Copied count query')}>Copy countDocuments()</ContextMenuItem>
                      <ContextMenuItem onSelect={() => store().openAggregationTab(connectionId, db, c)}>Aggregation Builder</ContextMenuItem>
                      <ContextMenuItem onSelect={() => void copyWithPill(aggregateQuery(c), 'Copied aggregate query')}>Copy aggregate([])</ContextMenuItem>
                      <ContextMenuSeparator />
                      <ContextMenuItem destructive onSelect={() => setDropTarget({ database: db, collection: c })}>
                        Drop Collection
                      </ContextMenuItem>
                    </ContextMenuContent>
                  </ContextMenu>
                ))}
                {loaded && shown.length === 0 && <div className="px-2 py-1 text-text-muted">{q ? 'No matching collections' : 'No collections'}</div>}
              </div>
            )}
          </div>
        );
      })}

      <Dialog open={createCollectionFor !== null} onOpenChange={(o) => !o && !creatingCollection && setCreateCollectionFor(null)}>
        <DialogContent className="max-w-sm">
          <DialogHeader>
            <DialogTitle>Create Collection</DialogTitle>
            <DialogDescription>
              in <span className="font-semibold">{createCollectionFor}</span>
            </DialogDescription>
          </DialogHeader>
          <Input
            autoFocus
            placeholder="Collection name"
            value={newCollectionName}
            onChange={(e) => setNewCollectionName(e.target.value)}
            onKeyDown={(e) => e.key === 'Enter' && void createCollection()}
          />
          <DialogFooter className="mt-3">
            <Button variant="ghost" onClick={() => setCreateCollectionFor(null)}>
              Cancel
            </Button>
            <Button disabled={!newCollectionName.trim() || creatingCollection} isLoading={creatingCollection} onClick={() => void createCollection()}>
              Create
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>

      <Dialog open={createDbOpen} onOpenChange={(o) => !o && !creatingDb && setCreateDbOpen(false)}>
        <DialogContent className="max-w-sm">
          <DialogHeader>
            <DialogTitle>Create Database</DialogTitle>
            <DialogDescription>In MongoDB, a database is created when its first collection is created.</DialogDescription>
          </DialogHeader>
          <div className="flex flex-col gap-2">
            <Input autoFocus placeholder="Database name" value={newDbName} onChange={(e) => setNewDbName(e.target.value)} />
            <Input
              placeholder="First collection name"
              value={firstCollectionName}
              onChange={(e) => setFirstCollectionName(e.target.value)}
              onKeyDown={(e) => e.key === 'Enter' && void createDatabase()}
            />
          </div>
          <DialogFooter className="mt-3">
            <Button variant="ghost" onClick={() => setCreateDbOpen(false)}>
              Cancel
            </Button>
            <Button disabled={!newDbName.trim() || !firstCollectionName.trim() || creatingDb} isLoading={creatingDb} onClick={() => void createDatabase()}>
              Create
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>

      <ConfirmDialog
        isOpen={dropTarget !== null}
        title="Drop Collection?"
        message={dropTarget ? `${dropTarget.database}.${dropTarget.collection}` : ''}
        details="All documents in this collection will be permanently deleted. This cannot be undone."
        confirmLabel="Drop Collection"
        variant="danger"
        isLoading={droppingCollection}
        onConfirm={() => void dropCollection()}
        onCancel={() => setDropTarget(null)}
      />
      <ConfirmDialog
        isOpen={dropDbTarget !== null}
        title="Drop Database?"
        message={dropDbTarget ?? ''}
        details="All collections and data in this database will be permanently deleted. This cannot be undone."
        confirmLabel="Drop Database"
        variant="danger"
        isLoading={droppingDb}
        onConfirm={() => void dropDatabase()}
        onCancel={() => setDropDbTarget(null)}
      />
    </div>
  );
}

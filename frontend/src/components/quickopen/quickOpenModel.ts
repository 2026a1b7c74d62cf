// Quick open's entries and ranking, apart from the view. `prepareQuickOpen` lower-cases every
// text once per store change; `rankQuickOpen` scores a query against the prepared entries and
// returns the sections in display order.

import { initialsOf, multiWordScoreOf, preparedMatchScore, queryWords, scatteredScore, substringScore } from '../../lib/fuzzyMatch';
import type { SchemaBrowserState, Tab } from '../../stores/appStore';
import type { ConnectionInfo, DatabaseObject, SchemaInfo } from '../../types';
import { tabKindLabel, tabLabel } from '../tabs/tabModel';
import { CatalogOrderBuild, codeOrder } from './catalogOrder';
import { bitCount, characterBit, characterMask } from './characterMask';
import { buildLetterIndex, isIndexedLetter, letterScore, type LetterIndex } from './letterIndex';
import { TextColumnsBuild, columnsCanScore, scatteredScorer, scorePlaces, type TextColumns } from './textColumns';

export const QUICK_OPEN_LIMITS = {
  sampleObjects: 6,
  tabsEmpty: 12,
  connectionsEmpty: 14,
  connectionsFiltered: 18,
  tabsFiltered: 25,
  objectsFiltered: 50,
  activeTabBonus: 25,
} as const;

const TIE_PRIORITY = { catalog: 4, tabs: 2, actions: 1, connections: 0 } as const;

interface ObjectType {
  label: string;
  section: string;
  priority: number;
}

const OBJECT_TYPES: Record<string, ObjectType> = {
  table: { label: 'Table', section: 'Tables', priority: 0 },
  view: { label: 'View', section: 'Views', priority: 1 },
  function: { label: 'Function', section: 'Functions', priority: 2 },
  procedure: { label: 'Procedure', section: 'Procedures', priority: 2 },
  sequence: { label: 'Sequence', section: 'Sequences', priority: 3 },
};
const OTHER_TYPE: ObjectType = { label: 'Other', section: 'Others', priority: 9 };
export const objectTypeOf = (type: string): ObjectType => OBJECT_TYPES[type] ?? OTHER_TYPE;

/** A lower-cased text scored with `matchScore`, and its initials, made once per store change. */
export interface MatchText {
  text: string;
  initials: string;
}

const matchText = (text: string): MatchText => ({ text, initials: initialsOf(text) });

export interface ConnectionEntry {
  kind: 'connection';
  key: string;
  connection: ConnectionInfo;
  isActive: boolean;
  name: string;
  database: string;
  host: string;
  driver: string;
  endpoint: string;
  blob: string;
  /** Name, database, endpoint, host, driver and blob: the order `connectionScore` tries them in. */
  texts: MatchText[];
  /** The characters of the blob, which holds every text scored (see `characterMask`). */
  mask: number;
}

export interface ActionEntry {
  kind: 'action';
  key: string;
  id: 'new-query' | 'er-diagram';
  label: string;
  description: string;
  actionKind: 'query' | 'diagram';
  target: ConnectionInfo;
  targetSchema: string | undefined;
  lowerLabel: MatchText;
  lowerFull: MatchText;
}

export interface TabEntry {
  kind: 'tab';
  key: string;
  tab: Tab;
  connectionName: string;
  title: string;
  isActive: boolean;
  lowerTitle: MatchText;
  blob: MatchText;
  /** The characters of the blob, which holds the title too (see `characterMask`). */
  mask: number;
}

export interface ObjectEntry {
  kind: 'object';
  /** Position in the prepared list: the last tie-break, as a stable sort keeps it. */
  order: number;
  /**
   * Place in the catalog's order (type, connection, name, then `order`) once `rankCatalog` has
   * run for its list, else -1: equal scores are then told apart by one comparison of numbers.
   */
  rank: number;
  /** The characters of the haystack and the comment (see `characterMask`). */
  mask: number;
  key: string;
  object: DatabaseObject;
  connectionId: string;
  connectionName: string;
  name: string;
  qualified: string;
  haystack: string;
  initials: string;
  comment: string | null;
  type: ObjectType;
}

export type QuickOpenRow = ConnectionEntry | ActionEntry | TabEntry | ObjectEntry;

export interface QuickOpenSection {
  id: string;
  label: string;
  rows: QuickOpenRow[];
}

export interface QuickOpenSource {
  connections: ConnectionInfo[];
  activeConnectionId: string | null;
  tabs: Tab[];
  activeTabId: string | null;
  schemas: SchemaInfo[];
  databaseObjects: DatabaseObject[];
  connectionCache: Map<string, SchemaBrowserState>;
}

export interface PreparedQuickOpen {
  connections: ConnectionEntry[];
  actions: ActionEntry[];
  tabs: TabEntry[];
  objects: ObjectEntry[];
  connectedIds: string[];
  anyConnected: boolean;
  showConnectionNames: boolean;
  target: ConnectionInfo | null;
  tabCount: number;
}

export { characterMask };

const squash = (text: string) => text.toLowerCase().replace(/\s+/g, ' ').trim();

function tabSearchText(tab: Tab): string {
  if (tab.type === 'query') return squash(tab.data.query.slice(0, 280));
  if (tab.type === 'table') return `${tab.data.tableName} ${tab.data.schema ?? ''}`.toLowerCase();
  return '';
}

const KIND_RANK: Record<string, number> = { query: 0, table: 1 };

/** A connected connection's catalog: for the active connection the store's current one, else its cached copy. */
function catalogSourceOf(source: QuickOpenSource, id: string): { schemas: SchemaInfo[]; objects: DatabaseObject[] } {
  if (id === source.activeConnectionId) return { schemas: source.schemas, objects: source.databaseObjects };
  const cached = source.connectionCache.get(id);
  return { schemas: cached?.schemas ?? [], objects: cached?.databaseObjects ?? [] };
}

/** What the catalog entries are made of: each connected connection, in order, with its objects. */
export interface CatalogPart {
  connection: ConnectionInfo;
  objects: DatabaseObject[];
}

export const catalogParts = (source: QuickOpenSource): CatalogPart[] =>
  source.connections.filter((c) => c.isConnected).map((connection) => ({ connection, objects: catalogSourceOf(source, connection.id).objects }));

/** Whether two lists of parts give the same entries: same connections by id and name, same object lists. */
const sameParts = (a: CatalogPart[], b: CatalogPart[]): boolean =>
  a.length === b.length && a.every((p, i) => p.connection.id === b[i].connection.id && p.connection.name === b[i].connection.name && p.objects === b[i].objects);

/**
 * Makes the catalog entries a slice at a time, so that a large catalog can be prepared while
 * the page is idle, before the palette is opened.
 */
export class CatalogPreparation {
  readonly entries: ObjectEntry[] = [];
  private part = 0;
  private at = 0;

  constructor(readonly parts: CatalogPart[]) {}

  get done(): boolean {
    return this.part >= this.parts.length;
  }

  /** Prepares up to `count` more objects. */
  step(count: number): void {
    for (let left = count; left > 0 && !this.done; ) {
      const { connection, objects } = this.parts[this.part];
      const lowerConnection = connection.name.toLowerCase();
      const end = Math.min(objects.length, this.at + left);
      for (; this.at < end; this.at++, left--) {
        const object = objects[this.at];
        if (object.objectType !== 'schema') this.entries.push(objectEntry(connection, lowerConnection, object, this.entries.length));
      }
      if (this.at >= objects.length) {
        this.part++;
        this.at = 0;
      }
    }
  }
}

function objectEntry(c: ConnectionInfo, lowerConnection: string, object: DatabaseObject, order: number): ObjectEntry {
  const name = object.name.toLowerCase();
  const schema = object.schema ? object.schema.toLowerCase() : null;
  const qualified = schema ? `${schema}.${name}` : name;
  const haystack = schema ? `${lowerConnection} ${schema} ${name}` : `${lowerConnection} ${name}`;
  const comment = object.comment ? object.comment.toLowerCase() : null;
  return {
    kind: 'object',
    order,
    rank: -1,
    mask: characterMask(`${haystack} ${qualified} ${comment ?? ''}`),
    key: `${c.id}-${object.schema ?? ''}-${object.name}-${object.objectType}`,
    object,
    connectionId: c.id,
    connectionName: c.name,
    name,
    qualified,
    haystack,
    initials: initialsOf(qualified),
    comment,
    type: objectTypeOf(object.objectType),
  };
}

// The last catalog prepared, kept between openings of the palette: it is the same entries as
// long as the connected connections and their object lists are the same.
let lastCatalog: CatalogPreparation | null = null;

/** The entries of `parts`, made now unless the last catalog prepared (or being prepared) is of the same parts. */
export function preparedCatalog(parts: CatalogPart[]): ObjectEntry[] {
  const catalog = lastCatalog && sameParts(lastCatalog.parts, parts) ? lastCatalog : new CatalogPreparation(parts);
  catalog.step(Infinity);
  lastCatalog = catalog;
  return catalog.entries;
}

/** Lets the last catalog go: nothing is connected or loaded any more. */
export function releaseCatalog(): void {
  lastCatalog = null;
}

/** The preparation of `parts` to go on with a slice at a time: the last one when it is of the same parts. */
export function catalogPreparation(parts: CatalogPart[]): CatalogPreparation {
  if (!lastCatalog || !sameParts(lastCatalog.parts, parts)) lastCatalog = new CatalogPreparation(parts);
  return lastCatalog;
}

// The connection entries last made, kept between openings like the catalog's, so that what the
// page prepared for them while idle (`connectionFirstKeySteps`) is found by the palette.
const lastConnections = new WeakMap<ConnectionInfo[], { activeConnectionId: string | null; entries: ConnectionEntry[] }>();

/** The entries of the saved connections: the last ones made while the list and the active connection are the same. */
export function connectionEntriesOf(connections: ConnectionInfo[], activeConnectionId: string | null): ConnectionEntry[] {
  const kept = lastConnections.get(connections);
  if (kept && kept.activeConnectionId === activeConnectionId) return kept.entries;
  const entries: ConnectionEntry[] = connections.map((c) => {
    const name = c.name.toLowerCase();
    const database = (c.database ?? '').toLowerCase();
    const host = (c.host ?? '').toLowerCase();
    const driver = String(c.driver).toLowerCase();
    const endpoint = `${host}:${c.port}`;
    const blob = [name, database, host, driver, endpoint].join(' ');
    const texts = [name, database, endpoint, host, driver, blob].map(matchText);
    return { kind: 'connection', key: `conn-${c.id}`, connection: c, isActive: c.id === activeConnectionId, name, database, host, driver, endpoint, blob, texts, mask: characterMask(blob) };
  });
  lastConnections.set(connections, { activeConnectionId, entries });
  return entries;
}

export function prepareQuickOpen(source: QuickOpenSource): PreparedQuickOpen {
  const { connections, activeConnectionId, tabs, activeTabId } = source;
  const byId = new Map(connections.map((c) => [c.id, c]));
  const connected = connections.filter((c) => c.isConnected);

  const connectionEntries = connectionEntriesOf(connections, activeConnectionId);

  // Tabs: query tabs, then table tabs, then the rest (stable), the active one first.
  const ordered = tabs
    .map((tab, i) => ({ tab, i }))
    .sort((a, b) => (KIND_RANK[a.tab.type] ?? 2) - (KIND_RANK[b.tab.type] ?? 2) || a.i - b.i)
    .map((x) => x.tab);
  const activeAt = ordered.findIndex((t) => t.data.id === activeTabId);
  if (activeAt > 0) ordered.unshift(...ordered.splice(activeAt, 1));
  const tabEntries: TabEntry[] = ordered.map((tab) => {
    const connectionName = byId.get(tab.data.connectionId)?.name ?? 'Connection';
    const title = tabLabel(tab);
    const lowerTitle = title.toLowerCase();
    const blob = [lowerTitle, connectionName.toLowerCase(), tabKindLabel(tab).toLowerCase(), tabSearchText(tab)].join(' ');
    return {
      kind: 'tab',
      key: `tab-${tab.data.id}`,
      tab,
      connectionName,
      title,
      isActive: tab.data.id === activeTabId,
      lowerTitle: matchText(lowerTitle),
      blob: matchText(blob),
      mask: characterMask(blob),
    };
  });

  const sourceOf = (id: string) => catalogSourceOf(source, id);
  const objectEntries = preparedCatalog(catalogParts(source));

  const active = activeConnectionId ? byId.get(activeConnectionId) : undefined;
  const target = active ?? connected[0] ?? null;
  const actions: ActionEntry[] = [];
  if (target) {
    const firstSchema = sourceOf(target.id).schemas[0]?.name;
    const caps = target.capabilities;
    const redisOnly = !!caps?.hasKeyBrowser && !caps?.hasSql;
    const add = (id: ActionEntry['id'], label: string, description: string, actionKind: ActionEntry['actionKind']) =>
      actions.push({ kind: 'action', key: `action-${id}`, id, label, description, actionKind, target, targetSchema: firstSchema, lowerLabel: matchText(label.toLowerCase()), lowerFull: matchText(`${label} ${description}`.toLowerCase()) });
    add('new-query', 'New Query', redisOnly ? 'Open a Redis command editor' : 'Open a blank SQL editor', 'query');
    if (caps?.hasErDiagram) add('er-diagram', 'ER Diagram', firstSchema ? `View relationships · ${firstSchema}` : 'View table relationships', 'diagram');
  }

  const involved = new Set([...tabs.map((t) => t.data.connectionId), ...connected.map((c) => c.id)]);
  return {
    connections: connectionEntries,
    actions,
    tabs: tabEntries,
    objects: objectEntries,
    connectedIds: connected.map((c) => c.id),
    anyConnected: connected.length > 0,
    showConnectionNames: involved.size > 1 || connections.length > 1,
    target,
    tabCount: tabs.length,
  };
}

// -- scores ---------------------------------------------------------------------------------

export function objectScore(q: string, o: ObjectEntry): number {
  return objectScorer(q)(o);
}

/** The score of an object whose name starts with `q` (and is longer). */
const prefixScoreOf = (q: string) => 278 + Math.min(28, 3 * q.length);

/** `objectScore` for one query over many objects: the query's words and suffix are made once. */
export function objectScorer(q: string): (o: ObjectEntry) => number {
  if (q.length === 0) return () => 1;
  const words = queryWords(q);
  const suffix = `.${q}`;
  const prefixScore = prefixScoreOf(q);
  const suffixScore = 262 + Math.min(22, 2 * q.length);
  return (o) => {
    if (o.name === q) return 330;
    let best = words ? Math.max(multiWordScoreOf(words, o.qualified), multiWordScoreOf(words, o.haystack)) : 0;
    if (o.name.startsWith(q)) best = Math.max(best, prefixScore);
    if (o.qualified.length >= q.length + 2 && o.qualified.endsWith(suffix)) best = Math.max(best, suffixScore);
    best = Math.max(best, substringScore(q, o.name), substringScore(q, o.qualified), substringScore(q, o.haystack), o.comment ? substringScore(q, o.comment) : 0, substringScore(q, o.initials));
    if (best >= 100) return best;
    return scatteredObjectScore(q, o);
  };
}

/**
 * The score of an object none of whose texts holds the query whole (nor its words in order):
 * only characters found apart are left, the initials first.
 */
export function scatteredObjectScore(q: string, o: ObjectEntry): number {
  const best = scatteredScore(q, o.initials);
  if (best >= 100) return best;
  return Math.max(best, scatteredScore(q, o.name), scatteredScore(q, o.qualified), scatteredScore(q, o.haystack), o.comment ? scatteredScore(q, o.comment) : 0);
}

const matchScoreOf = (q: string, words: string[] | null, t: MatchText) => preparedMatchScore(q, words, t.text, t.initials);

// A keystroke scores one query against every connection and tab: its words are split once.
let lastWords: { q: string; words: string[] | null } = { q: '', words: null };
const wordsOf = (q: string): string[] | null => (lastWords.q === q ? lastWords.words : (lastWords = { q, words: queryWords(q) }).words);

// Saved connections mostly share their hosts, drivers and endpoints: each such text is scored
// once per query, not once per connection.
let sharedScores: { q: string; scores: Map<string, number> } = { q: '', scores: new Map() };

function sharedTextScore(q: string, words: string[] | null, t: MatchText): number {
  if (sharedScores.q !== q) sharedScores = { q, scores: new Map() };
  let score = sharedScores.scores.get(t.text);
  if (score === undefined) {
    score = matchScoreOf(q, words, t);
    sharedScores.scores.set(t.text, score);
  }
  return score;
}

/** The texts of `ConnectionEntry.texts` that many connections share: endpoint, host and driver. */
const SHARED_TEXTS = [false, false, true, true, true, false];

export function connectionScore(q: string, c: ConnectionEntry): number {
  if (q.length === 0) return 1;
  const words = wordsOf(q);
  const byName = matchScoreOf(q, words, c.texts[0]);
  if (byName >= 270) return byName;
  let best = byName;
  for (let i = 1; i < c.texts.length; i++) best = Math.max(best, SHARED_TEXTS[i] ? sharedTextScore(q, words, c.texts[i]) : matchScoreOf(q, words, c.texts[i]));
  return best;
}

export function tabScore(q: string, t: TabEntry): number {
  const words = wordsOf(q);
  const byTitle = matchScoreOf(q, words, t.lowerTitle);
  if (byTitle >= 275) return byTitle;
  return Math.max(byTitle, matchScoreOf(q, words, t.blob));
}

export function actionScore(q: string, a: ActionEntry): number {
  const words = wordsOf(q);
  const byLabel = matchScoreOf(q, words, a.lowerLabel);
  if (byLabel >= 270) return byLabel;
  return Math.max(byLabel, matchScoreOf(q, words, a.lowerFull));
}

// -- ranking --------------------------------------------------------------------------------

const locale = (a: string, b: string) => a.localeCompare(b);

function byCatalogOrder(a: ObjectEntry, b: ObjectEntry): number {
  return (
    a.type.priority - b.type.priority ||
    (a.connectionName === b.connectionName ? 0 : locale(a.connectionName, b.connectionName)) ||
    codeOrder(a.object.name, b.object.name)
  );
}

function connectionTieOrder(a: ConnectionEntry, b: ConnectionEntry): number {
  if (a.isActive !== b.isActive) return a.isActive ? -1 : 1;
  if (a.connection.isConnected !== b.connection.isConnected) return a.connection.isConnected ? -1 : 1;
  return locale(a.name, b.name);
}

/**
 * The first `limit` entries of `list` in `order`, as a stable sort would give them, without
 * sorting the whole list: an emptied box would otherwise sort every object on each keystroke.
 */
function firstInOrder<T>(list: readonly T[], limit: number, order: (a: T, b: T) => number): T[] {
  const top: T[] = [];
  for (const item of list) keepAmongFirst(top, item, limit, order);
  return top;
}

/** Puts `item` into `top` (kept in `order`, stable, at most `limit` long) when it belongs there. */
function keepAmongFirst<T>(top: T[], item: T, limit: number, order: (a: T, b: T) => number): void {
  if (top.length === limit && order(item, top[limit - 1]) >= 0) return;
  let lo = 0;
  let hi = top.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (order(top[mid], item) <= 0) lo = mid + 1;
    else hi = mid;
  }
  top.splice(lo, 0, item);
  if (top.length > limit) top.pop();
}

function sample(index: PreparedQuickOpen): ObjectEntry[] {
  const limit = QUICK_OPEN_LIMITS.sampleObjects;
  if (index.connectedIds.length <= 1 || index.objects.length <= limit) return firstInOrder(index.objects, limit, byCatalogOrder);
  const perConnection = index.connectedIds.map((id) =>
    firstInOrder(
      index.objects.filter((o) => o.connectionId === id),
      limit,
      byCatalogOrder,
    ),
  );
  const out: ObjectEntry[] = [];
  for (let round = 0; out.length < limit; round++) {
    let any = false;
    for (const list of perConnection) {
      if (round < list.length) {
        any = true;
        out.push(list[round]);
        if (out.length === limit) break;
      }
    }
    if (!any) break;
  }
  return out;
}

/** What `map` keeps for `key`, made on first use. */
function keptFor<K extends object, V>(map: WeakMap<K, V>, key: K, make: () => V): V {
  let value = map.get(key);
  if (value === undefined) {
    value = make();
    map.set(key, value);
  }
  return value;
}

const letterIndexes = new WeakMap<ObjectEntry[], LetterIndex>();

/** The single-letter index of a prepared list, made on first use. */
const letterIndexOf = (catalog: ObjectEntry[]): LetterIndex => keptFor(letterIndexes, catalog, () => buildLetterIndex(catalog));

/** Something built from a prepared list a step at a time (see `TextColumnsBuild`, `CatalogOrderBuild`). */
interface SteppedBuild<T> {
  readonly remaining: number;
  step(): void;
  finish(): T;
}

/**
 * A value kept per prepared list: `of` makes it on first use, or finishes the build the page
 * began while idle; `steps` are that build's steps, the last one keeping the value (a step the
 * palette ran first is not run twice).
 */
function keptInSteps<T>(start: (catalog: ObjectEntry[]) => SteppedBuild<T>) {
  const values = new WeakMap<ObjectEntry[], T>();
  const builds = new WeakMap<ObjectEntry[], SteppedBuild<T>>();
  const of = (catalog: ObjectEntry[]): T =>
    keptFor(values, catalog, () => {
      const value = (builds.get(catalog) ?? start(catalog)).finish();
      builds.delete(catalog);
      return value;
    });
  const steps = (catalog: ObjectEntry[]): Array<() => void> => {
    if (values.has(catalog)) return [];
    const build = keptFor(builds, catalog, () => start(catalog));
    const list: Array<() => void> = [];
    for (let left = build.remaining; left > 0; left--) list.push(() => build.step());
    list.push(() => void of(catalog));
    return list;
  };
  return { of, steps };
}

const joinedTexts = keptInSteps<TextColumns>((catalog) => new TextColumnsBuild(catalog));
/** The joined texts of a prepared list, made on first use, or finished when the page began them while idle. */
const textColumnsOf = joinedTexts.of;
/** The steps that build the joined texts of a prepared list. */
const textColumnSteps = joinedTexts.steps;

/** The characters whose best matches are made ahead: what a first key most likely is. */
export const FIRST_KEYS = 'abcdefghijklmnopqrstuvwxyz0123456789_'.split('');

/** Per catalog, the best matches of each of `FIRST_KEYS` made so far. */
const firstKeys = new WeakMap<ObjectEntry[], Map<string, Array<Scored<ObjectEntry>>>>();

/**
 * The steps that make an emptied box's first key rank nothing: the catalog's search
 * structures, then the best matches of each first key, one key a step. Each step is short,
 * so that they can run while the page is idle; what is done already is skipped.
 */
export function firstKeySteps(catalog: ObjectEntry[]): Array<() => void> {
  if (catalog.length === 0) return [];
  const limit = QUICK_OPEN_LIMITS.objectsFiltered;
  const steps: Array<() => void> = [...(catalog.length >= PLACES_FROM ? textColumnSteps(catalog) : [() => void letterIndexOf(catalog)]), ...rankCatalogSteps(catalog)];
  for (const key of FIRST_KEYS)
    steps.push(() => {
      const made = keptFor(firstKeys, catalog, () => new Map());
      // The objects that may match a key are not kept: for most keys that is most objects.
      if (!made.has(key)) made.set(key, rankBest(catalog, key, limit, false));
    });
  return steps;
}

/** An empty box is where the next key starts from all objects: have its indexes ready. */
function prepareFirstKeys(catalog: ObjectEntry[]): void {
  rankCatalog(catalog);
  if (catalog.length >= PLACES_FROM) textColumnsOf(catalog);
  else letterIndexOf(catalog);
}

// The empty box's sections depend on the prepared lists alone, and the box empties again and
// again while one is typing: sampling and sorting thousands of entries each time is wasted.
const emptySections = new WeakMap<PreparedQuickOpen, QuickOpenSection[]>();

function emptyQuerySections(index: PreparedQuickOpen): QuickOpenSection[] {
  // An empty box is where the next key starts from all objects: have its indexes ready.
  if (index.anyConnected) prepareFirstKeys(index.objects);
  return keptFor(emptySections, index, () => emptyQueryRows(index));
}

function emptyQueryRows(index: PreparedQuickOpen): QuickOpenSection[] {
  const sections: QuickOpenSection[] = [];
  if (index.anyConnected && index.actions.length > 0) sections.push({ id: 'actions', label: 'Quick actions', rows: index.actions });
  const tabs = index.tabs.slice(0, QUICK_OPEN_LIMITS.tabsEmpty);
  if (tabs.length > 0) sections.push({ id: 'tabs', label: 'Open tabs', rows: tabs });
  if (index.anyConnected && index.objects.length > 0) sections.push({ id: 'sample', label: 'Sample', rows: sample(index) });
  const connections = [...index.connections].sort(connectionTieOrder).slice(0, QUICK_OPEN_LIMITS.connectionsEmpty);
  if (connections.length > 0) sections.push({ id: 'connections', label: 'Connections', rows: connections });
  return sections;
}

interface Scored<T> {
  row: T;
  score: number;
}

// Both need the list ranked (`rankCatalog`) first.
const byScoreThenCatalog = (a: Scored<ObjectEntry>, b: Scored<ObjectEntry>) => b.score - a.score || a.row.rank - b.row.rank;

/** Per ranked list, each object's `rank` by its place, for loops that read no entries. */
const catalogRanks = keptInSteps<Int32Array>((catalog) => new CatalogOrderBuild(catalog));
/** Gives every object of a prepared list its `rank`, once per list; returns the ranks by place. */
const rankCatalog = catalogRanks.of;
/** The steps that rank a prepared list. */
const rankCatalogSteps = catalogRanks.steps;

/**
 * Per recent query, the objects that may match it, in prepared order: every match and possibly
 * some objects that do not (each use tests them again). Every way an object matches a text also
 * matches the text's prefixes, so a query that extends a recent one only looks at that one's
 * candidates: typing narrows the work, and going back finds its earlier answers.
 */
const matchCache = new WeakMap<ObjectEntry[], Map<string, Pool>>();
const MATCH_CACHE_QUERIES = 32;

/**
 * Objects by their place in the prepared list, in that order. Numbers in a typed array rather
 * than a list of entries: a kept pool of tens of thousands costs the collector nothing to walk.
 */
type Pool = Int32Array;

/** Per catalog: every object's place (the pool of a query nothing narrows), and a buffer to gather a pool in. */
interface PoolSpace {
  all: Pool;
  gathered: Int32Array;
  /** Candidates waiting to be scored by characters found apart, with their bounds, and the same by bound. */
  waiting: Int32Array;
  waitingBound: Int32Array;
  ordered: Int32Array;
  orderedBound: Int32Array;
  /** 1 for a candidate just found to match nothing, until it is left out of the gathered places. */
  unmatched: Uint8Array;
}

const poolSpaces = new WeakMap<ObjectEntry[], PoolSpace>();

const poolSpaceOf = (catalog: ObjectEntry[]): PoolSpace =>
  keptFor(poolSpaces, catalog, () => {
    const all = new Int32Array(catalog.length);
    for (let i = 0; i < all.length; i++) all[i] = i;
    const n = catalog.length;
    return { all, gathered: new Int32Array(n), waiting: new Int32Array(n), waitingBound: new Int32Array(n), ordered: new Int32Array(n), orderedBound: new Int32Array(n), unmatched: new Uint8Array(n) };
  });

/** The rows kept for the nearest earlier query this one extends, or all of them. */
function poolFor<L>(cache: Map<string, L>, all: L, q: string): L {
  for (let n = q.length - 1; n > 0; n--) {
    const shorter = cache.get(q.slice(0, n));
    if (shorter) return shorter;
  }
  return all;
}

/** Keeps `value` for `q`, letting the oldest query go once `MATCH_CACHE_QUERIES` are kept. */
function remember<V>(cache: Map<string, V>, q: string, value: V): void {
  if (cache.size >= MATCH_CACHE_QUERIES) cache.delete(cache.keys().next().value as string);
  cache.set(q, value);
}

const matchCacheOf = (catalog: ObjectEntry[]): Map<string, Pool> => keptFor(matchCache, catalog, () => new Map());

/** The candidates of `q`: the kept pool of `q` itself, of the nearest query it extends, or every object. */
function candidatePool(catalog: ObjectEntry[], q: string): { pool: Pool; known: boolean } {
  const cache = matchCacheOf(catalog);
  const known = cache.get(q);
  return known ? { pool: known, known: true } : { pool: poolFor(cache, poolSpaceOf(catalog).all, q), known: false };
}

/** Keeps the first `count` places gathered for `q`; a pool that lost none is kept as it is, not copied. */
function keepGathered(catalog: ObjectEntry[], q: string, pool: Pool, count: number): void {
  const cache = matchCacheOf(catalog);
  if (cache.has(q)) return;
  remember(cache, q, count === pool.length ? pool : poolSpaceOf(catalog).gathered.slice(0, count));
}

function matchingObjects(catalog: ObjectEntry[], q: string, keep: boolean): Array<Scored<ObjectEntry>> {
  const { pool, known } = candidatePool(catalog, q);
  const gathered = poolSpaceOf(catalog).gathered;
  const queryMask = characterMask(q);
  const scored: Array<Scored<ObjectEntry>> = [];
  const letters = pool.length === catalog.length && isIndexedLetter(q) ? letterIndexOf(catalog) : null;
  const scoreOf = letters ? null : objectScorer(q);
  let count = 0;
  for (let k = 0; k < pool.length; k++) {
    const i = pool[k];
    const row = catalog[i];
    if ((row.mask & queryMask) !== queryMask) continue;
    const score = letters ? letterScore(letters, i, q) : scoreOf!(row);
    if (score === 0) continue;
    gathered[count++] = i;
    scored.push({ row, score });
  }
  if (keep && !known) keepGathered(catalog, q, pool, count);
  return scored;
}

/** Whether `q` is a subsequence of `text`. */
function holdsInOrder(q: string, text: string): boolean {
  let at = -1;
  for (let i = 0; i < q.length; i++) {
    at = text.indexOf(q[i], at + 1);
    if (at < 0) return false;
  }
  return true;
}

/**
 * For a query of one word, an object scores above 0 exactly when the query's characters occur
 * in order in its qualified name, its haystack or its comment (its name and initials lie
 * inside the qualified name), which is cheaper to test than to score.
 */
function matchesWord(q: string, o: ObjectEntry): boolean {
  return holdsInOrder(q, o.qualified) || holdsInOrder(q, o.haystack) || (!!o.comment && holdsInOrder(q, o.comment));
}

/**
 * The highest score of a one-word query for an object whose name does not start with it and
 * whose qualified name does not end with "." and it: a text holding the query whole gives a
 * substring score, at most 192; only texts that do not hold it are scored by characters found apart.
 */
const otherScoreBound = (q: string): number => Math.max(192, scatteredBound(q));

/**
 * The best `limit` matches of a one-word query of two or more characters. Objects are tested
 * for a match and scored only while they could still enter the best: once the best are all
 * above what an object without the query at the start of its name can score, only prefix and
 * suffix matches are scored.
 */
function rankBestWord(catalog: ObjectEntry[], q: string, limit: number, keep: boolean): Array<Scored<ObjectEntry>> {
  const { pool, known } = candidatePool(catalog, q);
  const gathered = poolSpaceOf(catalog).gathered;
  const queryMask = characterMask(q);
  const scoreOf = objectScorer(q);
  const bound = otherScoreBound(q);
  const suffix = `.${q}`;
  const top: Array<Scored<ObjectEntry>> = [];
  const prefixed = prefixScoreOf(q);
  let count = 0;
  for (let k = 0; k < pool.length; k++) {
    const i = pool[k];
    const row = catalog[i];
    if ((row.mask & queryMask) !== queryMask) continue;
    // A name that starts with the query scores the prefix score (every other term of a
    // one-word query is lower), or 330 when it is the query: no need to score it.
    const startsWithQuery = row.name.startsWith(q);
    let score: number;
    if (startsWithQuery) score = row.name.length === q.length ? 330 : prefixed;
    else if (top.length === limit && top[limit - 1].score > bound && !row.qualified.endsWith(suffix)) {
      // It cannot enter the best: whether it matches at all is left to the queries that
      // extend this one, which keep it as a candidate.
      gathered[count++] = i;
      continue;
    } else if (!matchesWord(q, row)) continue;
    else score = scoreOf(row);
    gathered[count++] = i;
    if (top.length === limit && ranksAfter(score, row, top[limit - 1])) continue;
    keepAmongFirst(top, { row, score }, limit, byScoreThenCatalog);
  }
  if (keep && !known) keepGathered(catalog, q, pool, count);
  return top;
}

const bestCache = new WeakMap<ObjectEntry[], Map<string, Array<Scored<ObjectEntry>>>>();

/** The best `limit` matches in ranking order, without sorting every match; kept per query, as going back repeats it. */
function bestObjects(catalog: ObjectEntry[], q: string, limit: number): Array<Scored<ObjectEntry>> {
  const cache = keptFor(bestCache, catalog, () => new Map());
  const known = cache.get(q) ?? firstKeys.get(catalog)?.get(q);
  if (known) return known;
  const top = rankBest(catalog, q, limit);
  remember(cache, q, top);
  return top;
}

/** From this many objects on, the catalog's texts are joined (see `textColumnsOf`). */
const PLACES_FROM = 20_000;
/**
 * With the texts joined, from this many candidates on the query is looked for in them rather
 * than object by object: the search runs as compiled string code from the first keystroke, where
 * a loop over thousands of objects runs slowly until the page has run it often.
 */
const PLACES_FROM_CANDIDATES = 3_000;

/**
 * The best `limit` matches found through the joined texts: the objects the query's places
 * score, then the other candidates by characters found apart, only those whose bound (see
 * `ScatteredBounds`) could still enter the best, highest bound first, with the full scorer.
 */
function rankByPlaces(catalog: ObjectEntry[], q: string, pool: Pool, limit: number, keep: boolean): Array<Scored<ObjectEntry>> {
  const columns = textColumnsOf(catalog);
  // One buffer per list: a keystroke leaves no large garbage behind for the collector.
  const best = columns.scores.fill(0);
  scorePlaces(columns, q, best);
  const ranks = rankCatalog(catalog);
  const top: Array<Scored<ObjectEntry>> = [];
  // The last of the best once they are `limit`, as numbers: most objects are left out by them.
  let lowest = -1;
  let lowestRank = 0;
  for (let i = 0; i < best.length; i++) {
    const score = best[i];
    if (score === 0 || score < lowest || (score === lowest && ranks[i] >= lowestRank)) continue;
    keepAmongFirst(top, { row: catalog[i], score }, limit, byScoreThenCatalog);
    if (top.length === limit) {
      lowest = top[limit - 1].score;
      lowestRank = top[limit - 1].row.rank;
    }
  }
  const queryMask = characterMask(q);
  const bounds = scatteredBoundsOf(q);
  const { masks, leadMasks, firstMasks } = columns;
  const space = poolSpaceOf(catalog);
  const { gathered, waiting, waitingBound } = space;
  // The best found so far do not change in this loop, which reads typed arrays only. Every
  // candidate that is not left out by its characters is kept for the longer queries; those that
  // could enter the best wait, with their bound, to be scored below.
  const full = top.length === limit;
  const lastScore = full ? top[limit - 1].score : 0;
  const lastRank = full ? top[limit - 1].row.rank : 0;
  const noneCanEnter = full && lastScore > bounds.highest;
  let count = 0;
  let waits = 0;
  let highest = 0;
  for (let k = 0; k < pool.length; k++) {
    const i = pool[k];
    if (best[i] > 0) {
      gathered[count++] = i;
      continue;
    }
    if ((masks[i] & queryMask) !== queryMask) continue;
    gathered[count++] = i;
    if (noneCanEnter) continue;
    const bound = boundOf(bounds, leadMasks[i], firstMasks[i]);
    if (full && (bound < lastScore || (bound === lastScore && ranks[i] >= lastRank))) continue;
    waiting[waits] = i;
    waitingBound[waits++] = bound;
    if (bound > highest) highest = bound;
  }
  if (waits > 0) {
    const scattered = scatteredScorer(columns, q);
    let dropped = 0;
    // Scores a candidate of bound `bound` that may enter the best.
    const consider = (i: number, bound: number): void => {
      const row = catalog[i];
      if (top.length === limit && ranksAfter(bound, row, top[limit - 1])) return;
      const score = scattered(i);
      if (score === 0) {
        space.unmatched[i] = 1;
        dropped++;
      } else if (top.length < limit || !ranksAfter(score, row, top[limit - 1])) keepAmongFirst(top, { row, score }, limit, byScoreThenCatalog);
    };
    // Highest bound first, in pool order within a bound: once the best are above a bound, no
    // candidate from there on can enter them, and none of those is read. Bounds take a few
    // values: each is looked for among the waiting ones, unless there are many.
    const counts = new Int32Array(highest + 1);
    for (let k = 0; k < waits; k++) counts[waitingBound[k]]++;
    let distinct = 0;
    for (let b = 0; b <= highest; b++) if (counts[b] > 0) distinct++;
    if (distinct <= BOUNDS_LOOKED_FOR)
      for (let b = highest; b >= 0; b--) {
        if (counts[b] === 0) continue;
        if (top.length === limit && b < top[limit - 1].score) break;
        for (let k = 0; k < waits; k++) if (waitingBound[k] === b) consider(waiting[k], b);
      }
    else {
      const { ordered, orderedBound } = space;
      byBoundDescending(waiting, waitingBound, waits, highest, ordered, orderedBound);
      for (let k = 0; k < waits; k++) {
        if (top.length === limit && orderedBound[k] < top[limit - 1].score) break;
        consider(ordered[k], orderedBound[k]);
      }
    }
    // Candidates found to match nothing leave the kept places.
    if (dropped > 0) {
      let kept = 0;
      for (let k = 0; k < count; k++) {
        const i = gathered[k];
        if (space.unmatched[i] === 1) space.unmatched[i] = 0;
        else gathered[kept++] = i;
      }
      count = kept;
    }
  }
  if (keep) keepGathered(catalog, q, pool, count);
  return top;
}

/** Up to this many distinct bounds, candidates are picked bound by bound rather than sorted. */
const BOUNDS_LOOKED_FOR = 6;

/** `byScoreThenCatalog` of an object and its score against `last` is not before it; tested before making a pair for it. */
const ranksAfter = (score: number, row: ObjectEntry, last: Scored<ObjectEntry>): boolean => score < last.score || (score === last.score && row.rank >= last.row.rank);

/**
 * The highest score of characters found apart in a text that does not hold the query whole.
 * Such a match falls into two or more runs of adjacent places. Each character gives 10 and 5
 * per earlier character of its run; 14 more after a non-word character, which inside a run is
 * the query's own previous character; 22 at most for the start. With r runs the run bonuses sum
 * to at most those of one run of n - r + 1.
 */
export function scatteredBound(q: string): number {
  const n = q.length;
  let afterNonWord = 0;
  for (let k = 1; k < n; k++) if (!isWordCode(q.charCodeAt(k - 1))) afterNonWord++;
  let bound = 0;
  for (let runs = 2; runs <= n; runs++) bound = Math.max(bound, 10 * n + 22 + 14 * Math.min(n, runs + afterNonWord) + (5 * (n - runs + 1) * (n - runs)) / 2);
  return bound;
}

const isWordCode = (c: number) => (c >= 48 && c <= 57) || (c >= 97 && c <= 122);

/** What bounds one query's score of characters found apart, object by object (see `boundOf`). */
export interface ScatteredBounds {
  /** `scatteredBound`: no object exceeds it. */
  highest: number;
  /** 10 per character and the most the streaks of two or more runs can earn. */
  fixed: number;
  /** The first character's bit, and every character's (see `characterBit`). */
  first: number;
  bits: Int32Array;
  /** The bits of all characters when no two share one, else 0: then one count of bits counts them. */
  distinct: number;
}

export function scatteredBoundsOf(q: string): ScatteredBounds {
  const n = q.length;
  const bits = Int32Array.from(q, (ch) => characterBit(ch.charCodeAt(0)));
  const all = bits.reduce((m, b) => m | b, 0);
  return { highest: scatteredBound(q), fixed: 10 * n + (n >= 2 ? (5 * (n - 1) * (n - 2)) / 2 : 0), first: bits[0] ?? 0, bits, distinct: bitCount(all) === n ? all : 0 };
}

/**
 * The highest score of characters found apart that an object whose texts hold `lead` and
 * `first` (see `TextColumns`) can reach, for one that holds the query whole in none of them:
 * 14 only for characters that stand after a non-word character somewhere, the start bonus only
 * for a first character that stands first (22) or after a non-word character (16) somewhere.
 */
export function boundOf(b: ScatteredBounds, lead: number, first: number): number {
  let after: number;
  if (b.distinct !== 0) after = bitCount(lead & b.distinct);
  else {
    after = 0;
    for (let k = 0; k < b.bits.length; k++) if ((lead & b.bits[k]) !== 0) after++;
  }
  const start = (first & b.first) !== 0 ? 22 : (lead & b.first) !== 0 ? 16 : 0;
  return Math.min(b.highest, b.fixed + 14 * after + start);
}

/**
 * Sorts the first `n` of `places` by their `bounds`, highest first, keeping their order within
 * a bound, into `into` and `intoBound`: a counting sort, bounds being whole numbers up to `highest`.
 */
function byBoundDescending(places: Int32Array, bounds: Int32Array, n: number, highest: number, into: Int32Array, intoBound: Int32Array): void {
  const starts = new Int32Array(highest + 2);
  for (let k = 0; k < n; k++) starts[highest - bounds[k] + 1]++;
  for (let b = 1; b < starts.length; b++) starts[b] += starts[b - 1];
  for (let k = 0; k < n; k++) {
    const at = starts[highest - bounds[k]]++;
    into[at] = places[k];
    intoBound[at] = bounds[k];
  }
}

/** The best `limit` matches of `q`; with `keep`, the objects that may match it are kept for the queries that extend it. */
function rankBest(catalog: ObjectEntry[], q: string, limit: number, keep = true): Array<Scored<ObjectEntry>> {
  rankCatalog(catalog);
  const { pool } = candidatePool(catalog, q);
  if (catalog.length >= PLACES_FROM && pool.length >= PLACES_FROM_CANDIDATES && columnsCanScore(q)) return rankByPlaces(catalog, q, pool, limit, keep);
  if (q.length >= 2 && !/\s/.test(q)) return rankBestWord(catalog, q, limit, keep);
  return firstInOrder(matchingObjects(catalog, q, keep), limit, byScoreThenCatalog);
}

/**
 * Per list of tabs or connections and recent query, the entries that score above 0. For these
 * scores a query's words in order, its substrings, and its characters in order all hold for
 * each of its prefixes too, so a query that extends a recent one scores only that one's entries.
 */
const matchingEntries = new WeakMap<readonly object[], Map<string, object[]>>();

/** A first key's matches in a list of entries, made ahead: scored, and as the pool of the keys that follow. */
interface FirstKey<T> {
  scored: Array<Scored<T>>;
  rows: T[];
}

const entryFirstKeys = new WeakMap<readonly object[], Map<string, FirstKey<object>>>();

/**
 * The steps that score the saved connections' likely first keys ahead, one key a step, kept
 * with the entries that the palette will use (see `connectionEntriesOf`).
 */
export function connectionFirstKeySteps(connections: ConnectionInfo[], activeConnectionId: string | null): Array<() => void> {
  const entries = connectionEntriesOf(connections, activeConnectionId);
  if (entries.length === 0) return [];
  return FIRST_KEYS.map((key) => () => {
    const made = keptFor(entryFirstKeys, entries, () => new Map()) as Map<string, FirstKey<ConnectionEntry>>;
    if (made.has(key)) return;
    const scored: Array<Scored<ConnectionEntry>> = [];
    const queryMask = characterMask(key);
    for (const row of entries) {
      if ((row.mask & queryMask) !== queryMask) continue;
      const score = connectionScore(key, row);
      if (score > 0) scored.push({ row, score });
    }
    made.set(key, { scored, rows: scored.map((x) => x.row) });
  });
}

/** The entries of `list` that `score` puts above 0 for `q`, in list order. */
function scoreMatching<T extends { mask: number }>(list: readonly T[], q: string, score: (q: string, row: T) => number): Array<Scored<T>> {
  const first = entryFirstKeys.get(list) as Map<string, FirstKey<T>> | undefined;
  const made = first?.get(q);
  if (made) return made.scored.slice();
  const cache = keptFor(matchingEntries, list, () => new Map()) as Map<string, T[]>;
  const known = cache.get(q);
  let pool = known ?? poolFor<readonly T[]>(cache, list, q);
  // Nothing recent to narrow from: the first key's matches, when they were made ahead.
  if (pool === list && q.length > 1) pool = first?.get(q[0])?.rows ?? list;
  const queryMask = characterMask(q);
  const scored: Array<Scored<T>> = [];
  for (const row of pool) {
    // Every test of these scores needs each query character somewhere in the entry's blob.
    if ((row.mask & queryMask) !== queryMask) continue;
    const s = score(q, row);
    if (s > 0) scored.push({ row, score: s });
  }
  if (!known)
    remember(
      cache,
      q,
      scored.map((x) => x.row),
    );
  return scored;
}

export function rankQuickOpen(index: PreparedQuickOpen, query: string): QuickOpenSection[] {
  const q = query.trim().toLowerCase();
  if (q.length === 0) return emptyQuerySections(index);
  const ranked: { section: QuickOpenSection; best: number; tie: number; firstPriority: number }[] = [];

  if (index.anyConnected) {
    const actions = index.actions.map((row) => ({ row, score: actionScore(q, row) })).filter((x) => x.score > 0);
    actions.sort((a, b) => b.score - a.score);
    if (actions.length > 0) ranked.push({ section: { id: 'actions', label: 'Quick actions', rows: actions.map((x) => x.row) }, best: actions[0].score, tie: TIE_PRIORITY.actions, firstPriority: 0 });
  }

  const tabs = scoreMatching(index.tabs, q, tabScore).map(({ row, score }) => ({ row, score: score + (row.isActive ? QUICK_OPEN_LIMITS.activeTabBonus : 0) }));
  tabs.sort((a, b) => (Math.abs(a.score - b.score) > 1 ? b.score - a.score : a.row.isActive !== b.row.isActive ? (a.row.isActive ? -1 : 1) : locale(a.row.title, b.row.title)));
  if (tabs.length > 0) {
    const shown = tabs.slice(0, QUICK_OPEN_LIMITS.tabsFiltered);
    ranked.push({ section: { id: 'tabs', label: 'Open tabs', rows: shown.map((x) => x.row) }, best: Math.max(...shown.map((x) => x.score)), tie: TIE_PRIORITY.tabs, firstPriority: 0 });
  }

  if (index.anyConnected) {
    const objects = bestObjects(index.objects, q, QUICK_OPEN_LIMITS.objectsFiltered);
    const groups = new Map<string, { rows: ObjectEntry[]; best: number; firstPriority: number }>();
    for (const { row, score } of objects) {
      let group = groups.get(row.type.section);
      if (!group) {
        group = { rows: [], best: score, firstPriority: row.type.priority };
        groups.set(row.type.section, group);
      }
      group.rows.push(row);
    }
    for (const [label, group] of groups) ranked.push({ section: { id: `catalog-${label}`, label, rows: group.rows }, best: group.best, tie: TIE_PRIORITY.catalog, firstPriority: group.firstPriority });
  }

  const connections = scoreMatching(index.connections, q, connectionScore);
  connections.sort((a, b) => (Math.abs(a.score - b.score) > 1 ? b.score - a.score : connectionTieOrder(a.row, b.row)));
  if (connections.length > 0) {
    const shown = connections.slice(0, QUICK_OPEN_LIMITS.connectionsFiltered);
    ranked.push({ section: { id: 'connections', label: 'Connections', rows: shown.map((x) => x.row) }, best: Math.max(...shown.map((x) => x.score)), tie: TIE_PRIORITY.connections, firstPriority: 0 });
  }

  ranked.sort((a, b) => b.best - a.best || b.tie - a.tie || a.firstPriority - b.firstPriority);
  return ranked.map((r) => r.section);
}

export const flattenRows = (sections: QuickOpenSection[]): QuickOpenRow[] => sections.flatMap((s) => s.rows);

/** The text to score: the current text until the deferred copy catches up, then the deferred copy while the current text extends it. */
export function scoringText(current: string, deferred: string): string {
  const c = current.trim().toLowerCase();
  const d = deferred.trim().toLowerCase();
  if (d.length === 0) return c;
  return c === d || c.startsWith(d) ? d : c;
}

// The "mongodb" editor language: definition and tokenizer (registered as soon as the editor
// loads), and completion by context (collections after "db.", methods, operators after "$",
// fields inside a method's argument), hover and formatting, registered by the first MongoDB
// editor and fed by a data getter each newly mounted editor replaces.

import type { languages } from 'monaco-esm/editor/editor.api.js';
import { formatMongoText } from './mongoFormat';
import {
  bsonConstructors,
  collectionMethods,
  cursorMethods,
  dbMethods,
  mongoMethodDocs,
  mongoOperatorDocs,
  mongoOperators,
  mongoSnippets,
  shellKeywords,
} from './mongoVocabulary';
import type { CompletionItem, CompletionList, Hover, IRange, LanguageApi, Position, TextModel } from './languageTypes';

export interface MongoData {
  databases: string[];
  collections: string[];
  fieldsByCollection: Record<string, string[]>;
}

export type MongoDataGetter = () => MongoData;

export const mongoLanguage: languages.ILanguageExtensionPoint = {
  id: 'mongodb',
  aliases: ['MongoDB', 'mql', 'mongo', 'mongosh'],
  mimetypes: ['text/x-mongodb'],
};

const quotes = ['"', "'", '`'];
export const mongoLanguageConfiguration: languages.LanguageConfiguration = {
  comments: { lineComment: '//', blockComment: ['/*', '*/'] },
  brackets: [
    ['{', '}'],
    ['[', ']'],
    ['(', ')'],
  ],
  autoClosingPairs: [
    { open: '{', close: '}' },
    { open: '[', close: ']' },
    { open: '(', close: ')' },
    { open: '"', close: '"', notIn: ['string'] },
    { open: "'", close: "'", notIn: ['string', 'comment'] },
    { open: '`', close: '`', notIn: ['string', 'comment'] },
  ],
  surroundingPairs: [
    { open: '{', close: '}' },
    { open: '[', close: ']' },
    { open: '(', close: ')' },
    ...quotes.map((q) => ({ open: q, close: q })),
  ],
  wordPattern: /\$?[A-Za-z_][\w$]*/,
};

export const mongoTokenizer: languages.IMonarchLanguage = {
  defaultToken: '',
  tokenPostfix: '.mongo',
  shellKeywords,
  collectionMethods,
  dbMethods,
  cursorMethods,
  bsonConstructors,
  operators: mongoOperators,
  tokenizer: {
    root: [
      [/\/\/.*$/, 'comment'],
      [/\/\*/, { token: 'comment', next: '@comment' }],
      [/"/, { token: 'string.quote', next: '@doubleQuoted' }],
      [/'/, { token: 'string.quote', next: '@singleQuoted' }],
      [/`/, { token: 'string.quote', next: '@backQuoted' }],
      [/\$[A-Za-z_][\w$]*/, { cases: { '@operators': 'predefined', '@default': 'variable' } }],
      [
        /[A-Za-z_][\w$]*/,
        {
          cases: {
            '@shellKeywords': 'keyword',
            '@bsonConstructors': 'type',
            '@collectionMethods': 'support.function',
            '@dbMethods': 'support.function',
            '@cursorMethods': 'support.function',
            '@default': 'identifier',
          },
        },
      ],
      [/-?\d+\.\d*(?:[eE][-+]?\d+)?|-?\d+[eE][-+]?\d+/, 'number.float'],
      [/0[xX][0-9a-fA-F]+/, 'number.hex'],
      [/-?\d+/, 'number'],
      [/[{}()[\]]/, '@brackets'],
      [/===|!==|==|!=|<=|>=|&&|\|\||[<>+\-*/%]/, 'operator'],
      [/[,.;:]/, 'delimiter'],
      [/\s+/, 'white'],
    ],
    comment: [
      [/[^*]+/, 'comment'],
      [/\*\//, { token: 'comment', next: '@pop' }],
      [/\*/, 'comment'],
    ],
    doubleQuoted: [
      [/[^\\"]+/, 'string'],
      [/\\./, 'string.escape'],
      [/"/, { token: 'string.quote', next: '@pop' }],
    ],
    singleQuoted: [
      [/[^\\']+/, 'string'],
      [/\\./, 'string.escape'],
      [/'/, { token: 'string.quote', next: '@pop' }],
    ],
    backQuoted: [
      [/[^\\`]+/, 'string'],
      [/\\./, 'string.escape'],
      [/`/, { token: 'string.quote', next: '@pop' }],
    ],
  },
};

export type MongoContext =
  | { kind: 'operator' }
  | { kind: 'method'; collection: string }
  | { kind: 'collection' }
  | { kind: 'field'; collection: string }
  | { kind: 'general' };

/** What the text before the cursor asks for. */
export function detectMongoContext(line: string): MongoContext {
  if (/\$\w*$/.test(line)) return { kind: 'operator' };
  const method = /\bdb\.([A-Za-z_][\w$]*)\.(\w*)$/.exec(line);
  if (method) return { kind: 'method', collection: method[1] };
  if (/\bdb\.(\w*)$/.test(line)) return { kind: 'collection' };
  const call = [...line.matchAll(/\bdb\.([A-Za-z_][\w$]*)\.[A-Za-z_]\w*\s*\(/g)].pop();
  if (call) {
    const open = Math.max(line.lastIndexOf('{'), line.lastIndexOf('['));
    const close = Math.max(line.lastIndexOf('}'), line.lastIndexOf(']'));
    if (open > close) return { kind: 'field', collection: call[1] };
  }
  return { kind: 'general' };
}

type Item = Omit<CompletionItem, 'range'>;

interface ItemSets {
  collectionMethods: Item[];
  dbMethods: Item[];
  cursorMethods: Item[];
  bson: Item[];
  operators: Item[];
  snippets: Item[];
}

let itemSets: ItemSets | null = null;

function sets(api: LanguageApi): ItemSets {
  if (itemSets) return itemSets;
  const kinds = api.languages.CompletionItemKind;
  const snippet = api.languages.CompletionItemInsertTextRule.InsertAsSnippet;
  const call = (name: string, description: string, kind: number, sort: string): Item => ({
    label: { label: name, description },
    kind,
    insertText: `${name}($0)`,
    insertTextRules: snippet,
    commitCharacters: ['(', '.'],
    sortText: sort + name,
  });
  itemSets = {
    collectionMethods: collectionMethods.map((m) => call(m, 'collection method', kinds.Method, 'a')),
    dbMethods: dbMethods.map((m) => call(m, 'db method', kinds.Function, 'a')),
    cursorMethods: cursorMethods.map((m) => call(m, 'cursor method', kinds.Method, 'b')),
    bson: bsonConstructors.map((c) => ({ label: { label: c, description: 'BSON' }, kind: kinds.Class, insertText: `${c}($0)`, insertTextRules: snippet, sortText: `c${c}` })),
    operators: [...new Set(mongoOperators)].map((op) => ({ label: { label: op, description: 'operator' }, kind: kinds.Keyword, insertText: op, filterText: op, sortText: `a${op}` })),
    snippets: mongoSnippets.map((s) => ({
      label: { label: s.label, description: 'Snippet' },
      kind: kinds.Snippet,
      insertText: s.insertText,
      insertTextRules: snippet,
      sortText: `z${s.label}`,
    })),
  };
  return itemSets;
}

/**
 * How a chosen collection follows "db.": by its name, unless the name holds a dot, which the
 * shell would read as the end of the collection's name (db.fs.files is collection "fs"); such a
 * name goes in getCollection, still found by the name typed so far.
 */
function collectionText(name: string): { insertText: string; filterText?: string } {
  return name.includes('.') ? { insertText: `getCollection(${JSON.stringify(name)})`, filterText: name } : { insertText: name };
}

const CACHE_SIZE = 4;
let cacheData: MongoData | null = null;
let cache: { key: string; result: CompletionList }[] = [];

export function mongoCompletions(api: LanguageApi, model: TextModel, position: Position, data: MongoData): CompletionList {
  const line = model.getLineContent(position.lineNumber).slice(0, position.column - 1);
  const word = model.getWordUntilPosition(position);
  let start = word.startColumn;
  if ((line.endsWith('$') && word.word === '') || (/\$\w+$/.test(line) && !word.word.startsWith('$'))) start -= 1;
  const range: IRange = { startLineNumber: position.lineNumber, endLineNumber: position.lineNumber, startColumn: start, endColumn: word.endColumn };
  const context = detectMongoContext(line);

  if (data !== cacheData) {
    cacheData = data;
    cache = [];
  }
  const key = [context.kind, 'collection' in context ? context.collection : '', range.startColumn, range.endColumn, word.word].join('|');
  const hit = cache.findIndex((entry) => entry.key === key);
  if (hit >= 0) {
    const [entry] = cache.splice(hit, 1);
    cache.unshift(entry);
    return entry.result;
  }

  const s = sets(api);
  const kinds = api.languages.CompletionItemKind;
  let list: Item[];
  switch (context.kind) {
    case 'collection':
      list = [...data.collections.map((c) => ({ label: { label: c, description: 'collection' }, kind: kinds.Class, ...collectionText(c), sortText: `a${c}` })), ...s.dbMethods];
      break;
    case 'method':
      list = [...s.collectionMethods, ...s.cursorMethods];
      break;
    case 'operator':
      list = s.operators;
      break;
    case 'field':
      list = [
        ...(data.fieldsByCollection[context.collection] ?? []).map((f) => ({ label: { label: f, description: 'field' }, kind: kinds.Field, insertText: f, sortText: `a${f}` })),
        ...s.operators,
        ...s.bson,
      ];
      break;
    default:
      list = [{ label: { label: 'db', description: 'shell' }, kind: kinds.Variable, insertText: 'db', sortText: 'aaa' }, ...s.snippets, ...s.bson, ...s.collectionMethods, ...s.operators];
  }
  const result: CompletionList = { suggestions: list.map((item) => ({ ...item, range })), incomplete: false };
  cache.unshift({ key, result });
  if (cache.length > CACHE_SIZE) cache.length = CACHE_SIZE;
  return result;
}

const labelOf = (item: CompletionItem) => (typeof item.label === 'string' ? item.label : item.label.label);

/** Documentation added when an item is selected. */
export function resolveMongoItem(item: CompletionItem): CompletionItem {
  const label = labelOf(item);
  const markdown = (value: string) => ({ value, isTrusted: false });
  if (label.startsWith('$')) return { ...item, documentation: markdown(mongoOperatorDocs[label] ?? ''), detail: 'MongoDB operator' };
  if (bsonConstructors.includes(label)) return { ...item, documentation: markdown(`\`${label}\` — typed BSON value used in MQL queries.`), detail: 'BSON constructor' };
  if (mongoMethodDocs[label]) return { ...item, documentation: markdown(mongoMethodDocs[label]), detail: 'method' };
  const snippet = mongoSnippets.find((s) => s.label === label);
  if (snippet) return { ...item, documentation: markdown(snippet.description), detail: 'snippet' };
  return item;
}

export function mongoHover(model: TextModel, position: Position): Hover | null {
  const word = model.getWordAtPosition(position);
  if (!word) return null;
  const line = model.getLineContent(position.lineNumber);
  const range = (startColumn: number): IRange => ({ startLineNumber: position.lineNumber, endLineNumber: position.lineNumber, startColumn, endColumn: word.endColumn });
  // The word pattern takes a leading "$" in; a tokenizer word may still stand right after one.
  const name = word.word.replace(/^\$/, '');
  const dollar = word.word.startsWith('$') || line[word.startColumn - 2] === '$';
  if (dollar) {
    const doc = mongoOperatorDocs[`$${name}`];
    if (doc) return { range: range(word.word.startsWith('$') ? word.startColumn : word.startColumn - 1), contents: [{ value: `**$${name}** — operator` }, { value: doc }] };
    return null;
  }
  if (mongoMethodDocs[name]) return { range: range(word.startColumn), contents: [{ value: `**${name}** — method` }, { value: mongoMethodDocs[name] }] };
  if (bsonConstructors.includes(name)) {
    return { range: range(word.startColumn), contents: [{ value: `**${name}** — BSON constructor` }, { value: 'Use inside MQL queries to produce a typed BSON value.' }] };
  }
  return null;
}

const EMPTY: MongoData = { databases: [], collections: [], fieldsByCollection: {} };
let getData: MongoDataGetter = () => EMPTY;
let registered = false;

export function registerMongoLanguageSupport(api: LanguageApi, getter: MongoDataGetter): void {
  getData = getter;
  if (registered) return;
  registered = true;
  api.languages.registerCompletionItemProvider('mongodb', {
    triggerCharacters: ['.', '$'],
    provideCompletionItems: (model, position) => mongoCompletions(api, model, position, getData()),
    resolveCompletionItem: (item) => resolveMongoItem(item),
  });
  api.languages.registerHoverProvider('mongodb', { provideHover: (model, position) => mongoHover(model, position) });
  api.languages.registerDocumentFormattingEditProvider('mongodb', {
    provideDocumentFormattingEdits: (model) => {
      const text = model.getValue();
      const formatted = formatMongoText(text);
      return formatted === text ? [] : [{ range: model.getFullModelRange(), text: formatted }];
    },
  });
}

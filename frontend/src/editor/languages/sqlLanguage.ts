// Completion, hover and formatting for SQL editors. The providers are registered once per page
// and read the schema of the connection shown through a data getter that each newly mounted
// query editor replaces.

import type { DatabaseObject, SchemaInfo } from '../../types';
import { lexPostgres, type SqlEngine } from '../../sql/engineStatements';
import { lexSqlite } from '../../sql/sqliteLexer';
import { quoteIdentifier, SQL_NAME, writtenName } from '../../sql/sqlText';
import { formatSqlText } from './sqlFormat';
import { nameAtEnd, openQuoteStart, sqlNameText } from './sqlNames';
import { sqlFunctionNames, sqlKeywordGroups, sqlSnippets } from './sqlVocabulary';
import {
  textBefore,
  wordRange,
  type CompletionItem,
  type CompletionList,
  type Hover,
  type IRange,
  type LanguageApi,
  type Position,
  type TextModel,
} from './languageTypes';

export interface SqlColumn {
  name: string;
  type: string;
  nullable: boolean;
  isPrimaryKey: boolean;
}

export interface SqlTable {
  name: string;
  schema: string;
  columns: SqlColumn[];
}

export interface SqlData {
  tables: SqlTable[];
  schemas: SchemaInfo[];
  databaseObjects: DatabaseObject[];
  /** The engine of the connection the schema is of: it decides which names need quotes. */
  engine?: SqlEngine;
}

export type SqlDataGetter = () => SqlData;

export type SqlClause =
  | 'general'
  | 'select_columns'
  | 'from_table'
  | 'join_table'
  | 'where_column'
  | 'order_by'
  | 'group_by'
  | 'set_column'
  | 'insert'
  | 'update_table';

interface SchemaIndex {
  byName: Map<string, SqlTable>;
  byQualified: Map<string, SqlTable>;
  schemaNames: Set<string>;
}

let indexedData: SqlData | null = null;
let index: SchemaIndex = { byName: new Map(), byQualified: new Map(), schemaNames: new Set() };

function schemaIndex(data: SqlData): SchemaIndex {
  if (data === indexedData) return index;
  const byName = new Map<string, SqlTable>();
  const byQualified = new Map<string, SqlTable>();
  for (const table of data.tables) {
    const name = table.name.toLowerCase();
    if (!byName.has(name)) byName.set(name, table);
    byQualified.set(`${table.schema}.${table.name}`.toLowerCase(), table);
  }
  index = { byName, byQualified, schemaNames: new Set(data.schemas.map((s) => s.name.toLowerCase())) };
  indexedData = data;
  return index;
}

const findTable = (idx: SchemaIndex, name: string) => idx.byName.get(name.toLowerCase()) ?? idx.byQualified.get(name.toLowerCase());

const CLAUSE_PATTERNS: [RegExp, SqlClause][] = [
  [/\bSELECT\b/g, 'select_columns'],
  [/\bFROM\b/g, 'from_table'],
  [/\bJOIN\b/g, 'join_table'],
  [/\b(?:WHERE|AND|ON|HAVING)\b/g, 'where_column'],
  [/\bOR\b(?!\s+REPLACE)/g, 'where_column'],
  [/\bORDER BY\b/g, 'order_by'],
  [/\bGROUP BY\b/g, 'group_by'],
  [/\bSET\b/g, 'set_column'],
  [/\bINSERT\b/g, 'insert'],
  [/\bUPDATE\b/g, 'update_table'],
  [/\bINTO\b/g, 'from_table'],
];

/** The clause the cursor is in: the keyword that starts last in the statement decides. */
export function detectSqlClause(statement: string): SqlClause {
  const text = statement.replace(/\s+/g, ' ').trim().toUpperCase();
  if (!text) return 'general';
  let best: SqlClause = 'general';
  let bestAt = -1;
  for (const [pattern, clause] of CLAUSE_PATTERNS) {
    for (const match of text.matchAll(pattern)) {
      if (match.index > bestAt) {
        bestAt = match.index;
        best = clause;
      }
    }
  }
  return best;
}

const NOT_ALIASES = new Set(
  'WHERE ON SET JOIN LEFT RIGHT INNER OUTER FULL CROSS NATURAL ORDER GROUP HAVING LIMIT OFFSET UNION INTERSECT EXCEPT RETURNING INTO VALUES AND OR NOT'.split(' '),
);

export interface StatementAlias {
  /** The table it stands for, its parts unquoted and joined by ".". */
  table: string;
  /** The alias as the statement writes it: a bare one lower-cased, a quoted one in its quotes. */
  text: string;
}

export interface StatementTables {
  /** Lower-cased alias → the table it stands for. */
  aliases: Map<string, StatementAlias>;
  /** Lower-cased names after FROM, JOIN and the first UPDATE, their parts unquoted. */
  referenced: string[];
}

// A table as a statement writes it: a name, or a schema's name and its own.
const TABLE = `(${SQL_NAME}(?:\\s*\\.\\s*${SQL_NAME})?)`;

/** A name or dotted name with its quotes taken off: `"Sales"."Order"` → `Sales.Order`. */
function unquotedName(text: string): string {
  return [...text.matchAll(new RegExp(SQL_NAME, 'gu'))].map(([part]) => writtenName(part)).join('.');
}

export function statementTables(statement: string): StatementTables {
  const aliases = new Map<string, StatementAlias>();
  const patterns = [
    new RegExp(String.raw`\bFROM\s+${TABLE}\s+(?:AS\s+)?(${SQL_NAME})(?=\s|$|,)`, 'giu'),
    new RegExp(String.raw`\bJOIN\s+${TABLE}\s+(?:AS\s+)?(${SQL_NAME})(?=\s|$)`, 'giu'),
  ];
  const found: [number, string, string][] = [];
  for (const pattern of patterns) for (const m of statement.matchAll(pattern)) found.push([m.index, m[1], m[2]]);
  found.sort((a, b) => a[0] - b[0]);
  for (const [, table, alias] of found) {
    const quoted = alias.startsWith('"');
    if (!quoted && NOT_ALIASES.has(alias.toUpperCase())) continue;
    const name = unquotedName(alias);
    aliases.set(name.toLowerCase(), { table: unquotedName(table), text: quoted ? alias : name.toLowerCase() });
  }
  const referenced: string[] = [];
  for (const m of statement.matchAll(new RegExp(String.raw`\b(?:FROM|JOIN)\s+${TABLE}`, 'giu'))) referenced.push(unquotedName(m[1]).toLowerCase());
  const update = new RegExp(String.raw`\bUPDATE\s+${TABLE}`, 'iu').exec(statement);
  if (update) referenced.push(unquotedName(update[1]).toLowerCase());
  return { aliases, referenced };
}

/**
 * Where the statement around `at` begins and ends: between the ";" before it and the one after
 * it, by the engine's lexical rules where it is known, so that a ";" in a text or a comment
 * ends nothing; else at any ";".
 */
function statementBounds(text: string, at: number, engine: SqlEngine | undefined): [number, number] {
  if (!engine) {
    const end = text.indexOf(';', at);
    return [text.lastIndexOf(';', at - 1) + 1, end < 0 ? text.length : end];
  }
  let from = 0;
  for (const token of engine === 'sqlite' ? lexSqlite(text) : lexPostgres(text)) {
    if (token.kind !== 'other' || token.text !== ';') continue;
    if (token.begin >= at) return [from, token.begin];
    from = token.end;
  }
  return [from, text.length];
}

/** The completion list at a position (exported for the tests; the provider is a thin shell). */
export function sqlCompletions(api: LanguageApi, model: TextModel, position: Position, data: SqlData): CompletionList {
  const kinds = api.languages.CompletionItemKind;
  const asSnippet = api.languages.CompletionItemInsertTextRule.InsertAsSnippet;
  const idx = schemaIndex(data);
  const before = textBefore(model, position);
  const text = model.getValue();
  const [from, to] = statementBounds(text, before.length, data.engine);
  const statement = before.slice(from);
  // The tables count wherever the statement names them: a FROM after the cursor too.
  const wholeStatement = statement + text.slice(before.length, to);
  const line = model.getLineContent(position.lineNumber);
  // Inside a double-quoted name the user has begun, a name replaces the whole of it, from its
  // opening quote to the closing one the editor may have added after the cursor.
  const openQuote = openQuoteStart(line.slice(0, position.column - 1), data.engine);
  const word = wordRange(model, position);
  const range: IRange =
    openQuote < 0 ? word : { ...word, startColumn: openQuote + 1, endColumn: line[position.column - 1] === '"' ? position.column + 1 : position.column };
  /** How a name is inserted, and the text the typed prefix is matched against when that differs from the label. */
  const nameText = (name: string) => (openQuote < 0 ? sqlNameText(name, data.engine) : quoteIdentifier(name));
  const nameFilter = (name: string) => (openQuote < 0 ? {} : { filterText: quoteIdentifier(name) });
  const suggestions: CompletionItem[] = [];
  const seen = new Set<string>();
  const add = (item: CompletionItem) => {
    const key = String(item.label).toLowerCase();
    if (seen.has(key)) return;
    seen.add(key);
    suggestions.push(item);
  };
  const tables = statementTables(wholeStatement);

  const columnItem = (column: SqlColumn, label: string, sortText: string, detail: string, qualifier = ''): CompletionItem => ({
    label,
    kind: column.isPrimaryKey ? kinds.Field : kinds.Property,
    insertText: qualifier + nameText(column.name),
    ...(qualifier ? {} : nameFilter(column.name)),
    detail,
    sortText,
    range,
  });

  // Dot access: a schema's objects, or the columns of the table (or alias) before the dot.
  const nameStart = range.startColumn - 1;
  if (line[nameStart - 1] === '.') {
    const qualifier = nameAtEnd(line.slice(0, nameStart - 1))?.name;
    if (qualifier) {
      const lower = qualifier.toLowerCase();
      if (idx.schemaNames.has(lower)) {
        for (const object of data.databaseObjects) {
          if ((object.schema ?? '').toLowerCase() !== lower) continue;
          add({
            label: object.name,
            kind: object.objectType === 'table' ? kinds.Class : kinds.Interface,
            insertText: nameText(object.name),
            ...nameFilter(object.name),
            detail: `${object.objectType} in ${object.schema}`,
            range,
          });
        }
        return { suggestions, incomplete: false };
      }
      const table = findTable(idx, tables.aliases.get(lower)?.table ?? qualifier);
      for (const column of table?.columns ?? []) {
        add({
          ...columnItem(
            column,
            column.name,
            `${column.isPrimaryKey ? '0' : '1'}${column.name}`,
            `${column.type}${column.nullable ? '' : ' NOT NULL'}${column.isPrimaryKey ? ' (PK)' : ''}`,
          ),
          documentation: `Column in ${table!.schema}.${table!.name}`,
        });
      }
      return { suggestions, incomplete: false };
    }
  }

  const columns = (prefix: string) => {
    const referenced = [...new Set(tables.referenced)];
    const qualify = referenced.length > 1;
    // Before the statement names a table, the columns of every known table are offered: a
    // column typed first (SELECT aid, bid ...) is then a column, not some function's name.
    const known = referenced.length > 0 ? referenced.map((name) => findTable(idx, name)) : data.tables;
    for (const table of known) {
      if (!table) continue;
      let qualifier = '';
      let qualifierText = '';
      if (qualify) {
        const own = [table.name.toLowerCase(), `${table.schema}.${table.name}`.toLowerCase()];
        const alias = [...tables.aliases.entries()].find(([, { table: text }]) => own.includes(text.toLowerCase()));
        qualifier = `${alias ? unquotedName(alias[1].text) : table.name}.`;
        qualifierText = `${alias ? alias[1].text : sqlNameText(table.name, data.engine)}.`;
      }
      for (const column of table.columns) {
        add(
          columnItem(
            column,
            qualifier + column.name,
            `${prefix}${column.isPrimaryKey ? '0' : '1'}${column.name}`,
            `${column.type}${column.isPrimaryKey ? ' (PK)' : ''} — ${table.name}`,
            qualifierText,
          ),
        );
      }
    }
  };
  const keywords = (words: string[], prefix: string) => {
    for (const word of words) add({ label: word, kind: kinds.Keyword, insertText: word, detail: 'SQL', sortText: prefix + word, range });
  };
  const functions = (prefix: string) => {
    for (const name of sqlFunctionNames) {
      add({ label: name, kind: kinds.Function, insertText: `${name}($0)`, insertTextRules: asSnippet, detail: 'Function', sortText: prefix + name, range });
    }
  };
  const schemasAndTables = (prefix: string) => {
    for (const schema of data.schemas) {
      add({
        label: schema.name,
        kind: kinds.Module,
        insertText: `${nameText(schema.name)}.`,
        ...nameFilter(schema.name),
        detail: 'Schema',
        sortText: `${prefix}0${schema.name}`,
        command: { id: 'editor.action.triggerSuggest', title: 'Re-trigger' },
        range,
      });
    }
    for (const object of data.databaseObjects) {
      if (object.objectType !== 'table') continue;
      add({
        label: object.name,
        kind: kinds.Class,
        insertText: nameText(object.name),
        ...nameFilter(object.name),
        detail: `Table — ${object.schema ?? ''}`,
        sortText: `${prefix}1${object.name}`,
        range,
      });
    }
  };

  switch (detectSqlClause(statement)) {
    case 'general':
      keywords(sqlKeywordGroups.statementStarters, 'a');
      for (const snippet of sqlSnippets) {
        add({
          label: snippet.label,
          kind: kinds.Snippet,
          insertText: snippet.insertText,
          insertTextRules: asSnippet,
          detail: 'Snippet',
          documentation: snippet.description,
          sortText: `b${snippet.label}`,
          range,
        });
      }
      schemasAndTables('c');
      break;
    case 'select_columns':
      add({ label: '*', kind: kinds.Operator, insertText: '*', detail: 'All columns', sortText: 'a0', range });
      columns('a');
      functions('b');
      keywords(sqlKeywordGroups.selectList, 'c');
      break;
    case 'from_table':
    case 'join_table':
    case 'update_table':
    case 'insert':
      schemasAndTables('a');
      keywords(sqlKeywordGroups.fromClause, 'z');
      break;
    case 'where_column':
    case 'set_column':
      columns('a');
      functions('b');
      keywords(sqlKeywordGroups.condition, 'c');
      break;
    case 'order_by':
      columns('a');
      keywords(sqlKeywordGroups.order, 'b');
      break;
    case 'group_by':
      columns('a');
      keywords(sqlKeywordGroups.groupFollowUps, 'b');
      break;
  }
  return { suggestions, incomplete: false };
}

const FUNCTION_SET = new Set(sqlFunctionNames);

export function sqlHover(model: TextModel, position: Position, data: SqlData): Hover | null {
  const word = model.getWordAtPosition(position);
  if (!word) return null;
  const name = word.word.toLowerCase();
  const range = { startLineNumber: position.lineNumber, endLineNumber: position.lineNumber, startColumn: word.startColumn, endColumn: word.endColumn };
  const table = schemaIndex(data).byName.get(name);
  if (table) {
    const lines = table.columns.map((c) => `  ${c.name}: ${c.type}${c.isPrimaryKey ? ' (PK)' : ''}${c.nullable ? '' : ' NOT NULL'}`);
    return { range, contents: [{ value: `**Table: ${table.schema}.${table.name}**` }, { value: `\`\`\`\n${lines.join('\n')}\n\`\`\`` }] };
  }
  if (FUNCTION_SET.has(name.toUpperCase())) return { range, contents: [{ value: `**SQL Function: ${name.toUpperCase()}()**` }] };
  return null;
}

const EMPTY: SqlData = { tables: [], schemas: [], databaseObjects: [] };
let getData: SqlDataGetter = () => EMPTY;
let registered = false;

export function registerSqlLanguageSupport(api: LanguageApi, getter: SqlDataGetter): void {
  getData = getter;
  if (registered) return;
  registered = true;
  api.languages.registerCompletionItemProvider('sql', {
    triggerCharacters: ['.', ' '],
    provideCompletionItems: (model, position) => sqlCompletions(api, model, position, getData()),
  });
  api.languages.registerHoverProvider('sql', {
    provideHover: (model, position) => sqlHover(model, position, getData()),
  });
  api.languages.registerDocumentFormattingEditProvider('sql', {
    provideDocumentFormattingEdits: (model) => [{ range: model.getFullModelRange(), text: formatSqlText(model.getValue()) }],
  });
}

import { describe, expect, it } from 'vitest';
import type { CompletionItem, LanguageApi, Position, TextModel } from './languageTypes';
import { detectSqlClause, sqlCompletions, sqlHover, type SqlData } from './sqlLanguage';
import { formatSqlText } from './sqlFormat';
import { formatMongoText } from './mongoFormat';
import { detectMongoContext, mongoCompletions, mongoHover, resolveMongoItem, type MongoData } from './mongoLanguage';
import { redisCompletions, redisHover } from './redisLanguage';
import { redisCommandDocs, redisCommands, redisOptions, redisSnippets } from './redisVocabulary';
import { bsonConstructors, collectionMethods, cursorMethods, dbMethods, mongoMethodDocs, mongoOperatorDocs, mongoOperators, mongoSnippets, shellKeywords } from './mongoVocabulary';
import { sqlFunctionNames, sqlSnippets } from './sqlVocabulary';
import { mongoDataOf, sqlDataOf } from './editorData';
import type { ConnectionInfo } from '../../types';

// The enums stand in as their own names, so that expectations read as kinds.
const names = new Proxy({}, { get: (_t, key) => key });
const api = { languages: { CompletionItemKind: names, CompletionItemInsertTextRule: names } } as unknown as LanguageApi;

/** A one-model stand-in; "|" in the text marks the cursor. */
function modelAt(marked: string, wordPattern = /\w+/g): { model: TextModel; position: Position } {
  const at = marked.indexOf('|');
  const text = marked.replace('|', '');
  const lines = text.split('\n');
  const before = text.slice(0, at).split('\n');
  const position = { lineNumber: before.length, column: before[before.length - 1].length + 1 };
  const wordAt = (p: Position, untilCursor: boolean) => {
    const line = lines[p.lineNumber - 1];
    for (const m of line.matchAll(new RegExp(wordPattern.source, 'g'))) {
      const start = m.index + 1;
      const end = start + m[0].length;
      if (p.column >= start && p.column <= end) {
        return untilCursor ? { word: m[0].slice(0, p.column - start), startColumn: start, endColumn: p.column } : { word: m[0], startColumn: start, endColumn: end };
      }
    }
    return null;
  };
  const model: TextModel = {
    getValue: () => text,
    getLineContent: (n) => lines[n - 1],
    getValueInRange: (r) => {
      const offset = (line: number, column: number) => lines.slice(0, line - 1).reduce((sum, l) => sum + l.length + 1, 0) + column - 1;
      return text.slice(offset(r.startLineNumber, r.startColumn), offset(r.endLineNumber, r.endColumn));
    },
    getWordUntilPosition: (p) => wordAt(p, true) ?? { word: '', startColumn: p.column, endColumn: p.column },
    getWordAtPosition: (p) => wordAt(p, false),
    getFullModelRange: () => ({ startLineNumber: 1, startColumn: 1, endLineNumber: lines.length, endColumn: lines[lines.length - 1].length + 1 }),
  };
  return { model, position };
}

const labelOf = (item: CompletionItem) => (typeof item.label === 'string' ? item.label : item.label.label);

const col = (name: string, type: string, isPrimaryKey = false, nullable = true) => ({ name, type, isPrimaryKey, nullable });
const sqlData: SqlData = {
  tables: [
    { name: 'users', schema: 'public', columns: [col('name', 'text', false, false), col('id', 'int4', true, false)] },
    { name: 'orders', schema: 'public', columns: [col('id', 'int4', true, false), col('total', 'numeric')] },
    { name: 'invoices', schema: 'sales', columns: [col('amount', 'numeric')] },
  ],
  schemas: [
    { name: 'public', tables: ['users', 'orders'], views: [] },
    { name: 'sales', tables: ['invoices'], views: [] },
  ],
  databaseObjects: [
    { name: 'users', objectType: 'table', schema: 'public' },
    { name: 'orders', objectType: 'table', schema: 'public' },
    { name: 'big_orders', objectType: 'view', schema: 'public' },
    { name: 'invoices', objectType: 'table', schema: 'sales' },
  ],
};

function sql(marked: string) {
  const { model, position } = modelAt(marked);
  return sqlCompletions(api, model, position, sqlData).suggestions;
}

describe('SQL completion', () => {
  it('offers the columns of an alias, primary key first, and a schema’s objects after a dot', () => {
    const columns = sql('SELECT * FROM users u WHERE u.|');
    expect(columns.map(labelOf)).toEqual(['name', 'id']);
    const id = columns.find((c) => labelOf(c) === 'id')!;
    expect(id).toMatchObject({ kind: 'Field', detail: 'int4 NOT NULL (PK)', documentation: 'Column in public.users', sortText: '0id' });
    expect(columns.find((c) => labelOf(c) === 'name')).toMatchObject({ kind: 'Property', sortText: '1name' });

    const objects = sql('SELECT * FROM public.|');
    expect(objects.map((o) => [labelOf(o), o.kind, o.detail])).toEqual([
      ['users', 'Class', 'table in public'],
      ['orders', 'Class', 'table in public'],
      ['big_orders', 'Interface', 'view in public'],
    ]);
    // An unknown qualifier offers nothing rather than everything.
    expect(sql('SELECT * FROM users WHERE nope.|')).toEqual([]);
    // Only the current statement's aliases count.
    expect(sql('SELECT * FROM orders u; SELECT * FROM users x WHERE u.|')).toEqual([]);
  });

  it('qualifies columns by alias only when several tables are referenced', () => {
    const two = sql('SELECT * FROM users u JOIN orders AS o ON o.id = u.id WHERE |').map(labelOf);
    expect(two.slice(0, 4)).toEqual(['u.name', 'u.id', 'o.id', 'o.total']);
    const one = sql('SELECT * FROM orders WHERE |').map(labelOf);
    expect(one.slice(0, 2)).toEqual(['id', 'total']);
    expect(one).toContain('COUNT');
    expect(one).toContain('BETWEEN');
  });

  it('offers columns before the statement names its table, and those of a FROM after the cursor first', () => {
    // Nothing named yet: every known column, ahead of the functions.
    const early = sql('SELECT id, tot|').map(labelOf);
    expect(early.slice(0, 5)).toEqual(['*', 'name', 'id', 'total', 'amount']);
    expect(early.indexOf('total')).toBeLessThan(early.indexOf('COUNT'));
    // A FROM after the cursor picks the table, in the same statement only.
    const later = sql('SELECT a|  FROM invoices; SELECT * FROM users').map(labelOf);
    expect(later.slice(0, 2)).toEqual(['*', 'amount']);
    expect(later).not.toContain('name');
  });

  it('offers by clause, each label once', () => {
    const general = sql('|');
    expect(general.slice(0, 16).map(labelOf)).toEqual(['SELECT', 'INSERT', 'UPDATE', 'DELETE', 'CREATE', 'ALTER', 'DROP', 'TRUNCATE', 'WITH', 'BEGIN', 'COMMIT', 'ROLLBACK', 'SAVEPOINT', 'GRANT', 'REVOKE', 'EXPLAIN']);
    expect(general.map(labelOf)).toEqual(expect.arrayContaining(['select-join', 'public', 'invoices']));
    // "select" the snippet and SELECT the keyword share a label: the first one stays.
    expect(general.filter((g) => labelOf(g).toLowerCase() === 'select')).toHaveLength(1);
    const schema = general.find((g) => labelOf(g) === 'public')!;
    expect(schema).toMatchObject({ kind: 'Module', insertText: 'public.', command: { id: 'editor.action.triggerSuggest', title: 'Re-trigger' } });

    const from = sql('SELECT * FROM |');
    expect(from[0]).toMatchObject({ label: 'public', sortText: 'a0public' });
    expect(from.map(labelOf)).toContain('LEFT');
    expect(from.map(labelOf)).not.toContain('big_orders'); // views are not offered as tables

    const select = sql('SELECT |');
    const coalesce = select.filter((s) => labelOf(s) === 'COALESCE');
    expect(coalesce).toHaveLength(1);
    expect(coalesce[0]).toMatchObject({ kind: 'Function', insertText: 'COALESCE($0)' });
  });

  describe('names that need quotes', () => {
    const odd: SqlData = {
      tables: [
        { name: 'OrderItems', schema: 'Sales Data', columns: [col('Unit Price', 'numeric'), col('qty', 'int4'), col('user', 'text')] },
        { name: 'order', schema: 'public', columns: [col('id', 'int4', true)] },
      ],
      schemas: [{ name: 'Sales Data', tables: ['OrderItems'], views: [] }, { name: 'public', tables: ['order'], views: [] }],
      databaseObjects: [
        { name: 'OrderItems', objectType: 'table', schema: 'Sales Data' },
        { name: 'order', objectType: 'table', schema: 'public' },
        { name: 'plain_table', objectType: 'table', schema: 'public' },
      ],
    };
    const at = (marked: string, engine?: SqlData['engine']) => {
      const { model, position } = modelAt(marked);
      return sqlCompletions(api, model, position, { ...odd, engine }).suggestions;
    };
    const insert = (items: CompletionItem[], label: string) => items.find((i) => labelOf(i) === label)?.insertText;

    it.each([
      // PostgreSQL folds a bare name to lower case: a capital, a space or a reserved word needs the quotes.
      ['postgresql', 'OrderItems', '"OrderItems"'],
      ['postgresql', 'order', '"order"'],
      ['postgresql', 'plain_table', 'plain_table'],
      ['postgresql', 'Sales Data', '"Sales Data".'],
      // SQLite matches names in any case: only the space and the keyword need them.
      ['sqlite', 'OrderItems', 'OrderItems'],
      ['sqlite', 'order', '"order"'],
      ['sqlite', 'Sales Data', '"Sales Data".'],
      // Without a known engine, the stricter rule.
      [undefined, 'OrderItems', '"OrderItems"'],
    ] as const)('after FROM on %s, %s is inserted as %s', (engine, label, text) => {
      expect(insert(at('SELECT * FROM |', engine), label)).toBe(text);
    });

    it('quotes the columns it offers, after a quoted table and its alias too', () => {
      expect(insert(at('SELECT | FROM "Sales Data"."OrderItems"', 'postgresql'), 'Unit Price')).toBe('"Unit Price"');
      expect(insert(at('SELECT | FROM "Sales Data"."OrderItems"', 'postgresql'), 'user')).toBe('"user"');
      expect(insert(at('SELECT * FROM "OrderItems" AS "OI" WHERE "OI".|', 'postgresql'), 'Unit Price')).toBe('"Unit Price"');
      expect(insert(at('SELECT * FROM "OrderItems" oi WHERE oi.|', 'postgresql'), 'qty')).toBe('qty');
      expect(at('SELECT "OrderItems".| FROM "OrderItems"', 'postgresql').map(labelOf)).toEqual(['Unit Price', 'qty', 'user']);
      expect(at('SELECT * FROM "Sales Data".|', 'postgresql').map((i) => i.insertText)).toEqual(['"OrderItems"']);
      // Two tables: each column behind its alias or table, both written as the engine reads them.
      const two = at('SELECT | FROM "OrderItems" "OI" JOIN "order" ON true', 'postgresql');
      expect(insert(two, 'OI.Unit Price')).toBe('"OI"."Unit Price"');
      expect(insert(two, 'order.id')).toBe('"order".id');
    });

    it('inside a quote the user opened, replaces it whole with the quoted name', () => {
      const { model, position } = modelAt('SELECT * FROM "Ord|"');
      const item = sqlCompletions(api, model, position, { ...odd, engine: 'postgresql' }).suggestions.find((i) => labelOf(i) === 'OrderItems')!;
      expect(item).toMatchObject({ insertText: '"OrderItems"', filterText: '"OrderItems"', range: { startColumn: 15, endColumn: 20 } });
      // A quoted name with a space in it, not yet closed.
      const open = modelAt('SELECT "Unit P| FROM "OrderItems"');
      const column = sqlCompletions(api, open.model, open.position, { ...odd, engine: 'postgresql' }).suggestions.find((i) => labelOf(i) === 'Unit Price')!;
      expect(column).toMatchObject({ insertText: '"Unit Price"', range: { startColumn: 8, endColumn: 15 } });
    });

    it.each(['postgresql', 'sqlite'] as const)('on %s a ";" inside a text or a comment ends no statement: the alias still names its table', (engine) => {
      expect(at(`SELECT * FROM "OrderItems" oi WHERE oi.qty = length('a;b') /* ; */ AND oi.|`, engine).map(labelOf)).toEqual(['Unit Price', 'qty', 'user']);
      // The statement after a real ";" is read on its own.
      expect(at(`SELECT 1; SELECT * FROM "OrderItems" oi WHERE note = 'x;' AND oi.| ; SELECT 2`, engine).map(labelOf)).toEqual(['Unit Price', 'qty', 'user']);
    });

    it.each([
      // A quote inside an E'' text or a dollar quote opens nothing: the name's own quote does.
      [String.raw`SELECT E'it\'s' AS a FROM "Ord|"`, 'postgresql'],
      ["SELECT $tag$it's$tag$ AS a FROM \"Ord|\"", 'postgresql'],
      ["SELECT $$it's \"x$$ AS a FROM \"Ord|\"", 'postgresql'],
      ["SELECT [it's] FROM \"Ord|\"", 'sqlite'],
      ["SELECT `it's` FROM \"Ord|\"", 'sqlite'],
    ] as const)('in «%s» on %s the name is quoted from its own quote', (marked, engine) => {
      const { model, position } = modelAt(marked);
      const startColumn = marked.indexOf('"Ord') + 1;
      const item = sqlCompletions(api, model, position, { ...odd, engine }).suggestions.find((i) => labelOf(i) === 'OrderItems')!;
      expect(item).toMatchObject({ insertText: '"OrderItems"', range: { startColumn, endColumn: startColumn + 5 } });
    });
  });

  it.each([
    ['', 'general'],
    ['select a, ', 'select_columns'],
    ['SELECT a FROM t WHERE x = 1 OR ', 'where_column'],
    ['CREATE OR REPLACE ', 'general'],
    ['SELECT a FROM t ORDER BY ', 'order_by'],
    ['SELECT a FROM t GROUP  BY ', 'group_by'],
    ['UPDATE t SET ', 'set_column'],
    ['INSERT INTO ', 'from_table'],
    ['UPDATE ', 'update_table'],
    ['SELECT * FROM a JOIN ', 'join_table'],
  ])('the clause of «%s» is %s', (text, clause) => {
    expect(detectSqlClause(text)).toBe(clause);
  });

  it('hovers tables and functions', () => {
    const table = modelAt('SELECT * FROM us|ers');
    expect(sqlHover(table.model, table.position, sqlData)?.contents).toEqual([
      { value: '**Table: public.users**' },
      { value: '```\n  name: text NOT NULL\n  id: int4 (PK) NOT NULL\n```' },
    ]);
    const fn = modelAt('SELECT cou|nt(*) FROM t');
    expect(sqlHover(fn.model, fn.position, sqlData)?.contents).toEqual([{ value: '**SQL Function: COUNT()**' }]);
    const other = modelAt('SELECT fo|o');
    expect(sqlHover(other.model, other.position, sqlData)).toBeNull();
  });

  it('keeps its word lists at their sizes', () => {
    expect([sqlFunctionNames.length, sqlSnippets.length]).toEqual([68, 12]);
  });
});

describe('SQL formatting', () => {
  it.each([
    ['select a from t left join u on t.id = u.id', 'SELECT a\nFROM t\nLEFT JOIN u ON t.id = u.id\n'],
    ["select * from t where name = 'from' and x = 1", "SELECT *\nFROM t\nWHERE name = 'from'\nAND x = 1\n"],
    ['select "order", x from t -- a and b\nwhere x order by 1', 'SELECT "order", x\nFROM t -- a and b\nWHERE x\nORDER BY 1\n'],
    ['select $fn$ select a from b $fn$, e\'it\\\'s from\' from t', "SELECT $fn$ select a from b $fn$, e'it\\'s from'\nFROM t\n"],
    ['/* select from */ select 1', '/* select from */\nSELECT 1\n'],
    ['select 1\n\n\n\n\nunion select 2', 'SELECT 1\nUNION\nSELECT 2\n'],
    ['  select a from t  ', 'SELECT a\nFROM t\n'],
    ['select \uE0000\uE001 from t', 'SELECT \uE0000\uE001\nFROM t\n'],
    // SQLite's bracketed names are names: the words inside keep their case and their spaces.
    ['select [unit and price], [from], [cost$ or fee] from t', 'SELECT [unit and price], [from], [cost$ or fee]\nFROM t\n'],
    // A PostgreSQL subscript or ARRAY[...] holds quoted texts, and a "]" inside one of them ends nothing.
    ["select array['a]', '  from x'] from t", "SELECT array['a]', '  from x']\nFROM t\n"],
    ["select tags[1], m['k  and v'] from t", "SELECT tags[1], m['k  and v']\nFROM t\n"],
    ['select $función$hello  from world$función$ from t', 'SELECT $función$hello  from world$función$\nFROM t\n'],
  ])('formats «%s»', (input, output) => {
    expect(formatSqlText(input)).toBe(output);
  });
});

describe('Redis language', () => {
  it('keeps its word lists at their sizes', () => {
    expect([redisCommands.length, redisOptions.length, redisCommandDocs.length, redisSnippets.length]).toEqual([224, 112, 173, 16]);
    expect(new Set(redisCommandDocs.map((d) => d.name)).size).toBe(173);
  });

  it('offers commands only where a command goes', () => {
    const at = (marked: string) => {
      const { model, position } = modelAt(marked, /[\w:.-]+/g);
      return redisCompletions(api, model, position).suggestions;
    };
    expect(at('GET |')).toEqual([]);
    expect(at('get mykey |')).toEqual([]);
    const all = at('|');
    expect(all).toHaveLength(173 + 16);
    expect(all[0]).toMatchObject({ label: { label: 'GET', description: 'String' }, kind: 'Method', detail: 'GET key', sortText: 'aStringGET' });
    expect(all.find((i) => labelOf(i) === 'DEL')?.kind).toBe('Function');
    expect(all.find((i) => labelOf(i) === 'set-ex')).toMatchObject({ kind: 'Snippet', sortText: 'bset-ex', insertTextRules: 'InsertAsSnippet' });
    expect(at('  GE|')).toHaveLength(189);
    // An unknown first word is not a command yet: keep offering.
    expect(at('FOO |')).toHaveLength(189);
  });

  it('hovers documented commands in any case', () => {
    const { model, position } = modelAt('zad|d key 1 a');
    expect(redisHover(model, position)?.contents).toEqual([
      { value: '**ZADD** — Sorted Set' },
      { value: '```\nZADD key [NX | XX] [GT | LT] [CH] [INCR] score member [score member ...]\n```' },
      { value: 'Add one or more members to a sorted set, or update their scores' },
    ]);
  });
});

describe('MongoDB language', () => {
  const data: MongoData = { databases: ['app'], collections: ['users', 'orders'], fieldsByCollection: { users: ['name', 'email'] } };
  const mongo = (marked: string, d = data) => {
    const { model, position } = modelAt(marked, /\$?[A-Za-z_][\w$]*/g);
    return mongoCompletions(api, model, position, d);
  };

  it('keeps its word lists at their sizes', () => {
    expect([
      shellKeywords.length,
      collectionMethods.length,
      dbMethods.length,
      cursorMethods.length,
      bsonConstructors.length,
      mongoOperators.length,
      Object.keys(mongoOperatorDocs).length,
      Object.keys(mongoMethodDocs).length,
      mongoSnippets.length,
    ]).toEqual([20, 35, 17, 21, 16, 149, 37, 16, 12]);
  });

  it.each([
    ['db.users.find({ $g', { kind: 'operator' }],
    ['db.users.fi', { kind: 'method', collection: 'users' }],
    ['db.us', { kind: 'collection' }],
    ['db.users.find({ na', { kind: 'field', collection: 'users' }],
    ['db.users.find({ a: 1 }).', { kind: 'general' }],
    ['use app', { kind: 'general' }],
  ])('the context of «%s»', (line, context) => {
    expect(detectMongoContext(line)).toEqual(context);
  });

  it('offers the fields stored for the collection, then operators and constructors', () => {
    const labels = mongo('db.users.find({ na|').suggestions.map(labelOf);
    expect(labels.slice(0, 2)).toEqual(['name', 'email']);
    expect(labels).toContain('$eq');
    expect(labels.indexOf('ObjectId')).toBeGreaterThan(labels.indexOf('$eq'));
    expect(new Set(labels).size).toBe(labels.length); // $set, $sort, $unset once each

    const collections = mongo('db.|').suggestions.map(labelOf);
    expect(collections.slice(0, 2)).toEqual(['users', 'orders']);
    expect(collections).toContain('getCollection');
  });

  it('completes a collection whose name holds a dot through getCollection, as db.a.b reads as collection a', () => {
    const items = mongo('db.f|', { ...data, collections: ['users', 'fs.files'] }).suggestions;
    const item = (label: string) => items.find((i) => labelOf(i) === label);
    expect(item('users')).toMatchObject({ insertText: 'users' });
    expect(item('fs.files')).toMatchObject({ insertText: 'getCollection("fs.files")', filterText: 'fs.files', range: { startColumn: 4, endColumn: 5 } });
  });

  it('replaces the "$" typed before an operator, and answers repeats from its cache', () => {
    const first = mongo('db.t.find({ a: { $|');
    expect(first.suggestions[0].range).toMatchObject({ startColumn: 18, endColumn: 19 });
    expect(mongo('db.t.find({ a: { $|')).toBe(first);
    // New data empties the cache.
    expect(mongo('db.t.find({ a: { $|', { ...data })).not.toBe(first);
    // Four other requests push the first one out.
    const again = mongo('db.|');
    for (const text of ['db.u|', 'db.us|', 'db.use|', 'db.user|']) mongo(text);
    expect(mongo('db.|')).not.toBe(again);
  });

  it('documents items and hovers operators, methods and constructors', () => {
    expect(resolveMongoItem({ label: { label: '$lookup' } } as CompletionItem)).toMatchObject({
      detail: 'MongoDB operator',
      documentation: { value: 'Aggregation: left-outer-join to another collection.', isTrusted: false },
    });
    expect(resolveMongoItem({ label: 'ObjectId' } as CompletionItem).detail).toBe('BSON constructor');
    const op = modelAt('{ a: { $e|q: 1 } }', /\$?[A-Za-z_][\w$]*/g);
    expect(mongoHover(op.model, op.position)).toMatchObject({ contents: [{ value: '**$eq** — operator' }, { value: 'Matches values equal to a specified value.' }], range: { startColumn: 8 } });
    const method = modelAt('db.users.fin|d()', /\$?[A-Za-z_][\w$]*/g);
    expect(mongoHover(method.model, method.position)?.contents[0]).toEqual({ value: '**find** — method' });
    const bson = modelAt('ObjectI|d("x")', /\$?[A-Za-z_][\w$]*/g);
    expect(mongoHover(bson.model, bson.position)?.contents[0]).toEqual({ value: '**ObjectId** — BSON constructor' });
  });

  it.each([
    ['db.t.find({a: 1, b: 2})', 'db.t.find({\n  a: 1,\n  b: 2\n})'],
    ['db.t.find({ a: "x, {y}" }) // a, b {c}', 'db.t.find({\n  a: "x, {y}"\n}) // a, b {c}'],
    ["db.t.insertOne({ s: 'it\\'s, {' })", "db.t.insertOne({\n  s: 'it\\'s, {'\n})"],
    ['/* a, b */ db.t.drop()', '/* a, b */ db.t.drop()'],
  ])('formats «%s»', (input, output) => {
    expect(formatMongoText(input)).toBe(output);
  });
});

describe('what the providers read of the store', () => {
  const column = (name: string, isPrimaryKey = false) => ({ name, dataType: 'int4', isNullable: !isPrimaryKey, isPrimaryKey, isUnique: false, ordinalPosition: 1 });
  const state = {
    schemas: [{ name: 'shop', tables: [], views: [] }, { name: 'admin', tables: [], views: [] }],
    databaseObjects: [
      { name: 'users', objectType: 'table' as const, schema: 'shop' },
      { name: 'system.version', objectType: 'table' as const, schema: 'admin' },
      { name: 'loose', objectType: 'table' as const },
    ],
    tableColumns: { 'shop.users': [column('_id', true), column('name')] },
  };

  it('turns the columns map into SQL tables, once per store data', () => {
    const data = sqlDataOf(state);
    expect(data.tables).toEqual([
      { name: 'users', schema: 'shop', columns: [{ name: '_id', type: 'int4', nullable: false, isPrimaryKey: true }, { name: 'name', type: 'int4', nullable: true, isPrimaryKey: false }] },
    ]);
    expect(sqlDataOf({ ...state })).toBe(data); // same parts: the same object, so the providers' caches hold
    expect(sqlDataOf({ ...state, tableColumns: {} })).not.toBe(data);
    // The engine of the connection whose schema it is: the completion quotes names by its rules.
    expect(data.engine).toBeUndefined();
    const connections = [{ id: 'lite', driver: 'sqlite' }, { id: 'pg', driver: 'postgresql' }] as ConnectionInfo[];
    expect(sqlDataOf({ ...state, connections, activeConnectionId: 'lite' }).engine).toBe('sqlite');
    expect(sqlDataOf({ ...state, connections, activeConnectionId: 'pg' }).engine).toBe('postgresql');
  });

  it('gives MongoDB the databases, the collections of the tab’s database and their fields', () => {
    expect(mongoDataOf(state, 'shop')).toEqual({ databases: ['shop', 'admin'], collections: ['users', 'loose'], fieldsByCollection: { users: ['_id', 'name'] } });
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const writeText = vi.fn();
vi.mock('../platform/bridge', () => ({ clipboard: { writeText: (t: string) => writeText(t) } }));

const sql = await import('./index');
const { parseJsonLossless } = await import('../lib/losslessJson');
const {
  buildWhereClause,
  classifyColumnType,
  copyCellValue,
  copyColumnValues,
  copyRowsAs,
  detectEditableTable,
  filterOperatorHelp,
  formatRowsAs,
  formatValueForEdit,
  isStreamableQuery,
  newRowDefault,
  parseEditedValue,
  layoutJsonText,
  parseJsonText,
  primaryKeyCondition,
  rowKeyOf,
  shortTypeLabel,
  splitSqlStatements,
  sqlLiteral,
  whereValueLiteral,
  clearJsonCacheForTests,
  jsonCacheSizeForTests,
} = sql;

beforeEach(() => {
  writeText.mockReset();
  writeText.mockResolvedValue(undefined);
});

describe('splitSqlStatements', () => {
  it.each([
    ["SELECT ';'; SELECT 2", ["SELECT ';'", 'SELECT 2']],
    ['SELECT $$a;b$$; SELECT 2', ['SELECT $$a;b$$', 'SELECT 2']],
    ['SELECT $tag$ x; $tag$', ['SELECT $tag$ x; $tag$']],
    ["SELECT 'it''s; fine'", ["SELECT 'it''s; fine'"]],
    ['SELECT 1; -- done', ['SELECT 1', '-- done']],
    ['DO $body$ BEGIN PERFORM 1; END $body$;', ['DO $body$ BEGIN PERFORM 1; END $body$']],
    ['SELECT "a;b" FROM t;;  ;', ['SELECT "a;b" FROM t']],
    ['SELECT 1 /* ; */; SELECT 2 -- x;\n; SELECT 3', ['SELECT 1 /* ; */', 'SELECT 2 -- x;\n', 'SELECT 3'].map((s) => s.trim())],
    ['SELECT $1; SELECT a$b', ['SELECT $1', 'SELECT a$b']],
    ["SELECT 'unclosed; x", ["SELECT 'unclosed; x"]],
    ['', []],
  ])('%j', (text, expected) => {
    expect(splitSqlStatements(text)).toEqual(expected);
  });
});

describe('isStreamableQuery and detectEditableTable', () => {
  it('streamable statements', () => {
    expect(isStreamableQuery('  -- c\n/* x */ select 1')).toBe(true);
    expect(isStreamableQuery('WITH x AS (SELECT 1) SELECT * FROM x')).toBe(true);
    expect(isStreamableQuery('table users')).toBe(true);
    expect(isStreamableQuery('VALUES (1)')).toBe(true);
    expect(isStreamableQuery('SELECTED')).toBe(false);
    expect(isStreamableQuery('UPDATE t SET a = 1')).toBe(false);
    expect(isStreamableQuery('-- only a comment')).toBe(false);
  });

  it('editable tables', () => {
    expect(detectEditableTable('select * from public.users where id = 1')).toEqual({ schema: 'public', table: 'users' });
    expect(detectEditableTable('SELECT * FROM "My"."Tab" LIMIT 5')).toEqual({ schema: 'My', table: 'Tab' });
    expect(detectEditableTable('-- x\nSELECT id FROM users')).toEqual({ table: 'users' });
    expect(detectEditableTable('SELECT * FROM a, b')).toBeNull();
    expect(detectEditableTable('SELECT * FROM a JOIN b ON a.id = b.id')).toBeNull();
    expect(detectEditableTable('SELECT * FROM (SELECT * FROM t) x')).toBeNull();
    expect(detectEditableTable('SELECT 1 UNION SELECT 2')).toBeNull();
    expect(detectEditableTable('UPDATE t SET a = 1')).toBeNull();
    expect(detectEditableTable('SELECT 1')).toBeNull();
  });

  it.each([
    ['SELECT * FROM "Order Items"', { table: 'Order Items' }],
    ['SELECT * FROM "a.b" WHERE x = 1', { table: 'a.b' }],
    ['SELECT * FROM "say ""hi"""', { table: 'say "hi"' }],
    ['SELECT * FROM "my schema"."my table" LIMIT 5', { schema: 'my schema', table: 'my table' }],
    ['SELECT * FROM public."Order Items";', { schema: 'public', table: 'Order Items' }],
    ['SELECT * FROM users u', { table: 'users' }],
    ['SELECT * FROM "users"AS u', { table: 'users' }],
    // A name read only in part would name another table: such a statement has no target.
    ['SELECT * FROM "unterminated', null],
    ['SELECT * FROM db.main.t', null],
    ['SELECT * FROM café', { table: 'café' }],
    // A list of tables, each with its alias: the rows join them, so no one table is theirs.
    ['SELECT * FROM users u, orders o WHERE o.user_id = u.id', null],
    ['SELECT * FROM users AS u , orders', null],
    ['SELECT * FROM users "U",orders', null],
    ['SELECT * FROM users u WHERE u.name IN (\'a\', \'b\')', { table: 'users' }],
  ])('the table of %s is read whole', (query, expected) => {
    expect(detectEditableTable(query)).toEqual(expected);
  });

  it.each([
    // PostgreSQL's block comments nest: the statement begins after the outer one closes.
    ['/* old: /* note */ SELECT * FROM users */ SELECT * FROM orders', 'postgresql', { table: 'orders' }],
    // Comments and texts say nothing about the tables: the FROM, JOIN or "," of the statement itself count.
    ['SELECT id /* from users */ FROM orders', 'postgresql', { table: 'orders' }],
    ["SELECT 'from users' AS label, * FROM orders", 'sqlite', { table: 'orders' }],
    ['SELECT * FROM a -- the first\n, b', 'postgresql', null],
    ['SELECT * FROM orders -- join users later', 'sqlite', { table: 'orders' }],
    ['SELECT * FROM Users', 'postgresql', { table: 'users' }],
    ['SELECT * FROM Public.Users', 'postgresql', { schema: 'public', table: 'users' }],
    ['SELECT * FROM "Users"', 'postgresql', { table: 'Users' }],
    ['SELECT * FROM Users', 'sqlite', { table: 'Users' }],
    // A FROM inside parentheses belongs to a subquery or a function of the select list: the
    // rows are those of the statement's own FROM.
    ['SELECT id, name, (SELECT count(*) FROM orders WHERE user_id = users.id) AS n FROM users', 'postgresql', { table: 'users' }],
    ['SELECT id, (SELECT max(total) FROM orders o WHERE o.user_id = u.id) AS top FROM users u', 'sqlite', { table: 'users' }],
    ['SELECT EXTRACT(YEAR FROM created_at) AS y, id FROM orders', 'postgresql', { table: 'orders' }],
    ['SELECT substring(name FROM 1 FOR 3) AS s, id FROM users', 'postgresql', { table: 'users' }],
    ['SELECT "odd(" AS a, id FROM users', 'postgresql', { table: 'users' }],
    ["SELECT ')' AS a, (SELECT 1 FROM orders) AS b, id FROM users", 'sqlite', { table: 'users' }],
    ['SELECT (SELECT max(id) FROM orders) AS id', 'postgresql', null],
    ['SELECT status IS DISTINCT FROM archived AS changed, id FROM users', 'postgresql', { table: 'users' }],
    ['SELECT a IS NOT DISTINCT FROM\n  b AS same, id FROM users', 'sqlite', { table: 'users' }],
  ] as const)('the table of %s on %s is the name the server reads', (query, engine, expected) => {
    expect(detectEditableTable(query, engine)).toEqual(expected);
  });
});

describe('literals and conditions', () => {
  it('sqlLiteral', () => {
    expect(sqlLiteral(null)).toBe('NULL');
    expect(sqlLiteral(undefined)).toBe('NULL');
    expect(sqlLiteral(true)).toBe('TRUE');
    expect(sqlLiteral(false)).toBe('FALSE');
    expect(sqlLiteral(3.5)).toBe('3.5');
    expect(sqlLiteral("O'Brien")).toBe("'O''Brien'");
    expect(sqlLiteral({ a: "it's" })).toBe(`'{"a":"it''s"}'`);
    // PostgreSQL reads an E'' text the same whatever standard_conforming_strings is.
    expect(sqlLiteral('a\\b', 'postgresql')).toBe(`E'a\\\\b'`);
    expect(sqlLiteral({ p: 'c:\\x' }, 'postgresql')).toBe(`E'{"p":"c:\\\\\\\\x"}'`);
    expect(sqlLiteral("it's", 'postgresql')).toBe(`'it''s'`);
    expect(sqlLiteral('a\\b')).toBe(`'a\\b'`);
  });

  it('a 64-bit key from a reply is written exactly, never rounded to another row', () => {
    const row = parseJsonLossless('{"id":9007199254740993,"ref":{"k":12345678901234567891}}') as Record<string, unknown>;
    expect(sqlLiteral(row.id)).toBe('9007199254740993');
    expect(primaryKeyCondition('id', row.id)).toBe('"id" = 9007199254740993');
    expect(sqlLiteral(row.ref)).toBe(`'{"k":12345678901234567891}'`);
    expect(rowKeyOf(row, ['id'])).toBe('9007199254740993');
    expect(whereValueLiteral('9007199254740993', 'bigint')).toBe('9007199254740993');
    expect(formatValueForEdit(row.id, 'numeric')).toBe('9007199254740993');
    expect(parseEditedValue('9007199254740993', 'numeric', false)).toBe('9007199254740993');
    expect(formatRowsAs([row], [{ name: 'id', dataType: 'int8' }], 'insert', { tableName: 't' })).toBe('INSERT INTO "t" ("id") VALUES (9007199254740993);');
    expect(formatRowsAs([row], [{ name: 'id' }], 'csv')).toBe('9007199254740993');
  });

  it('primaryKeyCondition', () => {
    expect(primaryKeyCondition('id', null)).toBe('"id" IS NULL');
    expect(primaryKeyCondition('we"ird', 'x')).toBe(`"we""ird" = 'x'`);
  });

  it('newRowDefault', () => {
    expect(newRowDefault({ dataType: 'integer', isNullable: false, defaultValue: "nextval('s')" })).toBeNull();
    expect(newRowDefault({ dataType: 'boolean', isNullable: false, defaultValue: 'true' })).toBeNull();
    expect(newRowDefault({ dataType: 'boolean', isNullable: true })).toBeNull();
    expect(newRowDefault({ dataType: 'boolean', isNullable: false })).toBe(false);
    expect(newRowDefault({ dataType: 'text', isNullable: false })).toBeNull();
  });
});

describe('column types', () => {
  it.each([
    ['interval', 'date'],
    ['timestamp with time zone', 'date'],
    ['character varying', 'text'],
    ['tsvector', 'other'],
    ['integer[]', 'numeric'],
    ['_int4', 'numeric'],
    ['text[]', 'array'],
    ['point', 'numeric'],
    ['double precision', 'numeric'],
    ['money', 'numeric'],
    ['BOOL', 'boolean'],
    ['jsonb', 'json'],
    ['uuid', 'uuid'],
    ['bytea', 'binary'],
    ['_text', 'array'],
    ['name', 'text'],
    ['citext', 'text'],
  ])('classifyColumnType(%s) = %s', (type, cls) => {
    expect(classifyColumnType(type)).toBe(cls);
  });

  it.each([
    ['timestamp without time zone', 'timestamp'],
    ['character varying(255)', 'char'],
    ['varchar', 'varchar'],
    ['text', 'text'],
    ['bigint', 'int8'],
    ['integer', 'int4'],
    ['smallserial', 'int2'],
    ['boolean', 'bool'],
    ['numeric(10,2)', 'numeric'],
    ['real', 'float4'],
    ['double precision', 'float8'],
    ['int4[]', 'int4'],
    ['point[]', 'point[]'],
    ['geography_point', 'geograph…'],
    ['tsvector', 'tsvector'],
  ])('shortTypeLabel(%s) = %s', (type, label) => {
    expect(shortTypeLabel(type)).toBe(label);
  });

  it('filterOperatorHelp by operator first, then type', () => {
    expect(filterOperatorHelp('numeric', 'IN').placeholder).toBe('1, 2, 3');
    expect(filterOperatorHelp('text', 'ILIKE').tooltip).toBe('Use % as wildcard. Example: %john% matches "john doe"');
    expect(filterOperatorHelp('date', '=').examples).toEqual(['2024-01-15', '2024-01-15 10:30:00', 'now()']);
    expect(filterOperatorHelp('other', '=')).toEqual({ placeholder: 'Enter value...', tooltip: 'Enter a value', examples: [] });
    expect(filterOperatorHelp('uuid', '=').placeholder).toBe('Enter text...');
  });
});

describe('buildWhereClause', () => {
  const cols = [
    { name: 'n', dataType: 'integer' },
    { name: 'b', dataType: 'boolean' },
    { name: 'name', dataType: 'text' },
  ];
  const f = (column: string, operator: string, value = '', extra: object = {}) => ({ column, operator, value, enabled: true, ...extra });

  it('numeric 1e3 gives 1000; text O\'Brien is quoted; IN drops empty parts', () => {
    expect(buildWhereClause([f('n', '=', '1e3')], cols)).toBe('WHERE "n" = 1000');
    expect(buildWhereClause([f('name', '=', "O'Brien")], cols)).toBe(`WHERE "name" = 'O''Brien'`);
    expect(buildWhereClause([f('n', 'IN', '1, ,2')], cols)).toBe('WHERE "n" IN (1, 2)');
    // An empty list would be "(NULL)", which no row is in and no row is outside of either.
    expect(() => buildWhereClause([f('n', 'NOT IN', ' , ')], cols)).toThrow('The list is empty');
  });

  it("each row's logical operator joins it to the rows before it, without parentheses", () => {
    // The first row's operator is not shown and joins nothing: a flip on row two must count.
    const filters = [f('a', '=', '1'), f('b', '=', '2', { logicalOperator: 'OR' }), f('c', '=', '3', { logicalOperator: 'AND' })];
    expect(buildWhereClause(filters)).toBe(`WHERE "a" = '1' OR "b" = '2' AND "c" = '3'`);
    expect(buildWhereClause([f('a', '=', '1', { logicalOperator: 'AND' }), f('b', '=', '2', { logicalOperator: 'OR' })])).toBe(`WHERE "a" = '1' OR "b" = '2'`);
    expect(buildWhereClause([f('a', '=', '1', { logicalOperator: 'OR' }), f('b', '=', '2', { logicalOperator: 'OR' })])).toBe(`WHERE "a" = '1' OR "b" = '2'`);
    // Anything but "OR" reads as AND.
    expect(buildWhereClause([f('a', '=', '1'), f('b', '=', '2', { logicalOperator: 'OR; DROP' as 'OR' })])).toBe(`WHERE "a" = '1' AND "b" = '2'`);
  });

  it.each([
    // operator, value, PostgreSQL condition, SQLite condition
    ['IS NULL', 'x', `"name" IS NULL`, `\`name\` IS NULL`],
    ['IS NOT NULL', 'x', `"name" IS NOT NULL`, `\`name\` IS NOT NULL`],
    ['LIKE', "%o'%", `"name" LIKE '%o''%'`, `\`name\` GLOB '*o''*'`],
    ['LIKE', 'a\\%_*', `"name" LIKE E'a\\\\%_*'`, `\`name\` GLOB 'a%?[*]'`],
    ['ILIKE', 'al%', `"name" ILIKE 'al%'`, `\`name\` LIKE 'al%' ESCAPE '\\'`],
    ['CONTAINS', '50%', `"name" LIKE E'%50\\\\%%' ESCAPE E'\\\\'`, `\`name\` GLOB '*50%*'`],
    ['NOT CONTAINS', 'a_b', `"name" NOT LIKE E'%a\\\\_b%' ESCAPE E'\\\\'`, `\`name\` NOT GLOB '*a_b*'`],
    ['CONTAINS_CI', "O'B", `"name" ILIKE '%O''B%' ESCAPE E'\\\\'`, `\`name\` LIKE '%O''B%' ESCAPE '\\'`],
    ['NOT CONTAINS_CI', 'x', `"name" NOT ILIKE '%x%' ESCAPE E'\\\\'`, `\`name\` NOT LIKE '%x%' ESCAPE '\\'`],
    ['STARTS_WITH', 'b\\', `"name" LIKE E'b\\\\\\\\%' ESCAPE E'\\\\'`, `\`name\` GLOB 'b\\*'`],
    ['ENDS_WITH', '*?[', `"name" LIKE '%*?[' ESCAPE E'\\\\'`, `\`name\` GLOB '*[*][?][[]'`],
    ['STARTS_WITH_CI', 'x', `"name" ILIKE 'x%' ESCAPE E'\\\\'`, `\`name\` LIKE 'x%' ESCAPE '\\'`],
    ['ENDS_WITH_CI', 'x', `"name" ILIKE '%x' ESCAPE E'\\\\'`, `\`name\` LIKE '%x' ESCAPE '\\'`],
    ['<>', 'now()', `"name" <> now()`, `\`name\` <> now()`],
    ['=', 'now() OR 1=1', `"name" = 'now() OR 1=1'`, `\`name\` = 'now() OR 1=1'`],
    ['>=', 'NOW()', `"name" >= NOW()`, `\`name\` >= NOW()`],
  ])('%s %s', (op, value, postgres, sqlite) => {
    expect(buildWhereClause([f('name', op, value)], cols).slice(6)).toBe(postgres);
    expect(buildWhereClause([f('name', op, value)], cols, 'sqlite').slice(6)).toBe(sqlite);
  });

  it('values become literals only: ranges, booleans, numbers, quoted list parts', () => {
    expect(buildWhereClause([f('n', 'BETWEEN', '1', { value2: ' 5 ' })], cols)).toBe('WHERE "n" BETWEEN SYMMETRIC 1 AND 5');
    expect(buildWhereClause([f('b', '=', 't')], cols)).toBe('WHERE "b" = TRUE');
    expect(buildWhereClause([f('b', '=', '0')], cols)).toBe('WHERE "b" = FALSE');
    expect(buildWhereClause([f('b', '=', 'true OR 1=1')], cols)).toBe(`WHERE "b" = 'true OR 1=1'`);
    expect(buildWhereClause([f('n', '=', '1 OR 1=1')], cols)).toBe(`WHERE "n" = '1 OR 1=1'`);
    expect(buildWhereClause([f(' n ;,', '>', 'abc')], cols)).toBe(`WHERE "n" > 'abc'`);
    expect(buildWhereClause([f(' n ;', '>', '5')], cols)).toBe('WHERE "n" > 5');
    expect(buildWhereClause([f('name', 'IN', "'a', 'b', c, 'it''s'")], cols)).toBe(`WHERE "name" IN ('a', 'b', 'c', 'it''s')`);
    expect(buildWhereClause([f('n', 'IN', "'1', 2")], cols)).toBe('WHERE "n" IN (1, 2)');
    // A comma inside a quoted part is part of its text, not the end of the part.
    expect(buildWhereClause([f('name', 'IN', "'Smith, John', 'O''Hara, Ann' ,x")], cols)).toBe(`WHERE "name" IN ('Smith, John', 'O''Hara, Ann', 'x')`);
    expect(buildWhereClause([f('name', 'NOT IN', "'a,b'")], cols)).toBe(`WHERE "name" NOT IN ('a,b')`);
    expect(buildWhereClause([f('name', 'IN', "O'Hara, D'Arcy")], cols)).toBe(`WHERE "name" IN ('O''Hara', 'D''Arcy')`);
    // A quote that is never closed quotes nothing: its part ends at the next comma as before.
    expect(buildWhereClause([f('name', 'IN', "'a, b")], cols)).toBe(`WHERE "name" IN ('''a', 'b')`);
    expect(buildWhereClause([f('we"ird', '=', 'x')], cols)).toBe(`WHERE "we""ird" = 'x'`);
  });

  it.each([
    // typed, written: a decimal is written with every digit a numeric column may hold, never
    // the nearest double, so the filter names the value typed
    ['12345678901234567890.5', '12345678901234567890.5'],
    ['0.1000000000000000055511151231257827', '0.1000000000000000055511151231257827'],
    ['-1234567.123456789012', '-1234567.123456789012'],
    ['+007.2500', '7.25'],
    ['.5', '0.5'],
    ['5.', '5'],
    ['-0.0', '0'],
    ['1.5e3', '1500'],
    ['12345678901234567.8e-2', '123456789012345.678'],
    ['2E-3', '0.002'],
    ['1e3', '1000'],
    // Too many places to write out: kept as typed, never the double it rounds to
    ['1e-2000', '1e-2000'],
    ['+2.5E-1001', '2.5E-1001'],
  ])('a numeric filter value %s is written %s', (typed, written) => {
    const numeric = [{ name: 'amount', dataType: 'numeric(40,20)' }];
    expect(buildWhereClause([f('amount', '=', typed)], numeric)).toBe(`WHERE "amount" = ${written}`);
    expect(buildWhereClause([f('amount', 'IN', `${typed}, 1`)], numeric)).toBe(`WHERE "amount" IN (${written}, 1)`);
  });

  it('an operator outside the 22 is refused', () => {
    expect(() => buildWhereClause([f('n', '= 1 OR 1 =', '1')], cols)).toThrow('Unknown filter operator');
    expect(() => buildWhereClause([f('n', 'SIMILAR TO', 'x')], cols)).toThrow('Unknown filter operator');
    expect(buildWhereClause([f('n', 'between', '1', { value2: '2' })], cols)).toBe('WHERE "n" BETWEEN SYMMETRIC 1 AND 2');
  });

  it('disabled filters and filters without a column are skipped', () => {
    expect(buildWhereClause([{ column: 'a', operator: '=', value: '1', enabled: false }, f('', '=', '1')])).toBe('');
  });
});

describe('values for editing', () => {
  afterEach(() => clearJsonCacheForTests());

  it('formatValueForEdit', () => {
    expect(formatValueForEdit(null, 'text')).toBe('');
    expect(formatValueForEdit({ a: 1 }, 'json')).toBe('{\n  "a": 1\n}');
    // The "+00:00" the grid puts after a timestamptz goes (a save writes it back); any other
    // offset is part of the stored value (an SQLite date text, a timetz) and stays.
    expect(formatValueForEdit('2024-01-15 10:30:00+00:00', 'date')).toBe('2024-01-15 10:30:00');
    for (const stored of ['2024-01-15 10:30:00+02:00', '2024-01-15T10:30:00.250-05:30', '10:30:00+05:30', '2024-01-15T10:30:00Z', '1700000000'])
      expect(formatValueForEdit(stored, 'date')).toBe(stored);
    expect(formatValueForEdit('[1,2]', 'text')).toBe('[\n  1,\n  2\n]');
    expect(formatValueForEdit('plain', 'text')).toBe('plain');
  });

  it.each([
    ['{"a": "x,{y}:[", "b\\"": [ ] }', 2, '{\n  "a": "x,{y}:[",\n  "b\\"": []\n}'],
    ['[ 1e400 , -0.0 ]', 0, '[1e400,-0.0]'],
    ['"only a string"', 2, '"only a string"'],
  ])('layoutJsonText(%j, %i) keeps strings and numbers as written', (text, indent, laid) => {
    expect(layoutJsonText(text, indent)).toBe(laid);
  });

  it('layoutJsonText refuses a text that is not JSON', () => {
    expect(() => layoutJsonText('{"a": 1,', 2)).toThrow();
  });

  it('parseEditedValue', () => {
    expect(parseEditedValue(' yes ', 'boolean', false)).toBe(true);
    expect(parseEditedValue('F', 'boolean', false)).toBe(false);
    expect(parseEditedValue('maybe', 'boolean', true)).toBeNull();
    expect(parseEditedValue('maybe', 'boolean', false)).toBe('maybe');
    expect(parseEditedValue('null', 'text', false)).toBe('null');
    expect(parseEditedValue('NULL', 'text', true)).toBeNull();
    expect(parseEditedValue('', 'numeric', true)).toBeNull();
    expect(parseEditedValue('42', 'numeric', false)).toBe('42');
    expect(parseEditedValue('4x', 'numeric', false)).toBe('4x');
    expect(parseEditedValue('{"a":1}', 'json', false)).toEqual({ a: 1 });
    expect(parseEditedValue('{bad', 'json', false)).toBe('{bad');
    // A typed JSON string stays JSON text: its bare content would be saved as another value.
    expect(parseEditedValue(' "5" ', 'json', false)).toBe('"5"');
    expect(parseEditedValue('5', 'json', false)).toBe(5);
    expect(parseEditedValue('false', 'json', false)).toBe(false);
    // A text keeps its own spaces; a value another type reads is trimmed.
    expect(parseEditedValue('  t  ', 'text', false)).toBe('  t  ');
    expect(parseEditedValue('  t  ', 'other', false)).toBe('t');
  });

  it('parseJsonText recognises JSON, caches 256 texts, skips huge ones', () => {
    expect(parseJsonText('  ')).toBeNull();
    expect(parseJsonText('hello')).toBeNull();
    expect(parseJsonText('{"a": [1, 2]}')).toEqual({ pretty: '{\n  "a": [\n    1,\n    2\n  ]\n}', oneLine: '{"a":[1,2]}' });
    expect(parseJsonText('{oops')).toBeNull();
    expect(parseJsonText('true')).toBeNull();
    // Laid out by the text's own tokens: a document PostgreSQL sends as its text because no
    // JavaScript value holds it (a 25-digit decimal, 1.50, a key given twice) is drawn, copied and
    // opened for editing with every key, number and string as stored, in the order written.
    expect(parseJsonText('{"price":10.50,"10":1,"big":0.1000000000000000000000001,"a":1,"a":2,"e":"\\u00e9","x":1e400}')).toEqual({
      pretty: '{\n  "price": 10.50,\n  "10": 1,\n  "big": 0.1000000000000000000000001,\n  "a": 1,\n  "a": 2,\n  "e": "\\u00e9",\n  "x": 1e400\n}',
      oneLine: '{"price":10.50,"10":1,"big":0.1000000000000000000000001,"a":1,"a":2,"e":"\\u00e9","x":1e400}',
    });
    expect(parseJsonText('[ 1.0 , {} , [ ] ]')).toEqual({ pretty: '[\n  1.0,\n  {},\n  []\n]', oneLine: '[1.0,{},[]]' });
    for (let i = 0; i < 300; i++) parseJsonText(`[${i}]`);
    expect(jsonCacheSizeForTests()).toBe(256);
    const huge = `["${'x'.repeat(98_304)}"]`;
    clearJsonCacheForTests();
    expect(parseJsonText(huge)?.oneLine.length).toBe(huge.length);
    expect(jsonCacheSizeForTests()).toBe(0);
  });

  it('a string from a PostgreSQL json cell is the server text only of what the back end sends as text', () => {
    const cases: [string, boolean][] = [
      // JSON strings the cell holds, whatever their content reads as
      ['x', false],
      ['5', false],
      ['"quoted"', false],
      ['true', false],
      ['[1]', false],
      ['{"a": 1, "b": {"a": 2}}', false],
      ['1.50', false],
      ['9007199254740993', false],
      ['{"k": "123456789.123456789"}', false],
      ['{broken', false],
      // the server's own text: numbers a double rounds, integers beyond 64 bits, a key named twice, deep nesting
      ['123456789.123456789', true],
      ['1e400', true],
      ['1.5e-400', true],
      ['123456789012345678901234567890', true],
      ['{"n": [1, 123456789.123456789]}', true],
      ['{"a": 1, "a": 2}', true],
      ['{"a\\"": 1, "a\\"": 2}', true],
      ['['.repeat(101) + ']'.repeat(101), true],
      ['['.repeat(100) + ']'.repeat(100), false],
      // keys a JavaScript object lists otherwise: array indexes after another key, or out of order
      ['{"b": 1, "10": 2}', true],
      ['[{"k": {"2": "x", "1": "y"}}]', true],
      ['{"0": 1, "7": 2, "b": 3, "01": 4, "4294967295": 5}', false],
    ];
    for (const [text, server] of cases) expect([text, sql.isServerJsonText(text)]).toEqual([text, server]);
    expect(sql.postgresJsonText(null)).toBeNull();
    expect(sql.postgresJsonText('5')).toBe('"5"');
    expect(sql.postgresJsonText('1e400')).toBe('1e400');
    expect(sql.postgresJsonText(5)).toBe('5');
    expect(sql.postgresJsonText(2n ** 70n)).toBe('1180591620717411303424');
    expect(sql.postgresJsonText({ a: [true, null] })).toBe('{"a":[true,null]}');
  });

  it('rowKeyOf', () => {
    expect(rowKeyOf({ id: 7, code: 'x' }, ['id', 'code'])).toBe('7|"x"');
    expect(rowKeyOf({ id: 7 }, [])).toBe('');
  });
});

describe('copy formats', () => {
  const columns = [
    { name: 'id', dataType: 'integer' },
    { name: 'name', dataType: 'text' },
    { name: 'meta', dataType: 'jsonb' },
  ];
  const rows = [
    { id: 1, name: 'a|b', meta: { k: 1 } },
    { id: 2, name: null, meta: null },
  ];

  it('plain text, json and csv', () => {
    expect(formatRowsAs(rows, columns, 'plain-text')).toBe('1\ta|b\t{"k":1}\n2\tNULL\tNULL');
    expect(formatRowsAs(rows, columns, 'whatever')).toBe(formatRowsAs(rows, columns, 'plain-text'));
    expect(formatRowsAs(rows, columns, 'json')).toBe(JSON.stringify(rows, null, 2));
    expect(formatRowsAs([{ id: 1, name: 'x, "y"\nz', meta: null }], columns, 'csv-header')).toBe('id,name,meta\n1,"x, ""y""\nz",');
  });

  it('markdown escapes "|" and right-aligns numeric columns', () => {
    expect(formatRowsAs(rows, columns, 'markdown')).toBe(
      ['| id | name | meta |', '| ---: | --- | --- |', '| 1 | a\\|b | {"k":1} |', '| 2 | *NULL* | *NULL* |'].join('\n'),
    );
  });

  it.each([
    ['a lone carriage return', 'x\ry', 'x y'],
    ['a backslash before a pipe', 'grep a\\|b', 'grep a\\\\\\|b'],
    ['backslashes elsewhere', 'C:\\dir', 'C:\\dir'],
  ])('a markdown cell holding %s stays one cell', (_name, value, cell) => {
    expect(formatRowsAs([{ v: value, n: 1 }], [{ name: 'v' }, { name: 'n' }], 'markdown').split('\n')[2]).toBe(`| ${cell} | 1 |`);
  });

  it('html in its exact shape', () => {
    expect(formatRowsAs([{ id: 1, name: `<&"'>`, meta: null }], columns, 'html')).toBe(
      [
        '<table>',
        '  <thead>',
        '    <tr>',
        '      <th>id</th>',
        '      <th>name</th>',
        '      <th>meta</th>',
        '    </tr>',
        '  </thead>',
        '  <tbody>',
        '    <tr>',
        '      <td>1</td>',
        '      <td>&lt;&amp;&quot;&#039;&gt;</td>',
        '      <td><em>NULL</em></td>',
        '    </tr>',
        '  </tbody>',
        '</table>',
      ].join('\n'),
    );
  });

  it('insert statements', () => {
    expect(formatRowsAs(rows, columns, 'insert', { tableName: 'users', schema: 'public' })).toBe(
      [
        `INSERT INTO "public"."users" ("id", "name", "meta") VALUES (1, 'a|b', '{"k":1}');`,
        `INSERT INTO "public"."users" ("id", "name", "meta") VALUES (2, NULL, NULL);`,
      ].join('\n'),
    );
    expect(formatRowsAs([{ x: 1 }], [{ name: 'x' }], 'insert')).toBe('INSERT INTO "table_name" ("x") VALUES (1);');
  });

  it('a CSV field holding a lone carriage return is quoted, so it stays one field', () => {
    const cols = [{ name: 'a' }, { name: 'b' }];
    expect(formatRowsAs([{ a: 'x\ry', b: 1 }], cols, 'csv')).toBe('"x\ry",1');
    expect(formatRowsAs([{ a: 'x\r\ny', b: 'z' }], cols, 'csv')).toBe('"x\r\ny",z');
  });

  it('an INSERT writes a SQLite BLOB back as its bytes, not as the text the grid shows', () => {
    const cols = [
      { name: 'id', dataType: 'INTEGER' },
      { name: 'data', dataType: 'BLOB' },
    ];
    expect(formatRowsAs([{ id: 1, data: '\\x00ff10' }], cols, 'insert', { tableName: 'files' })).toBe(
      `INSERT INTO "files" ("id", "data") VALUES (1, X'00ff10');`,
    );
    // A text stored in a BLOB column, and a bytea shown the same way, stay quoted texts.
    expect(formatRowsAs([{ id: 2, data: 'plain' }], cols, 'insert', { tableName: 'files' })).toBe(
      `INSERT INTO "files" ("id", "data") VALUES (2, 'plain');`,
    );
    expect(formatRowsAs([{ b: '\\x00ff' }], [{ name: 'b', dataType: 'bytea' }], 'insert', { tableName: 't' })).toBe(
      `INSERT INTO "t" ("b") VALUES ('\\x00ff');`,
    );
  });

  it('an INSERT writes a json or jsonb value as JSON text, scalars included', () => {
    const cols = [
      { name: 'n', dataType: 'jsonb' },
      { name: 'b', dataType: 'JSONB' },
      { name: 's', dataType: 'json' },
      { name: 'o', dataType: 'jsonb' },
      { name: 'big', dataType: 'jsonb' },
      { name: 'none', dataType: 'jsonb' },
    ];
    // A document with an integer beyond 64 bits arrives as the server's own text.
    const row = { n: 9007199254740993n, b: true, s: "it's", o: { k: [1, null] }, big: '{"id": 123456789012345678901234567890}', none: null };
    expect(formatRowsAs([row], cols, 'insert', { tableName: 't', dialect: 'postgresql' })).toBe(
      `INSERT INTO "t" ("n", "b", "s", "o", "big", "none") VALUES ('9007199254740993', 'true', '"it''s"', '{"k":[1,null]}', '{"id": 123456789012345678901234567890}', NULL);`,
    );
  });

  it('an INSERT writes a SQLite cell of a column declared JSON as the value it stores', () => {
    const cols = [{ name: 'word', dataType: 'JSON' }, { name: 'quoted', dataType: 'JSON' }, { name: 'n', dataType: 'json' }];
    expect(formatRowsAs([{ word: 'x', quoted: '"x"', n: 5 }], cols, 'insert', { tableName: 't' })).toBe(`INSERT INTO "t" ("word", "quoted", "n") VALUES ('x', '"x"', 5);`);
  });

  it("a PostgreSQL INSERT writes a text holding a backslash as E'' for either string setting", () => {
    const cols = [{ name: 'c', dataType: 'text' }, { name: 'j', dataType: 'jsonb' }];
    const row = { c: 'C:\\new', j: { p: 'a\\b' } };
    expect(formatRowsAs([row], cols, 'insert', { tableName: 't', dialect: 'postgresql' })).toBe(
      `INSERT INTO "t" ("c", "j") VALUES (E'C:\\\\new', E'{"p":"a\\\\\\\\b"}');`,
    );
    expect(formatRowsAs([row], cols, 'insert', { tableName: 't' })).toBe(`INSERT INTO "t" ("c", "j") VALUES ('C:\\new', '{"p":"a\\\\b"}');`);
  });

  it('copies go through the clipboard plugin and fail when it fails', async () => {
    await copyCellValue(null);
    expect(writeText).toHaveBeenLastCalledWith('NULL');
    await copyColumnValues(rows, 'id');
    expect(writeText).toHaveBeenLastCalledWith('1\n2');
    await copyRowsAs(rows, columns, 'markdown');
    writeText.mockRejectedValueOnce('clipboard unavailable');
    await expect(copyCellValue('x')).rejects.toBe('clipboard unavailable');
  });
});

import { describe, expect, it } from 'vitest';
import { parseJsonLossless } from '../../lib/losslessJson';
import { columnLiteral, formatValueForEdit, layoutJsonText, parseEditedValue, parseJsonText } from '../../sql';
import { buildChangeStatements, keyShownToTheSecond, makeChangeSummary, sameCellValue, summarizeChanges, type PendingChange } from './changeStatements';
import { formatNumber, groupDecimalText } from './cellFormat';
import { autoFitWidth, estimateColumnWidth, layoutColumns, resizedWidth } from './gridWidths';
import { logCounts, operationLabel, operationTypeOf, type QueryLogEntry } from './queryLog';
import { csvFileName, exportNotice, resultToCsv, resultToText } from './resultExport';

const items = [
  { name: 'id', dataType: 'bigint', defaultValue: null },
  { name: 'code', dataType: 'text', defaultValue: null },
  { name: 'amount', dataType: 'numeric(30,10)', defaultValue: null },
  { name: 'meta', dataType: 'jsonb', defaultValue: null },
  { name: 'odd"name', dataType: 'text', defaultValue: null },
];

describe('change statements', () => {
  const original = parseJsonLossless('{"id":9007199254740993,"code":"a","amount":"1.5000000000","meta":{"k":1},"odd\\"name":"x"}') as Record<string, unknown>;
  const update = (changes: Record<string, unknown>): PendingChange => ({
    type: 'update',
    rowIndex: 0,
    originalRow: original,
    newRow: { ...original, ...changes },
    changedColumns: new Set(Object.keys(changes)),
  });

  it.each([
    [
      'an exact numeric and a quoted text, keyed by a 64-bit id',
      update({ amount: parseEditedValue('12345678901234567.89', 'numeric', true), code: "O'Brien" }),
      `UPDATE "public"."items" SET "amount" = 12345678901234567.89, "code" = 'O''Brien' WHERE "id" = 9007199254740993`,
    ],
    ['a non-decimal text in a numeric column stays quoted for the server', update({ amount: parseEditedValue('1e5', 'numeric', true) }), `UPDATE "public"."items" SET "amount" = '1e5' WHERE "id" = 9007199254740993`],
    ['a column with a double quote in its name', update({ 'odd"name': 'y' }), `UPDATE "public"."items" SET "odd""name" = 'y' WHERE "id" = 9007199254740993`],
    ['JSON as a quoted compact literal', update({ meta: { a: "it's" } }), `UPDATE "public"."items" SET "meta" = '{"a":"it''s"}' WHERE "id" = 9007199254740993`],
    ['a delete keeps the original key', { type: 'delete', rowIndex: 0, originalRow: original, newRow: original } as PendingChange, `DELETE FROM "public"."items" WHERE "id" = 9007199254740993`],
  ])('%s', (_name, change, expected) => {
    const statements = buildChangeStatements({ tableName: 'items', schema: 'public', pendingChanges: new Map([[0, change]]), newRows: [], columns: items, primaryKey: ['id'] });
    expect(statements).toEqual([expected]);
  });

  it('a PostgreSQL json or jsonb value is written as JSON text; a string there is that text already', () => {
    const cols = [
      { name: 'id', dataType: 'integer', defaultValue: null },
      { name: 'j', dataType: 'jsonb', defaultValue: null },
      { name: 'k', dataType: 'json', defaultValue: null },
    ];
    const typed = (text: string) => parseEditedValue(text, 'json', true);
    const rows = [
      { id: 1, j: typed('5'), k: typed('true') },
      { id: 2, j: typed('"5"'), k: typed('{"a": 1}') },
      { id: 3, j: 9007199254740993n, k: '123456789.123456789' },
    ];
    const build = (dialect: 'postgresql' | 'standard') => buildChangeStatements({ tableName: 'd', pendingChanges: new Map(), newRows: rows, columns: cols, primaryKey: ['id'], dialect });
    expect(build('postgresql')).toEqual([
      `INSERT INTO "d" ("id", "j", "k") VALUES (1, '5', 'true')`,
      `INSERT INTO "d" ("id", "j", "k") VALUES (2, '"5"', '{"a":1}')`,
      `INSERT INTO "d" ("id", "j", "k") VALUES (3, '9007199254740993', '123456789.123456789')`,
    ]);
    // SQLite stores a column declared JSON as any other value.
    expect(build('standard')[0]).toBe(`INSERT INTO "d" ("id", "j", "k") VALUES (1, 5, TRUE)`);
  });

  it('orders DELETE, UPDATE, INSERT; joins key conditions with AND; leaves a null serial out', () => {
    const cols = [
      { name: 'a', dataType: 'integer', defaultValue: "nextval('s')" },
      { name: 'b', dataType: 'text', defaultValue: null },
    ];
    const row = { a: 7, b: "x'y" };
    const pendingChanges = new Map<number, PendingChange>([
      [0, { type: 'update', rowIndex: 0, originalRow: row, newRow: { ...row, b: 'z' }, changedColumns: new Set(['b']) }],
      [1, { type: 'delete', rowIndex: 1, originalRow: { a: 8, b: null }, newRow: { a: 8, b: null } }],
    ]);
    const statements = buildChangeStatements({ tableName: 'pairs', pendingChanges, newRows: [{ a: null, b: 'n' }, { a: 42, b: 'k' }], columns: cols, primaryKey: ['a', 'b'] });
    expect(statements).toEqual([
      // A key holding NULL may be shared by several SQLite rows: it changes a row only when it names one.
      `DELETE FROM "pairs" WHERE "a" = 8 AND "b" IS NULL AND (SELECT count(*) FROM "pairs" WHERE "a" = 8 AND "b" IS NULL) = 1`,
      `UPDATE "pairs" SET "b" = 'z' WHERE "a" = 7 AND "b" = 'x''y'`,
      `INSERT INTO "pairs" ("b") VALUES ('n')`,
      `INSERT INTO "pairs" ("a", "b") VALUES (42, 'k')`,
    ]);
    expect(statements.some((s) => s.endsWith(';'))).toBe(false);
  });

  describe('a key holding a time or timestamp, which PostgreSQL rows show to the second', () => {
    const once = (condition: string, table = '"public"."k"') => `${condition} AND (SELECT count(*) FROM ${table} WHERE ${condition}) = 1`;
    it.each<[string, string, Record<string, unknown>, string[], string]>([
      [
        'timestamptz: the whole second, changed only when one row holds it',
        'timestamp with time zone',
        { at: '2024-01-01 10:00:00+00:00' },
        ['at'],
        once(`"at" >= '2024-01-01 10:00:00+00:00' AND "at" < '2024-01-01 10:00:00+00:00'::timestamptz + interval '1 second'`),
      ],
      ['timestamp, as a query result names it', 'TIMESTAMP', { at: '1999-12-31 23:59:59' }, ['at'], once(`"at" >= '1999-12-31 23:59:59' AND "at" < '1999-12-31 23:59:59'::timestamp + interval '1 second'`)],
      ['time: the next second is written out', 'time without time zone', { at: '10:00:09' }, ['at'], once(`"at" >= '10:00:09' AND "at" < '10:00:10'`)],
      ['time: the last second of the day runs to 24:00:00, not round to midnight', 'time', { at: '23:59:59' }, ['at'], once(`"at" >= '23:59:59' AND "at" < '24:00:00'`)],
      ['time: 24:00:00 has no fraction beyond it', 'time', { at: '24:00:00' }, ['at'], `"at" = '24:00:00'`],
      ['timestamp: infinity is compared exactly', 'timestamp without time zone', { at: 'infinity' }, ['at'], `"at" = 'infinity'`],
      [
        'a composite key of an int and a timestamp',
        'timestamp',
        { id: 7, at: "2024-02-29 00:00:00" },
        ['id', 'at'],
        once(`"id" = 7 AND "at" >= '2024-02-29 00:00:00' AND "at" < '2024-02-29 00:00:00'::timestamp + interval '1 second'`),
      ],
      ['a time that is not part of the key keeps the key exact', 'timestamptz', { id: 7, at: '2024-01-01 10:00:00+00:00' }, ['id'], `"id" = 7`],
    ])('%s', (_name, dataType, row, primaryKey, condition) => {
      const columns = [
        { name: 'id', dataType: 'integer' },
        { name: 'at', dataType },
        { name: 'note', dataType: 'text' },
      ];
      const pendingChanges = new Map<number, PendingChange>([
        [0, { type: 'delete', rowIndex: 0, originalRow: row, newRow: row }],
        [1, { type: 'update', rowIndex: 1, originalRow: row, newRow: { ...row, note: 'n' }, changedColumns: new Set(['note']) }],
      ]);
      const build = (dialect: 'postgresql' | 'standard') => buildChangeStatements({ tableName: 'k', schema: 'public', pendingChanges, newRows: [], columns, primaryKey, dialect });
      expect(build('postgresql')).toEqual([`DELETE FROM "public"."k" WHERE ${condition}`, `UPDATE "public"."k" SET "note" = 'n' WHERE ${condition}`]);
      // SQLite keeps the text it was given: its key is compared as shown.
      expect(build('standard')[0]).not.toMatch(/count|>=/);
      expect(keyShownToTheSecond(columns, primaryKey, 'postgresql')).toBe(primaryKey.includes('at'));
      expect(keyShownToTheSecond(columns, primaryKey, 'standard')).toBe(false);
    });

    it('a key holding NULL, which a SQLite table may hold in several rows, changes a row only when it names one', () => {
      const columns = [
        { name: 'code', dataType: 'TEXT' },
        { name: 'at', dataType: 'timestamp' },
        { name: 'note', dataType: 'TEXT' },
      ];
      const row = { code: null, at: null, note: 'a' };
      const pendingChanges = new Map<number, PendingChange>([
        [0, { type: 'delete', rowIndex: 0, originalRow: row, newRow: row }],
        [1, { type: 'update', rowIndex: 1, originalRow: { ...row, code: 'x' }, newRow: { ...row, code: 'x', note: 'n' }, changedColumns: new Set(['note']) }],
      ]);
      expect(buildChangeStatements({ tableName: 'k', schema: 'main', pendingChanges, newRows: [], columns, primaryKey: ['code', 'at'] })).toEqual([
        `DELETE FROM "main"."k" WHERE ${once(`"code" IS NULL AND "at" IS NULL`, '"main"."k"')}`,
        `UPDATE "main"."k" SET "note" = 'n' WHERE ${once(`"code" = 'x' AND "at" IS NULL`, '"main"."k"')}`,
      ]);
    });

    it('a key without a time gets the exact condition alone', () => {
      const row = { id: 7, code: '10:00:00' };
      const columns = [
        { name: 'id', dataType: 'integer' },
        { name: 'code', dataType: 'text' },
        { name: 'at', dataType: 'timestamptz' },
      ];
      const pendingChanges = new Map<number, PendingChange>([[0, { type: 'update', rowIndex: 0, originalRow: row, newRow: { ...row, at: '2024-01-01 10:00:00+00:00' }, changedColumns: new Set(['at']) }]]);
      expect(buildChangeStatements({ tableName: 'k', pendingChanges, newRows: [], columns, primaryKey: ['id', 'code'], dialect: 'postgresql' })).toEqual([
        `UPDATE "k" SET "at" = '2024-01-01 10:00:00+00:00' WHERE "id" = 7 AND "code" = '10:00:00'`,
      ]);
    });
  });

  it.each<[string, Record<string, unknown>, string]>([
    ['nothing set: every column is the server\'s', {}, `INSERT INTO "t" DEFAULT VALUES`],
    ['only the name set', { name: 'Viewer Person' }, `INSERT INTO "t" ("name") VALUES ('Viewer Person')`],
    ['a default set to NULL on purpose is sent', { name: 'x', note: null }, `INSERT INTO "t" ("name", "note") VALUES ('x', NULL)`],
    ['a column without default set to NULL is sent', { email: null }, `INSERT INTO "t" ("email") VALUES (NULL)`],
    ['an identity given by hand is sent', { seq: 5 }, `INSERT INTO "t" ("seq") VALUES (5)`],
    ['a generated column is never sent', { name: 'x', name_len: 1 }, `INSERT INTO "t" ("name") VALUES ('x')`],
    ['an empty serial is left to its sequence', { serial: null, name: 'x' }, `INSERT INTO "t" ("name") VALUES ('x')`],
  ])('a new row with %s', (_name, row, expected) => {
    const columns = [
      { name: 'id', dataType: 'uuid', defaultValue: 'gen_random_uuid()' },
      { name: 'serial', dataType: 'integer', defaultValue: "nextval('t_serial_seq'::regclass)" },
      { name: 'name', dataType: 'text', defaultValue: null },
      { name: 'email', dataType: 'text', defaultValue: null },
      { name: 'note', dataType: 'text', defaultValue: "'none'::text" },
      { name: 'created_at', dataType: 'timestamp with time zone', defaultValue: 'now()' },
      { name: 'seq', dataType: 'integer', defaultValue: null, isIdentity: true },
      { name: 'name_len', dataType: 'integer', defaultValue: null, isGenerated: true },
    ];
    expect(buildChangeStatements({ tableName: 't', pendingChanges: new Map(), newRows: [row], columns, primaryKey: ['id'] })).toEqual([expected]);
  });

  it.each([
    // column type, typed text, dialect, the value written
    ['timestamptz', '2024-01-01 11:00:00', 'postgresql', `'2024-01-01 11:00:00+00:00'`],
    ['timestamp with time zone', '2024-01-01T11:00:00.25', 'postgresql', `'2024-01-01T11:00:00.25+00:00'`],
    ['timestamp(3) with time zone', ' 2024-01-01 11:00 ', 'postgresql', `'2024-01-01 11:00+00:00'`],
    ['timestamptz', '2024-01-01 11:00:00+02:00', 'postgresql', `'2024-01-01 11:00:00+02:00'`],
    ['timestamptz', 'now', 'postgresql', `'now'`],
    ['timestamptz', '2024-01-01', 'postgresql', `'2024-01-01'`],
    ['timestamp', '2024-01-01 11:00:00', 'postgresql', `'2024-01-01 11:00:00'`],
    // SQLite keeps a date as the text written: the "+00:00" the editor left out of an edited
    // one goes back after it, while a new row is written as typed.
    ['timestamptz', '2024-01-01 11:00:00', 'standard', `'2024-01-01 11:00:00'`, `'2024-01-01 11:00:00+00:00'`],
    ['DATETIME', '2024-01-01T11:00', 'standard', `'2024-01-01T11:00'`, `'2024-01-01T11:00+00:00'`],
    ['DATETIME', '2024-01-01 11:00:00-05:00', 'standard', `'2024-01-01 11:00:00-05:00'`],
    ['DATETIME', '2024-01-02', 'standard', `'2024-01-02'`],
  ] as const)('a %s edited to %j (%s) is written as %s', (dataType, typed, dialect, literal, updated: string = literal) => {
    const columns = [{ name: 'id', dataType: 'integer' }, { name: 'at', dataType }];
    const change: PendingChange = { type: 'update', rowIndex: 0, originalRow: { id: 1, at: '2024-01-01 10:00:00+00:00' }, newRow: { id: 1, at: typed }, changedColumns: new Set(['at']) };
    const [update, insert] = buildChangeStatements({ tableName: 't', pendingChanges: new Map([[0, change]]), newRows: [{ id: 2, at: typed }], columns, primaryKey: ['id'], dialect });
    expect(update).toBe(`UPDATE "t" SET "at" = ${updated} WHERE "id" = 1`);
    expect(insert).toBe(`INSERT INTO "t" ("id", "at") VALUES (2, ${literal})`);
  });

  it('a SQLite date text without "+00:00" is written back without one', () => {
    const columns = [{ name: 'id', dataType: 'integer' }, { name: 'at', dataType: 'DATETIME' }];
    const change: PendingChange = { type: 'update', rowIndex: 0, originalRow: { id: 1, at: '2024-01-01 10:00:00' }, newRow: { id: 1, at: '2024-01-01 11:00:00' }, changedColumns: new Set(['at']) };
    expect(buildChangeStatements({ tableName: 't', pendingChanges: new Map([[0, change]]), newRows: [], columns, primaryKey: ['id'] })).toEqual([`UPDATE "t" SET "at" = '2024-01-01 11:00:00' WHERE "id" = 1`]);
  });

  it.each([
    // original, edited, class, same?
    [9007199254740993n, '9007199254740993', 'numeric', true],
    [9007199254740993n, '9007199254740992', 'numeric', false],
    ['1.50', '1.50', 'numeric', true],
    ['1.50', '1.5', 'numeric', false],
    [42, '42', 'numeric', true],
    [{ a: 1 }, { a: 1 }, 'json', true],
    ['a', 'a', 'text', true],
    [null, null, 'text', true],
    [null, '', 'text', false],
    [1, '1', 'text', false],
  ])('change rule: %s vs %s (%s) is the same: %s', (original, edited, typeClass, same) => {
    expect(sameCellValue(original, edited, typeClass as string)).toBe(same);
  });
});

describe('summaries', () => {
  const summary = (inserts: number, updates: number, deletes: number) => ({ inserts, updates, deletes, total: inserts + updates + deletes, tableName: 'items', schema: 'public' });
  it.each([
    [summary(0, 0, 0), false, 'none', 'No Changes', 'There are no pending changes to save.', undefined],
    [summary(1, 1, 1), true, 'warning', 'Confirm Deletions', 'You are about to permanently delete 1 row from "public.items".', 'This will delete 1 row. This action cannot be undone.'],
    [summary(0, 0, 2), true, 'warning', 'Confirm Deletions', 'You are about to permanently delete 2 rows from "public.items".', 'This will delete 2 rows. This action cannot be undone.'],
    [summary(10, 40, 0), true, 'warning', 'Large Batch Operation', 'You are about to execute 50 operations on "public.items": 10 new rows, 40 modified rows.', 'This is a large batch operation. Consider saving in smaller batches.'],
    [summary(0, 12, 0), true, 'info', 'Confirm Changes', 'Save 12 changes to "public.items"?', undefined],
    [summary(1, 2, 0), false, 'none', 'Save Changes', '1 new row, 2 modified rows will be saved to "public.items".', undefined],
  ])('%o', (s, confirm, level, title, message, warning) => {
    const a = summarizeChanges(s);
    expect([a.requiresConfirmation, a.confirmationLevel, a.title, a.message, a.warning]).toEqual([confirm, level, title, message, warning]);
  });

  it('counts entries and new rows', () => {
    const changes = new Map<number, PendingChange>([
      [0, { type: 'update', rowIndex: 0, originalRow: {}, newRow: {}, changedColumns: new Set(['a']) }],
      [3, { type: 'delete', rowIndex: 3, originalRow: {}, newRow: {} }],
    ]);
    expect(makeChangeSummary(changes, [{}], { tableName: 't' })).toEqual({ inserts: 1, updates: 1, deletes: 1, total: 3, tableName: 't', schema: undefined });
  });
});

describe('values that look like JSON or numbers', () => {
  it.each(['1.50', '12345678901234567.89', '1e5', '"quoted"', 'true', 'null', '42'])('%s is not JSON text', (text) => {
    expect(parseJsonText(text)).toBeNull();
    expect(formatValueForEdit(text, 'text')).toBe(text);
    expect(formatValueForEdit(text, 'numeric')).toBe(text);
  });

  it('objects and arrays are, with 64-bit digits kept', () => {
    expect(parseJsonText('[1,2]')?.oneLine).toBe('[1,2]');
    expect(parseJsonText('{"k": 12345678901234567891}')?.oneLine).toBe('{"k":12345678901234567891}');
  });

  it.each([
    ['12345678901234567.89', '12345678901234567.89', '12345678901234567.89'],
    ['9007199254740993', '9007199254740993', '9007199254740993'],
    [' -0.5 ', '-0.5', '-0.5'],
    ['1e5', '1e5', "'1e5'"],
    ['abc', 'abc', "'abc'"],
    // A bare -0 is the integer 0 negated, which a float column then stores as 0.
    ['-0', '-0', "'-0'"],
    ['-0.000', '-0.000', "'-0.000'"],
    ['-0.5', '-0.5', '-0.5'],
  ])('numeric edit %j keeps %j, written %s', (typed, kept, literal) => {
    const value = parseEditedValue(typed, 'numeric', true);
    expect(value).toBe(kept);
    expect(columnLiteral(value, 'numeric')).toBe(literal);
  });
});

describe('numbers drawn with every digit', () => {
  it.each([
    [1.5, '1.5'],
    [1234567.125, '1,234,567.125'],
    [0.1 + 0.2, '0.30000000000000004'],
    [9007199254740993n, '9,007,199,254,740,993'],
    [-1234, '-1,234'],
    [1e21, '1e+21'],
  ])('%s reads %s', (value, text) => {
    expect(formatNumber(value as number | bigint)).toBe(text);
  });
  it.each([
    ['1.50', '1.50'],
    ['12345678901234567.89', '12,345,678,901,234,567.89'],
    ['-1000', '-1,000'],
    ['abc', 'abc'],
  ])('numeric text %s reads %s', (text, shown) => {
    expect(groupDecimalText(text)).toBe(shown);
  });
});

describe('column widths', () => {
  const three = ['a', 'b', 'c'].map((name) => ({ name }));
  const estimates = { a: 100, b: 100, c: 100 };

  it('three 100 px columns share a 1,000 px grid', () => {
    const { widths, tableWidth } = layoutColumns({ columns: three, estimates, manual: {}, containerWidth: 1000, showCheckbox: true, showRowNumbers: true });
    for (const w of Object.values(widths)) expect(Math.abs(w - 304)).toBeLessThanOrEqual(8);
    expect(tableWidth).toBeGreaterThanOrEqual(1000);
  });

  it('a narrow container shrinks them, none below 80 px; manual widths stay', () => {
    const narrow = layoutColumns({ columns: three, estimates: { a: 300, b: 100, c: 100 }, manual: {}, containerWidth: 300, showCheckbox: false, showRowNumbers: false });
    expect(Object.values(narrow.widths).every((w) => w >= 80)).toBe(true);
    expect(narrow.widths.a).toBeLessThan(300);
    const manual = layoutColumns({ columns: three, estimates, manual: { a: 500 }, containerWidth: 1000, showCheckbox: false, showRowNumbers: false });
    expect(manual.widths.a).toBe(500);
    expect(manual.widths.b).toBe(Math.floor(100 * ((980 - 500) / 200)));
  });

  it.each([
    [150, 1850, 1, 800],
    [150, -500, 1, 80],
    [150, 100, 2, 200],
  ])('a handle dragged from %d by %d px at zoom %d gives %d', (start, delta, zoom, width) => {
    expect(resizedWidth(start, delta, zoom)).toBe(width);
  });

  it('estimates from name, type and the first five values, within 80..800', () => {
    expect(estimateColumnWidth({ name: 'id', dataType: 'int8' }, [])).toBe(80);
    const long = estimateColumnWidth({ name: 'v', dataType: 'text' }, [{ v: 'x'.repeat(30) }]);
    expect(long).toBe(Math.ceil(30 * 12 * 0.6 + 16));
    expect(estimateColumnWidth({ name: 'v' }, [{}, {}, {}, {}, {}, { v: 'x'.repeat(40) }])).toBe(80);
    expect(autoFitWidth({ name: 'v' }, [{ v: 'y'.repeat(5000) }], (t) => t.length * 7)).toBe(720);
    expect(autoFitWidth({ name: 'v' }, [{ v: 'y'.repeat(5000) }], (t) => t.length * 70)).toBe(800);
  });
});

describe('copy and CSV text', () => {
  const columns = [{ name: 'id' }, { name: 'meta' }, { name: 'note' }, { name: 'n' }];
  const rows = [
    { id: 9007199254740993n, meta: { a: [1, 2], b: 'x,y' }, note: 'say "hi"\nbye', n: null },
    { id: 2, meta: null, note: '', n: true },
  ];

  it('CSV quotes names and texts, writes objects as compact JSON, doubles inner quotes', () => {
    expect(resultToCsv(columns, rows)).toBe(
      ['"id","meta","note","n"', '9007199254740993,"{""a"":[1,2],""b"":""x,y""}","say ""hi""\nbye",', '2,,"",true'].join('\n'),
    );
  });

  it('a CSV parser reads back the same cells', () => {
    const parse = (text: string): string[][] => {
      const out: string[][] = [[]];
      let field = '';
      let quoted = false;
      for (let i = 0; i < text.length; i++) {
        const c = text[i];
        if (quoted) {
          if (c === '"' && text[i + 1] === '"') (field += '"'), i++;
          else if (c === '"') quoted = false;
          else field += c;
        } else if (c === '"') quoted = true;
        else if (c === ',') out[out.length - 1].push(field), (field = '');
        else if (c === '\n') out[out.length - 1].push(field), (field = ''), out.push([]);
        else field += c;
      }
      out[out.length - 1].push(field);
      return out;
    };
    const cells = parse(resultToCsv(columns, rows));
    expect(cells).toHaveLength(3);
    expect(cells[1]).toEqual(['9007199254740993', '{"a":[1,2],"b":"x,y"}', 'say "hi"\nbye', '']);
  });

  it('Copy writes a tab-separated header and rows', () => {
    expect(resultToText(columns, rows)).toBe(['id\tmeta\tnote\tn', '9007199254740993\t{"a":[1,2],"b":"x,y"}\tsay "hi"\nbye\t', '2\t\t\ttrue'].join('\n'));
    expect(csvFileName(1700000000000)).toBe('query-result-1700000000000.csv');
  });

  it('an export says how many rows the file holds, and that the row limit cut the result short', () => {
    expect(exportNotice('/home/a/out.csv', 1, null)).toEqual({ type: 'success', title: 'Exported 1 row', message: 'Saved as out.csv' });
    expect(exportNotice('C:\\x\\r.csv', 100000, 100000)).toEqual({
      type: 'warning',
      title: 'Exported 100,000 rows (limit reached)',
      message: "The result was limited to 100,000 rows; any further rows of the query are not in the file. Saved as r.csv",
    });
  });
});

describe('query log types', () => {
  it.each([
    ['EXPLAIN SELECT 1', 'read', 'EXPLAIN'],
    ['  with x as (select 1) select * from x', 'read', 'SELECT'],
    ['TRUNCATE t', 'delete', 'TRUNCATE'],
    ['DELETE FROM t', 'delete', 'DELETE'],
    ['VACUUM', 'unknown', 'SQL'],
    ['create table t()', 'ddl', 'CREATE'],
    ['BEGIN', 'admin', 'ADMIN'],
    ['insert into t values (1)', 'insert', 'INSERT'],
  ])('%s is %s labelled %s', (query, type, label) => {
    const operationType = operationTypeOf(query);
    expect(operationType).toBe(type);
    expect(operationLabel({ query, operationType })).toBe(label);
  });

  it.each([
    ['mongodb', 'db.users.find({ a: 1 })', 'read', 'find'],
    ['mongodb', 'db.getCollection("order items").insertMany([{}])', 'insert', 'insertMany'],
    ['mongodb', "  db['x.y'].updateOne({}, { $set: { a: 1 } })", 'update', 'updateOne'],
    ['mongodb', 'db.users.deleteMany({})', 'delete', 'deleteMany'],
    ['mongodb', 'db.createCollection("c")', 'ddl', 'createCollection'],
    ['mongodb', 'db.runCommand({ ping: 1 })', 'admin', 'runCommand'],
    ['mongodb', 'show collections', 'unknown', 'MQL'],
    ['redis', 'set user:1 "Ada"', 'update', 'SET'],
    ['redis', 'GET user:1', 'read', 'GET'],
    ['redis', 'DEL user:1', 'delete', 'DEL'],
    ['redis', 'CLIENT LIST', 'unknown', 'CLIENT'],
    ['sql', 'SET search_path = x', 'admin', 'ADMIN'],
  ] as const)('%s: %s is %s labelled %s', (engine, query, type, label) => {
    const operationType = operationTypeOf(query, engine);
    expect(operationType).toBe(type);
    expect(operationLabel({ query, operationType, engine })).toBe(label);
  });

  it('counts mutations and errors', () => {
    const e = (query: string, success = true) => ({ id: query, timestamp: new Date(), query, success, operationType: operationTypeOf(query) }) as QueryLogEntry;
    expect(logCounts([e('UPDATE a'), e('UPDATE b'), e('UPDATE c'), e('SELECT 1', false)])).toEqual({ mutations: 3, errors: 1 });
  });
});

// An edit goes from the stored value through the editor's starting text and back: what the
// user did not touch, and what the user typed, must reach the statement as it was.
describe('an edit saves what was typed and what was left', () => {
  const cols = [
    { name: 'id', dataType: 'integer', defaultValue: null },
    { name: 'body', dataType: 'text', defaultValue: null },
    { name: 'doc', dataType: 'jsonb', defaultValue: null },
  ];
  const saved = (column: 'body' | 'doc', typed: string, nullable = true) => {
    const typeClass = column === 'doc' ? 'json' : 'text';
    const value = parseEditedValue(typed, typeClass, nullable);
    const change: PendingChange = { type: 'update', rowIndex: 0, originalRow: { id: 1 }, newRow: { id: 1, [column]: value }, changedColumns: new Set([column]) };
    return buildChangeStatements({ tableName: 't', pendingChanges: new Map([[0, change]]), newRows: [], columns: cols, primaryKey: ['id'], dialect: 'postgresql' })[0];
  };

  it.each([
    ['leading and trailing spaces', '  padded  ', `'  padded  '`],
    ['a trailing line break', 'last line\n', `'last line\n'`],
    ['a tab inside and at the end', 'a\tb\t', `'a\tb\t'`],
    ['spaces alone, which are not an empty text', '   ', `'   '`],
    ['zeros in front', '007', `'007'`],
    ['an empty text, NULL in a nullable column', '', 'NULL'],
    ['an empty text in a NOT NULL column', '', `''`],
  ])('a text column keeps %s', (name, typed, literal) => {
    expect(saved('body', typed, !name.includes('NOT NULL'))).toBe(`UPDATE "t" SET "body" = ${literal} WHERE "id" = 1`);
  });

  // The server sends a JSON document it cannot hand over exactly (a decimal of 25 digits, a key
  // written twice in a json value) as its text: the editor's indented form rounded and merged it.
  it.each([
    ['a decimal of 25 digits', '{"d": 0.1000000000000000000000001, "n": 1}', '{"d": 0.1000000000000000000000001, "n": 2}'],
    ['a key given twice', '{"a": 1, "a": 2, "n": 1}', '{"a": 1, "a": 2, "n": 2}'],
    ['a number written with its fraction', '{"v": 1.50, "n": 1}', '{"v": 1.50, "n": 2}'],
  ])('a JSON text holding %s keeps it when another part is edited', (_name, stored, edited) => {
    for (const typeClass of ['json', 'text'] as const) {
      // Opened indented like any other document, every token as stored.
      const start = formatValueForEdit(stored, typeClass);
      expect(start).toBe(layoutJsonText(stored, 2));
      const text = start.replace('"n": 1', '"n": 2');
      expect(layoutJsonText(text)).toBe(layoutJsonText(edited));
      expect(parseEditedValue(text, typeClass, true)).toBe(text);
    }
    expect(saved('doc', edited)).toBe(`UPDATE "t" SET "doc" = '${edited}' WHERE "id" = 1`);
  });
});

import { describe, expect, it } from 'vitest';
import { parseJsonLossless } from '../../lib/losslessJson';
import { analyzeMongoScript } from '../../safety/queryAnalysis';
import { cellDateToIso, formatNumber, groupDigits, jsonCacheSize, jsonText, parseJsonCached, wrapperKeyOf, isEmailText } from './bsonText';
import { canGoNext, fallbackIdJson, fitColumnWidth, fitColumnWidths, initialColumnWidth, removeIdMember, resizedWidth, restoreStringFields } from './documentModel';
import { hasField, withoutAbsentFields } from './fieldPresence';
import { addPageToCatalog, addRowToPageCatalog, collectFieldPaths, emptyCatalog, fieldPickerOptions, inferFieldTypes, pageCatalogResult, startPageCatalog } from './fieldCatalog';
import { activeFilterCount, buildMongoFilter, buildMongoSort, filterToConditions, fitConditionToType, parseFilterValue, sortToEntries, type FilterCondition } from './filterModel';
import { buildJsonSchema } from './jsonSchema';
import { collectionRef, countQuery } from './mongoText';
import { indexKeyChips } from './indexKeys';
import { configRows, moveStageUp, newStage, pipelineText, previewLabel, previewText } from './pipelineModel';
import { inlineArrayText, objectPreview } from './MongoValue';
import type { Column, QueryResult, Row } from '../../types';

const cond = (field: string, operator: string, value: string, enabled = true): FilterCondition => ({ id: field + operator, field, operator, value, enabled });

describe('collection names in generated texts', () => {
  it.each([
    ['users', 'db.users'],
    ['_x9', 'db._x9'],
    ['a.b', 'db.getCollection("a.b")'],
    ['t.deleteMany({})', 'db.getCollection("t.deleteMany({})")'],
    ['9lives', 'db.getCollection("9lives")'],
    ['q"x', 'db.getCollection("q\\"x")'],
  ])('%s → %s', (name, ref) => expect(collectionRef(name)).toBe(ref));
  it('counts through the reference', () => expect(countQuery('a.b', '{"x":1}')).toBe('db.getCollection("a.b").countDocuments({"x":1})'));
});

describe('filter values follow the field type', () => {
  it.each([
    ['02134', 'string', '02134'],
    ['123', 'string', '123'],
    ['true', 'string', 'true'],
    ['030', 'number', 30],
    ['9007199254740993', 'number', 9007199254740993n],
    ['abc', undefined, 'abc'],
    ['30', undefined, 30],
    ['null', undefined, null],
    ['507f1f77bcf86cd799439011', 'objectId', { $oid: '507f1f77bcf86cd799439011' }],
    ['2024-01-02', 'date', { $date: '2024-01-02T00:00:00Z' }],
    ['2024-01-02 3:04:05.5 +00:00:00', 'date', { $date: '2024-01-02T03:04:05.500Z' }],
    ['false', 'bool', false],
  ] as const)('%s as %s', (text, type, value) => expect(parseFilterValue(text, type)).toEqual(value));

  it('builds one, several, or no conditions', () => {
    expect(buildMongoFilter([cond('age', '$gt', '30')], 'AND')).toBe('{"age":{"$gt":30}}');
    expect(buildMongoFilter([cond('zip', '$eq', '02134')], 'AND', { zip: 'string' })).toBe('{"zip":"02134"}');
    expect(buildMongoFilter([cond('n', '$eq', '9007199254740993')], 'AND', { n: 'number' })).toBe('{"n":9007199254740993}');
    expect(buildMongoFilter([cond('a', '$eq', '1'), cond('b', '$eq', '2'), cond('c', '$eq', '3', false), cond('', '$eq', '4')], 'OR')).toBe(
      '{"$or":[{"a":1},{"b":2}]}',
    );
    expect(buildMongoFilter([cond('a', '$eq', '1', false)], 'AND')).toBe('{}');
    expect(buildMongoFilter([cond('tags', '$in', 'a, , 2, true')], 'AND')).toBe('{"tags":{"$in":["a",2,true]}}');
    expect(buildMongoFilter([cond('id', '$in', '507f1f77bcf86cd799439011, 507f1f77bcf86cd799439012')], 'AND', { id: 'objectId' })).toBe(
      '{"id":{"$in":[{"$oid":"507f1f77bcf86cd799439011"},{"$oid":"507f1f77bcf86cd799439012"}]}}',
    );
  });

  it('matches contains and starts-with literally and reads them back', () => {
    const filter = buildMongoFilter([cond('name', '$contains', 'a.b'), cond('name', '$startsWith', 'Jo(')], 'AND');
    expect(filter).toBe('{"$and":[{"name":{"$regex":"a\\\\.b","$options":"i"}},{"name":{"$regex":"^Jo\\\\(","$options":"i"}}]}');
    const rows = filterToConditions(parseJsonLossless(filter));
    expect(rows.map((r) => [r.field, r.operator, r.value])).toEqual([
      ['name', '$contains', 'a.b'],
      ['name', '$startsWith', 'Jo('],
    ]);
    const pattern = filterToConditions({ name: { $regex: '^Jo.*n$', $options: 'i' } });
    expect(pattern.map((r) => [r.operator, r.value])).toEqual([['$regex', '^Jo.*n$']]);
    expect(filterToConditions({ name: { $regex: '^Jo', $options: 'i' } })[0]).toMatchObject({ operator: '$startsWith', value: 'Jo' });
  });

  it('reads typed values back as their text', () => {
    const rows = filterToConditions({ $and: [{ _id: { $oid: '507f1f77bcf86cd799439011' } }, { d: { $gte: { $date: '2024-01-02T00:00:00Z' } } }, { x: null }, { e: { $exists: false } }] });
    expect(rows.map((r) => [r.field, r.operator, r.value])).toEqual([
      ['_id', '$eq', '507f1f77bcf86cd799439011'],
      ['d', '$gte', '2024-01-02'],
      ['x', '$eq', 'null'],
      ['e', '$notExists', ''],
    ]);
  });

  it('sorts and counts', () => {
    expect(buildMongoSort([{ id: '1', field: 'a', direction: -1, enabled: true }, { id: '2', field: 'b', direction: 1, enabled: false }])).toBe('{"a":-1}');
    expect(buildMongoSort([])).toBeNull();
    expect([activeFilterCount('{}'), activeFilterCount('{"$and":[{},{}]}'), activeFilterCount('{"a":1,"b":2,"c":3}'), activeFilterCount('nope')]).toEqual([0, 2, 3, 0]);
  });
});

const result = (columns: [string, string][], rows: Record<string, unknown>[]): QueryResult => ({
  columns: columns.map(([name, dataType]) => ({ name, dataType, isNullable: true, isPrimaryKey: false }) as Column),
  rows: rows as QueryResult['rows'],
  affectedRows: 0,
  executionTimeMs: 1,
  query: '',
});

describe('field catalog', () => {
  it('types nested values and takes top-level types from the columns', () => {
    const docs = [{ zip: '02134', when: '2024-01-02 3:04:05.5 +00:00:00', addr: { city: 'x', at: { $date: { $numberLong: '0' } } }, tags: [{ k: 1 }] }];
    expect(inferFieldTypes(docs)).toMatchObject({ zip: 'string', when: 'date', 'addr.city': 'string', 'addr.at': 'date', 'tags.k': 'number' });
    expect(collectFieldPaths(docs)).toEqual(['addr', 'addr.at', 'addr.city', 'tags', 'tags.k', 'when', 'zip']);
    const catalog = addPageToCatalog(emptyCatalog(), result([['code', 'string']], [{ code: '2024-01-02' }]));
    expect(catalog.types.code).toBe('string');
  });
  it('a field seen as null first and as a string next is a string', () => {
    let catalog = addPageToCatalog(emptyCatalog(), result([['f', 'null']], [{ f: null }]));
    catalog = addPageToCatalog(catalog, result([['f', 'string']], [{ f: 'x' }]));
    expect(catalog.types.f).toBe('string');
  });
  it('a field holding values of other kinds in later documents is mixed, whatever the first one was', () => {
    const rows = [
      { a: 'x', b: 1, c: '2024-01-02', d: 1, e: { k: 1 }, o: '{"k":1}', s: '{"a":1}' },
      { a: 5, b: { $numberLong: '9007199254740993' }, c: '2024-01-03', d: 2.5, e: null, o: { k: 2 }, s: 'plain' },
      { a: null, b: 2, c: null, d: 'three', e: [1], o: null, s: null },
    ];
    const columns: [string, string][] = [['a', 'string'], ['b', 'integer'], ['c', 'date'], ['d', 'float'], ['e', 'object'], ['o', 'object'], ['s', 'string']];
    const catalog = addPageToCatalog(emptyCatalog(), result(columns, rows));
    expect(catalog.types).toMatchObject({ a: 'mixed', b: 'number', c: 'date', d: 'mixed', e: 'mixed', o: 'object', s: 'string' });
    // Taken in a row at a time, as a page arriving in pieces is, the catalog reads the same at
    // the end, and a misfit found in a later piece still makes the field mixed.
    const page = startPageCatalog(emptyCatalog(), result(columns, rows).columns);
    addRowToPageCatalog(page, rows[0]);
    expect(pageCatalogResult(page).types).toMatchObject({ a: 'string', d: 'number' });
    for (const row of rows.slice(1)) addRowToPageCatalog(page, row);
    expect(pageCatalogResult(page)).toEqual(catalog);
  });
  it('orders picker options by match, group and depth, capped at 50', () => {
    expect(fieldPickerOptions(['b.name', 'a', 'b', 'name', 'a.b.c', 'a.b'], 'na')).toEqual(['name', 'b.name']);
    expect(fieldPickerOptions(['b.x', 'a.b.c', 'b', 'a'], '')).toEqual(['b', 'b.x', 'a', 'a.b.c']);
    expect(fieldPickerOptions(Array.from({ length: 80 }, (_, i) => `f${i}`), '')).toHaveLength(50);
  });
});

describe('condition rows hold what they show', () => {
  it.each([
    ['object field: = becomes exists', 'object', cond('meta', '$eq', ''), '$exists', '', '{"meta":{"$exists":true}}'],
    ['null field: = becomes exists', 'null', cond('meta', '$eq', 'x'), '$exists', 'x', '{"meta":{"$exists":true}}'],
    ['bool field: an empty value is true', 'bool', cond('on', '$eq', ''), '$eq', 'true', '{"on":true}'],
    ['bool field: false is kept', 'bool', cond('on', '$ne', 'false'), '$ne', 'false', '{"on":{"$ne":false}}'],
    ['bool field: a typed text becomes true', 'bool', cond('on', '$eq', 'yes'), '$eq', 'true', '{"on":true}'],
    ['bool field: an operator not offered becomes =', 'bool', cond('on', '$gt', '1'), '$eq', 'true', '{"on":true}'],
    ['bool field: exists needs no value', 'bool', cond('on', '$exists', ''), '$exists', '', '{"on":{"$exists":true}}'],
    ['string field keeps its text', 'string', cond('s', '$eq', 'true'), '$eq', 'true', '{"s":"true"}'],
  ] as const)('%s', (_label, type, c, operator, value, filter) => {
    const fitted = fitConditionToType(c, type);
    expect([fitted.operator, fitted.value]).toEqual([operator, value]);
    expect(buildMongoFilter([fitted], 'AND', { [c.field]: type })).toBe(filter);
  });

  it('reads a sort back into rows in order', () => {
    expect(sortToEntries(buildMongoSort([{ id: '1', field: 'n', direction: -1, enabled: true }, { id: '2', field: 'a.b', direction: 1, enabled: true }])).map((s) => [s.field, s.direction])).toEqual([
      ['n', -1],
      ['a.b', 1],
    ]);
    expect(sortToEntries(null)).toEqual([]);
    expect(sortToEntries('{bad')).toEqual([]);
  });

  // A JavaScript object puts keys that read as array indexes first, whatever their insertion
  // order: the sort's priority must stay the list's.
  it('keeps the order of sort fields whose names are numbers', () => {
    const entries = [
      { id: '1', field: 'name', direction: -1 as const, enabled: true },
      { id: '2', field: '2024', direction: 1 as const, enabled: true },
      { id: '3', field: '7', direction: -1 as const, enabled: true },
    ];
    const text = buildMongoSort(entries);
    expect(text).toBe('{"name":-1,"2024":1,"7":-1}');
    expect(sortToEntries(text).map((s) => [s.field, s.direction])).toEqual([
      ['name', -1],
      ['2024', 1],
      ['7', -1],
    ]);
    expect(sortToEntries('{"10": 1, "a\\"b": -1}').map((s) => [s.field, s.direction])).toEqual([
      ['10', 1],
      ['a"b', -1],
    ]);
  });
});

describe('renderer rules', () => {
  it('recognises one-key wrappers only', () => {
    expect(wrapperKeyOf({ $oid: 'x' })).toBe('$oid');
    expect(wrapperKeyOf({ $binary: 'x', $type: '00' })).toBeNull();
    expect(wrapperKeyOf({ $date: { x: 1 } })).toBeNull();
  });
  it('keeps exact digits and reads the top-level date cell as UTC', () => {
    expect(groupDigits('9007199254740993')).toBe((9007).toLocaleString().length === 5 ? '9,007,199,254,740,993' : groupDigits('9007199254740993'));
    expect(cellDateToIso('2024-01-02 3:04:05.5 +00:00:00')).toBe('2024-01-02T03:04:05.500Z');
    expect(cellDateToIso('2024-01-02')).toBeNull();
  });
  it('draws a double by its shortest exact text, a tiny one too', () => {
    const sep = (1000).toLocaleString().length === 5 ? ',' : null;
    expect(formatNumber(1.5e-25)).toBe('1.5e-25');
    expect(formatNumber(-6.62607015e-34)).toBe('-6.62607015e-34');
    expect(formatNumber(5e-324)).toBe('5e-324');
    expect(formatNumber(1e21)).toBe('1e+21');
    expect(formatNumber(0.1 + 0.2)).toBe('0.30000000000000004');
    if (sep) expect(formatNumber(1234567.125)).toBe('1,234,567.125');
    expect(formatNumber(9007199254740993n)).toBe(groupDigits('9007199254740993'));
  });
  it('inlines short plain arrays and previews keys', () => {
    expect(inlineArrayText(['a', 'b', 'c'])).toBe('["a", "b", "c"]');
    expect(inlineArrayText([1, 2, 3, 4, 5])).toBeNull();
    expect(objectPreview(['a', 'b', 'c', 'd'])).toBe('a, b, c, …');
    expect(isEmailText('me@example.org')).toBe(true);
    expect(isEmailText('me@localhost')).toBe(false);
  });
  it('caches at most 1024 parsed texts, dropping the oldest', () => {
    for (let i = 0; i < 1100; i++) parseJsonCached(`{"k":${i}}`);
    expect(jsonCacheSize()).toBe(1024);
    expect(parseJsonCached('{"n":9007199254740993}').value).toEqual({ n: 9007199254740993n });
    expect(parseJsonCached('{bad').ok).toBe(false);
  });
});

describe('document browser rules', () => {
  it.each([
    [{ rows: 50, page: 1, pageSize: 50, count: 120, estimated: false }, true],
    [{ rows: 20, page: 2, pageSize: 50, count: 120, estimated: false }, false],
    [{ rows: 50, page: 1, pageSize: 50, count: 100, estimated: false }, false],
    [{ rows: 50, page: 1, pageSize: 50, count: 100, estimated: true }, true],
    [{ rows: null, page: 0, pageSize: 50, count: null, estimated: false }, false],
  ])('next page %o → %s', (state, allowed) => expect(canGoNext(state)).toBe(allowed));

  it('names rows without stored ids', () => {
    expect(fallbackIdJson('507F1F77bcf86cd799439011')).toBe('{"$oid":"507F1F77bcf86cd799439011"}');
    expect(fallbackIdJson('abc')).toBe('"abc"');
    expect(fallbackIdJson(7)).toBe('7');
  });

  it('cuts only the _id member out of a stored text', () => {
    const text = '{\n  "_id": {\n    "$oid": "507f1f77bcf86cd799439011"\n  },\n  "2": "b",\n  "1": "a"\n}';
    expect(removeIdMember(text)).toBe('{\n  "2": "b",\n  "1": "a"\n}');
    expect(removeIdMember('{\n  "a": "_id",\n  "_id": "x"\n}')).toBe('{\n  "a": "_id"\n}');
    expect(removeIdMember('{"a": {"_id": 1}}')).toBe('{"a": {"_id": 1}}');
  });

  it('sizes, fits and resizes grid columns', () => {
    expect(initialColumnWidth('_id', 'objectId', ['507f1f77bcf86cd799439011'])).toBe(Math.ceil(24 * 7.2 + 16));
    expect(initialColumnWidth('x', undefined, [])).toBe(80);
    expect(initialColumnWidth('x', undefined, ['y'.repeat(500)])).toBe(Math.ceil(40 * 7.2 + 16));
    expect(fitColumnWidths({ a: 100, b: 100 }, { b: 300 }, 468)).toEqual({ a: 100, b: 300 });
    expect(fitColumnWidths({ a: 200, b: 200 }, {}, 268)).toEqual({ a: 100, b: 100 });
    expect(fitColumnWidths({ a: 200, b: 200 }, {}, 168)).toEqual({ a: 80, b: 80 });
    expect(resizedWidth(200, 100, 2)).toBe(250);
    expect(resizedWidth(100, -100, 1)).toBe(80);
    const perChar = (t: string) => t.length * 7;
    expect(fitColumnWidth('n', 'number', [1, null, 1234567890], perChar)).toBe(10 * 7 + 24);
    expect(fitColumnWidth('n', undefined, ['x'.repeat(500)], perChar)).toBe(Math.ceil(100 * 7 + 24));
    expect(fitColumnWidth('a_long_header_name', undefined, ['x'], perChar)).toBe(Math.ceil(18 * 6.6 + 46));
  });
});

describe('aggregation pipeline', () => {
  const stage = (type: string, config: string, enabled = true) => ({ ...newStage(type), config, enabled });
  it('writes enabled stages losslessly and refuses a stage that does not read', () => {
    const ok = pipelineText('a.b', [stage('$limit', '10'), stage('$match', '{"n": 9007199254740993}'), stage('$skip', '1', false)]);
    expect(ok).toMatchObject({ ok: true, text: 'db.getCollection("a.b").aggregate([\n  {\n    "$limit": 10\n  },\n  {\n    "$match": {\n      "n": 9007199254740993\n    }\n  }\n])' });
    const bad = pipelineText('c', [stage('$limit', '1'), stage('$match', '{x: 1}')]);
    expect(bad.ok).toBe(false);
    expect(!bad.ok && bad.error).toMatch(/^Stage 2 \(\$match\): Invalid JSON: /);
    expect(pipelineText('c', [stage('$limit', '1', false)])).toMatchObject({ text: 'db.c.aggregate([])' });
  });
  it('sends each stage as its config is written: key order and numbers as typed', () => {
    // A JavaScript object lists keys that read as array indexes first, and writes 1e400 as null.
    const stages = [stage('$sort', '{ "name": 1, "2024": -1 }'), stage('$match', '{"x": {"$lt": 1e400}, "y": -0}')];
    const whole = pipelineText('c', stages);
    expect(whole).toMatchObject({
      ok: true,
      text: 'db.c.aggregate([\n  {\n    "$sort": {\n      "name": 1,\n      "2024": -1\n    }\n  },\n  {\n    "$match": {\n      "x": {\n        "$lt": 1e400\n      },\n      "y": -0\n    }\n  }\n])',
    });
    expect(previewText('c', stages, 1)).toMatchObject({
      ok: true,
      text: 'db.c.aggregate([{"$sort":{"name":1,"2024":-1}},{"$match":{"x":{"$lt":1e400},"y":-0}},{"$limit":101}])',
    });
    expect(pipelineText('c', [stage('$project', '{ "a" : [ ] , "b" : { } , "s": "x, \\"y\\": [1]" }')])).toMatchObject({
      text: 'db.c.aggregate([\n  {\n    "$project": {\n      "a": [],\n      "b": {},\n      "s": "x, \\"y\\": [1]"\n    }\n  }\n])',
    });
  });
  it('previews up to the stage, never writing, limited to 101', () => {
    const stages = [stage('$match', '{}'), stage('$out', '"x"'), stage('$limit', '5'), stage('$sort', '{bad')];
    expect(previewText('c', stages, 2)).toMatchObject({ ok: true, text: 'db.c.aggregate([{"$match":{}},{"$limit":5},{"$limit":101}])' });
    expect(previewText('c', stages, 3).ok).toBe(false);
    expect([previewLabel(101), previewLabel(7)]).toEqual(['Preview: 100+ docs', 'Preview: 7 docs']);
  });
  it('moves, sizes, and flags a written pipeline as dangerous', () => {
    const [a, b] = [stage('$match', '{}'), stage('$limit', '1')];
    expect(moveStageUp([a, b], a.id)).toEqual([a, b]);
    expect(moveStageUp([a, b], b.id)).toEqual([b, a]);
    expect([configRows('1'), configRows('1\n2\n3\n4\n5\n6\n7')]).toEqual([2, 6]);
    const text = pipelineText('c', [stage('$out', '"x"')]);
    expect(text.ok && analyzeMongoScript(text.text).riskLevel).toBe('dangerous');
  });
});

describe('index key chips', () => {
  it('keep the key document\'s order and show each direction or kind', () => {
    expect(indexKeyChips('{"b":1,"2024":-1,"loc":"2dsphere","n":1.5}')).toEqual([
      ['b', 'ASC'],
      ['2024', 'DESC'],
      ['loc', '2dsphere'],
      ['n', '1.5'],
    ]);
    expect(indexKeyChips('{"_fts":"text","_ftsx":1}')).toEqual([['_fts', 'text'], ['_ftsx', 'ASC']]);
    expect([indexKeyChips(''), indexKeyChips('{"a":'), indexKeyChips('[1]'), indexKeyChips('{}')]).toEqual([[], [], [], []]);
  });
});

describe('JSON schema export', () => {
  const t = (typeName: string, percentage: number) => ({ typeName, count: percentage, percentage });
  it('requires fields present in 90 % or more and names nested properties by their own name', () => {
    const schema = buildJsonSchema([
      { path: 'a', types: [t('string', 100)], coverage: 95, children: [] },
      { path: 'b', types: [t('string', 60), t('null', 40)], coverage: 89, children: [] },
      { path: 'c', types: [t('object', 50), t('string', 50)], coverage: 100, children: [{ path: 'c.d', types: [t('integer', 100)], coverage: 100, children: [] }] },
      { path: 'e', types: [t('string', 50), t('object', 50)], coverage: 100, children: [{ path: 'e.f', types: [t('date', 100)], coverage: 100, children: [] }] },
    ]);
    expect(schema).toEqual({
      properties: {
        a: { bsonType: 'string' },
        b: { bsonType: ['string', 'null'] },
        c: { bsonType: ['object', 'string'] },
        e: { bsonType: 'object', properties: { f: { bsonType: 'date' } }, required: ['f'] },
      },
      required: ['a', 'c', 'e'],
    });
  });
});

describe('fields a document does not have', () => {
  it('are taken out of its row; a null the document holds stays, and a page with none absent is the same object', () => {
    const result = { columns: [{ name: '_id' }, { name: 'title' }, { name: 'color' }], rows: [{ _id: 1, title: 'a', color: 'red' }, { _id: 2, title: null, color: null }], affectedRows: 0, executionTimeMs: 0 } as unknown as QueryResult;
    const shown = withoutAbsentFields(result, [[], ['color']]);
    expect(shown.rows).toEqual([{ _id: 1, title: 'a', color: 'red' }, { _id: 2, title: null }]);
    expect(hasField(shown.rows[1], 'title')).toBe(true);
    expect(hasField(shown.rows[1], 'color')).toBe(false);
    expect(result.rows[1]).toHaveProperty('color');  // the reply itself is left as it came
    expect(withoutAbsentFields(result, [[], []])).toBe(result);
    expect(withoutAbsentFields(result, undefined)).toBe(result);
  });
});

describe('field names that objects already answer to', () => {
  // A document may name its fields as a plain object's own members are named; those names are
  // data like any other and must neither vanish nor read as what the object inherits.
  const doc = parseJsonLossless('{"_id":1,"constructor":"c","__proto__":{"k":1},"toString":"t","meta":"{\\"valueOf\\":2}"}') as Record<string, unknown>;

  it('are typed by their own values in the catalog, and a name never seen has no type', () => {
    const columns: [string, string][] = [['_id', 'integer'], ['constructor', 'string'], ['__proto__', 'object'], ['toString', 'string'], ['meta', 'object']];
    let catalog = addPageToCatalog(emptyCatalog(), result(columns, [doc]));
    catalog = addPageToCatalog(catalog, result(columns, [doc]));
    for (const [path, type] of [['constructor', 'string'], ['__proto__', 'object'], ['__proto__.k', 'number'], ['toString', 'string'], ['meta.valueOf', 'number']]) {
      expect(Object.hasOwn(catalog.types, path), path).toBe(true);
      expect(catalog.types[path], path).toBe(type);
    }
    expect(catalog.types.hasOwnProperty).toBeUndefined();
    expect(inferFieldTypes([doc]).constructor).toBe('string');
  });

  it('stay in a copied document', () => {
    expect(jsonText(restoreStringFields(doc as Row))).toBe('{"_id":1,"constructor":"c","__proto__":{"k":1},"toString":"t","meta":{"valueOf":2}}');
  });

  it('keep their grid column widths', () => {
    const initial = Object.defineProperty({ constructor: 200, a: 200 } as Record<string, number>, '__proto__', { value: 200, enumerable: true });
    expect(Object.entries(fitColumnWidths(initial, {}, 668))).toEqual([['constructor', 200], ['a', 200], ['__proto__', 200]]);
    expect(Object.entries(fitColumnWidths(initial, { a: 300 }, 568))).toEqual([['constructor', 100], ['a', 300], ['__proto__', 100]]);
  });

  it('stay in the exported schema', () => {
    const t = { typeName: 'string', count: 1, percentage: 100 };
    const schema = buildJsonSchema([
      { path: '__proto__', types: [t], coverage: 100, children: [] },
      { path: 'constructor', types: [t], coverage: 100, children: [] },
    ]);
    expect(JSON.parse(JSON.stringify(schema))).toEqual(
      parseJsonLossless('{"properties":{"__proto__":{"bsonType":"string"},"constructor":{"bsonType":"string"}},"required":["__proto__","constructor"]}'),
    );
  });
});

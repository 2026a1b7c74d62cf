// A new user and MongoDB, against the real back end and the run's FerretDB: adding the
// connection by URL, browsing databases and collections whatever they are called, filtering
// without writing JSON, editing documents without any untouched value changing type, building
// a pipeline, and managing indexes and the sampled schema.

import { test, expect, type BridgeTap } from './support/fixtures';
import { callBackend, screenshot } from './support/shell';
import type { Backend } from './support/backend';
import type { Page } from '@playwright/test';

const port = process.env.ZENTROVA_TEST_MONGO_PORT;
const congoPort = process.env.ZENTROVA_TEST_CONGO_PORT;

const db = `zt_view_${process.pid}`;
const OID = '65a1b2c3d4e5f60718293a4b';

interface Seeder {
  run(query: string): Promise<{ rows: Record<string, unknown>[] }>;
  count(collection: string, filter: string): Promise<number>;
}

async function seeder(backend: Backend, name = 'Seed', serverPort = port): Promise<Seeder> {
  const info = await callBackend<{ id: string }>(backend, 'create_connection', {
    config: { name, driver: 'mongodb', host: '127.0.0.1', port: Number(serverPort), username: '', database: db, sslMode: 'disable', useSrv: false },
  });
  await callBackend(backend, 'connect_to_database', { id: info.id });
  const run = (query: string) => callBackend<{ rows: Record<string, unknown>[] }>(backend, 'execute_query', { connectionId: info.id, query, confirmed: true, database: db });
  return {
    run,
    count: async (collection, filter) => {
      const r = await run(`db.getCollection(${JSON.stringify(collection)}).countDocuments(${filter})`);
      return Number(Object.values(r.rows[0])[0]);
    },
  };
}

async function connectThroughDialog(page: Page, name: string, url: string) {
  await page.getByTestId('welcome').getByRole('button', { name: 'New Connection' }).or(page.getByRole('button', { name: 'New Connection' }).first()).first().click();
  const dialog = page.getByTestId('connection-dialog');
  await dialog.getByRole('button', { name: 'MongoDB', exact: true }).click();
  await dialog.getByRole('textbox', { name: 'Connection URL' }).fill(url);
  await expect(dialog.getByTestId('url-summary')).toContainText(new URL(url.replace(/^mongodb/, 'http')).port);
  await dialog.getByRole('textbox', { name: 'Name' }).fill(name);
  await dialog.getByRole('button', { name: 'Create' }).click();
  await expect(dialog).toBeHidden();
  await page.getByTestId('sidebar').getByRole('button', { name: `${name}, not connected`, exact: true }).click();
  await expect(page.getByTestId('toast').filter({ hasText: `Connected to ${name}` })).toBeVisible();
}

async function openCollection(page: Page, name: string) {
  await page.getByTestId('mongo-tree').getByTestId('mongo-collection-node').filter({ hasText: new RegExp(`^${name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`) }).click();
}

const browser = (page: Page) => page.locator('[data-testid="mongo-document-browser"]:visible');
const sentQueries = (tap: BridgeTap) => tap.callsOf('execute_query').map((c) => String(c.args.query));

test.describe('MongoDB views', () => {
  test('names are data, filters follow types, edits keep every type, pipelines and indexes', async ({ page, boot, backend, tap }) => {
    test.skip(!port, 'needs the FerretDB that scripts/test starts (ZENTROVA_TEST_MONGO_PORT)');
    test.setTimeout(180_000);
    const seed = await seeder(backend);
    await seed.run(`db.getCollection("t").insertMany([{n: 1}, {n: 2}, {n: 3}])`);
    await seed.run(`db.getCollection("t.deleteMany({})").insertMany([{k: "first"}, {k: "second"}])`);
    await seed.run(`db.getCollection("a.b").insertMany([{x: "axb"}, {x: "a.b"}, {x: "zz"}])`);
    await seed.run(`db.getCollection("people").insertMany([{zip: "02134", name: "Ada", age: 36}, {zip: "2134", name: "Bob", age: 41}])`);
    await seed.run(
      `db.typed.insertOne({_id: ObjectId("${OID}"), s: "x", s123: "123", sobj: '{"a":1}', d: 5.0, l: NumberLong(5), big: NumberLong("9007199254740993"), i: 7, nested: {when: ISODate("2024-01-02T03:04:05.500Z"), flag: true}, when: ISODate("2024-01-02T03:04:05.500Z")})`,
    );
    await seed.run(`db.ids.insertMany([{_id: "abc", v: 1}, {_id: ISODate("2020-05-06T07:08:09Z"), v: 2}, {_id: {k: 1, j: "x"}, v: 3}])`);

    await tap.install(page);
    await page.setViewportSize({ width: 1400, height: 860 });
    await boot();
    await connectThroughDialog(page, 'Docs', `mongodb://127.0.0.1:${port}/${db}`);

    const tree = page.getByTestId('mongo-tree');
    await expect(tree).toBeVisible();
    await tree.getByTestId('mongo-db-node').filter({ hasText: db }).click();
    await expect(tree.getByTestId('mongo-collection-node')).toHaveCount(6);

    await test.step('a collection named like a statement is browsed and counted as itself', async () => {
      await openCollection(page, 't.deleteMany({})');
      await expect(browser(page).getByTestId('document-card')).toHaveCount(2);
      await expect(browser(page).getByTestId('doc-count')).toHaveText(/~?2 docs/);
      expect(await seed.count('t', '{}')).toBe(3);
      await expect.poll(() => sentQueries(tap)).toContain('db.getCollection("t.deleteMany({})").estimatedDocumentCount()');
      await screenshot(page, 'mongo-tree');
    });

    await test.step('a.b counts and filters; contains matches the text literally', async () => {
      await openCollection(page, 'a.b');
      const b = browser(page);
      await expect(b.getByTestId('document-card')).toHaveCount(3);
      await b.getByRole('button', { name: /Filter/ }).first().click();
      const panel = b.getByTestId('mongo-filter-panel');
      await panel.getByRole('button', { name: 'Filter' }).click();
      await panel.getByRole('textbox', { name: 'Field' }).fill('x');
      await panel.getByRole('textbox', { name: 'Field' }).press('Enter');
      await panel.getByRole('combobox', { name: 'Operator' }).selectOption('$contains');
      await panel.getByRole('textbox', { name: 'Value' }).fill('a.b');
      await panel.getByRole('textbox', { name: 'Value' }).press('Enter');
      await panel.getByRole('button', { name: 'Apply' }).click();
      await expect(b.getByTestId('document-card')).toHaveCount(1);
      await expect(b.getByTestId('doc-count')).toHaveText('1 docs');
      const page0 = tap.callsOf('mongo_execute_table_query_cursor').at(-1)!;
      expect(page0.args.whereClause).toBe('{"x":{"$regex":"a\\\\.b","$options":"i"}}');
      await expect.poll(() => sentQueries(tap)).toContain('db.getCollection("a.b").countDocuments({"x":{"$regex":"a\\\\.b","$options":"i"}})');
      await screenshot(page, 'mongo-filter');
    });

    await test.step('a string field keeps its leading zero', async () => {
      await openCollection(page, 'people');
      const b = browser(page);
      await expect(b.getByTestId('document-card')).toHaveCount(2);
      await b.getByRole('button', { name: /Filter/ }).first().click();
      const panel = b.getByTestId('mongo-filter-panel');
      await panel.getByRole('button', { name: 'Filter' }).click();
      await panel.getByRole('textbox', { name: 'Field' }).fill('zip');
      await panel.getByRole('textbox', { name: 'Field' }).press('Enter');
      await panel.getByRole('textbox', { name: 'Value' }).fill('02134');
      await panel.getByRole('textbox', { name: 'Value' }).press('Enter');
      await panel.getByRole('button', { name: 'Apply' }).click();
      await expect(b.getByTestId('document-card')).toHaveCount(1);
      expect(tap.callsOf('mongo_execute_table_query_cursor').at(-1)!.args.whereClause).toBe('{"zip":"02134"}');
      await b.getByRole('tab', { name: 'Table' }).click();
      await expect(b.getByTestId('grid-row')).toHaveCount(1);
      await screenshot(page, 'mongo-grid');
    });

    await test.step('editing one field keeps every other type', async () => {
      await openCollection(page, 'typed');
      const b = browser(page);
      await expect(b.getByTestId('document-card')).toHaveCount(1);
      await b.getByTestId('document-card').getByRole('button', { name: 'Edit' }).click();
      const editor = b.getByTestId('document-editor');
      const text = editor.getByRole('textbox', { name: 'Document JSON' });
      const stored = await text.inputValue();
      expect(stored).toContain('"$oid": "65a1b2c3d4e5f60718293a4b"');
      await text.fill(stored.replace('"s": "x"', '"s": "y"'));
      await screenshot(page, 'mongo-editor');
      await editor.getByRole('button', { name: 'Save' }).click();
      await expect(editor).toBeHidden();
      const id = `ObjectId("${OID}")`;
      const checks: [string, string][] = [
        ['s', '"string"'],
        ['s123', '"string"'],
        ['sobj', '"string"'],
        ['d', '"double"'],
        ['l', '"long"'],
        ['big', '"long"'],
        ['i', '"int"'],
        ['nested.when', '"date"'],
        ['when', '"date"'],
      ];
      for (const [field, type] of checks) expect(await seed.count('typed', `{_id: ${id}, "${field}": {$type: ${type}}}`), field).toBe(1);
      expect(await seed.count('typed', `{_id: ${id}, s: "y", s123: "123", sobj: '{"a":1}', big: NumberLong("9007199254740993")}`)).toBe(1);
    });

    await test.step('ObjectId and date conditions match as their types', async () => {
      const b = browser(page);
      await b.getByRole('button', { name: /Filter/ }).first().click();
      const panel = b.getByTestId('mongo-filter-panel');
      await panel.getByRole('button', { name: 'Filter' }).click();
      const field = panel.getByRole('textbox', { name: 'Field' });
      await field.fill('_id');
      await field.press('Enter');
      await panel.getByRole('textbox', { name: 'Value' }).fill(OID);
      await panel.getByRole('textbox', { name: 'Value' }).press('Enter');
      await panel.getByRole('button', { name: 'Apply' }).click();
      await expect(b.getByTestId('doc-count')).toHaveText('1 docs');
      expect(tap.callsOf('mongo_execute_table_query_cursor').at(-1)!.args.whereClause).toBe(`{"_id":{"$oid":"${OID}"}}`);

      await field.fill('when');
      await field.press('Enter');
      await panel.getByRole('combobox', { name: 'Operator' }).selectOption('$gte');
      await panel.getByRole('textbox', { name: 'Value' }).fill('2024-01-02');
      await panel.getByRole('textbox', { name: 'Value' }).press('Enter');
      await panel.getByRole('button', { name: 'Apply' }).click();
      await expect.poll(() => tap.callsOf('mongo_execute_table_query_cursor').at(-1)!.args.whereClause).toBe('{"when":{"$gte":{"$date":"2024-01-02T00:00:00Z"}}}');
      await expect(b.getByTestId('document-card')).toHaveCount(1);
      await panel.getByRole('textbox', { name: 'Value' }).fill('2024-01-03');
      await panel.getByRole('textbox', { name: 'Value' }).press('Enter');
      await panel.getByRole('button', { name: 'Apply' }).click();
      await expect(b.getByText('No documents match this filter')).toBeVisible();
      await panel.getByRole('button', { name: 'Clear' }).click();
      await expect(b.getByTestId('document-card')).toHaveCount(1);
    });

    await test.step('string, date and object ids are matched; a vanished document fails', async () => {
      await openCollection(page, 'ids');
      const b = browser(page);
      const cards = b.getByTestId('document-card');
      await expect(cards).toHaveCount(3);
      for (let i = 0; i < 3; i++) {
        await cards.nth(i).getByRole('button', { name: 'Edit' }).click();
        const text = b.getByTestId('document-editor').getByRole('textbox', { name: 'Document JSON' });
        const stored = await text.inputValue();
        await text.fill(stored.replace(/"v": \{\s*"\$numberInt": "(\d)"\s*\}/, '"v": 10$1'));
        await b.getByTestId('document-editor').getByRole('button', { name: 'Save' }).click();
        await expect(b.getByTestId('document-editor')).toBeHidden();
      }
      expect(await seed.count('ids', '{v: {$gte: 10}}')).toBe(3);
      // Each save closes the editor and then reloads the page: the last reload must be in
      // before the document vanishes, or it would take the vanished card off the page.
      await expect(cards.filter({ hasText: /\b10\d\b/ })).toHaveCount(3);
      const updates = tap.callsOf('mongo_update_document').slice(-3).map((c) => c.args.idJson);
      expect(updates.sort()).toEqual(['"abc"', '{"$date":{"$numberLong":"1588748889000"}}', '{"k":{"$numberInt":"1"},"j":"x"}'].sort());

      await seed.run('db.ids.deleteOne({_id: "abc"})');
      await cards.nth(0).getByRole('button', { name: 'Edit' }).click();
      await expect(page.getByTestId('toast').filter({ hasText: 'Document not found' })).toBeVisible();
      await cards.nth(0).getByRole('button', { name: 'Delete' }).click();
      await page.getByRole('alertdialog').getByRole('button', { name: 'Delete' }).click();
      await expect(page.getByTestId('toast').filter({ hasText: 'Failed to delete document' })).toBeVisible();
      await page.keyboard.press('Escape');
    });

    await test.step('indexes and schema', async () => {
      await openCollection(page, 'people');
      const b = browser(page);
      await b.getByRole('tab', { name: 'Indexes' }).click();
      const view = b.getByTestId('mongo-indexes');
      await expect(view.getByTestId('mongo-index-row')).toHaveCount(1);
      await expect(view.getByTestId('mongo-index-row').first().getByRole('button', { name: 'Drop index' })).toHaveCount(0);
      await view.getByRole('button', { name: 'Create Index' }).click();
      await view.getByRole('textbox', { name: 'Keys (JSON)' }).fill('{ "zip": 1');
      await view.getByRole('button', { name: 'Create', exact: true }).click();
      await expect(view.getByRole('alert')).toHaveText('Invalid JSON for index keys');
      expect(tap.callsOf('mongo_create_index')).toHaveLength(0);
      await view.getByRole('textbox', { name: 'Keys (JSON)' }).fill('{ "zip": 1, "age": -1 }');
      await view.getByRole('button', { name: 'Create', exact: true }).click();
      await expect(view.getByTestId('mongo-index-row')).toHaveCount(2);
      await expect(view.getByTestId('mongo-index-row').nth(1)).toContainText('zip ASC');
      await screenshot(page, 'mongo-indexes');
      await b.getByRole('tab', { name: 'Schema' }).click();
      const schema = b.getByTestId('mongo-schema');
      await expect(schema.getByTestId('schema-field-row').filter({ hasText: 'zip' })).toBeVisible();
      await screenshot(page, 'mongo-schema');
    });

    await test.step('aggregation: bad stages block, previews never write, $out asks first', async () => {
      await tree.getByTestId('mongo-collection-node').filter({ hasText: /^a\.b$/ }).click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Aggregation Builder' }).click();
      const agg = page.locator('[data-testid="aggregation-builder"]:visible');
      await agg.getByRole('button', { name: 'Add Stage' }).click();
      await agg.getByRole('menuitem', { name: /\$match/ }).click();
      await agg.getByRole('textbox', { name: 'Stage 1 config' }).fill('{x: 1}');
      const before = sentQueries(tap).length;
      await agg.getByRole('button', { name: 'Run Pipeline' }).click();
      await expect(agg.getByTestId('stage-error')).toHaveText(/^Stage 1 \(\$match\): Invalid JSON: /);
      expect(sentQueries(tap).length).toBe(before);

      await agg.getByRole('textbox', { name: 'Stage 1 config' }).fill('{"x": "a.b"}');
      await agg.getByRole('button', { name: 'Run Pipeline' }).click();
      await expect(agg.getByTestId('aggregation-summary')).toHaveText(/^1 documents · \d+ms$/);
      expect(sentQueries(tap).at(-1)).toBe('db.getCollection("a.b").aggregate([\n  {\n    "$match": {\n      "x": "a.b"\n    }\n  }\n])');

      await agg.getByRole('button', { name: 'Add Stage' }).click();
      await agg.getByRole('menuitem', { name: /\$out/ }).click();
      await agg.getByRole('button', { name: 'Preview at this stage' }).nth(1).click();
      await expect(agg.getByText('Preview: 1 docs')).toBeVisible();
      const preview = sentQueries(tap).at(-1)!;
      expect(preview).not.toContain('$out');
      expect(preview).toContain('{"$limit":101}');
      await agg.getByRole('button', { name: 'Run Pipeline' }).click();
      await expect(page.getByRole('dialog').or(page.getByRole('alertdialog')).filter({ hasText: '$out' }).first()).toBeVisible();
      await screenshot(page, 'mongo-aggregation');
      const sent = sentQueries(tap).length;
      await page.getByRole('button', { name: 'Cancel' }).last().click();
      expect(sentQueries(tap).length).toBe(sent);
      expect(await seed.count('outputCollection', '{}')).toBe(0);
    });
  });

  test('a field one document gained is absent from the others, not null, and the stage preview draws values as the cards do', async ({ page, boot, backend }) => {
    test.skip(!port, 'needs the FerretDB that scripts/test starts (ZENTROVA_TEST_MONGO_PORT)');
    test.setTimeout(90_000);
    const seed = await seeder(backend);
    await seed.run(
      `db.notes.insertMany([{_id: 1, title: "first", tags: ["t5", "all"], when: ISODate("2024-01-06T08:00:00Z")}, {_id: 2, title: "second", extra: null}, {_id: 3, title: "third"}])`,
    );
    await seed.run(`db.notes.updateOne({_id: 1}, {$set: {color: "red", size: 3}})`);
    // Read back with the driver: only the first document has the new fields, the second a real null.
    expect(await seed.count('notes', '{color: {$exists: false}}')).toBe(2);
    expect(await seed.count('notes', '{extra: {$exists: true}}')).toBe(1);

    await page.setViewportSize({ width: 1400, height: 860 });
    await boot();
    await connectThroughDialog(page, 'Notes', `mongodb://127.0.0.1:${port}/${db}`);
    const tree = page.getByTestId('mongo-tree');
    await tree.getByTestId('mongo-db-node').filter({ hasText: db }).click();
    await openCollection(page, 'notes');
    const b = browser(page);
    const cards = b.getByTestId('document-card');
    await expect(cards).toHaveCount(3);
    const fieldNames = (i: number) => cards.nth(i).locator('button.font-mono').allTextContents();
    expect(await fieldNames(0)).toEqual(expect.arrayContaining(['color:', 'size:', 'tags:', 'when:']));
    expect(await fieldNames(1)).toEqual(['title:', 'extra:']);
    await expect(cards.nth(1)).toContainText('null');
    expect(await fieldNames(2)).toEqual(['title:']);
    await expect(cards.nth(2)).not.toContainText('null');

    await b.getByRole('tab', { name: 'Table' }).click();
    const headers = (await b.getByRole('columnheader').allTextContents()).map((h) => h.split(/\s/)[0]);
    const cell = (row: number, field: string) => b.getByTestId('grid-row').nth(row).getByRole('gridcell').nth(headers.findIndex((h) => h.startsWith(field)));
    await expect(b.getByTestId('grid-row')).toHaveCount(3);
    for (const field of ['color', 'size', 'tags', 'when']) {
      await expect(cell(2, field)).toHaveAttribute('data-absent', 'true');
      await expect(cell(2, field)).toHaveText('');
    }
    await expect(cell(1, 'extra')).not.toHaveAttribute('data-absent', 'true');
    await expect(cell(1, 'extra')).toHaveText('null');
    await expect(cell(2, 'extra')).toHaveAttribute('data-absent', 'true');
    await expect(cell(0, 'color')).toHaveText('red');

    await tree.getByTestId('mongo-collection-node').filter({ hasText: /^notes$/ }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Aggregation Builder' }).click();
    const agg = page.locator('[data-testid="aggregation-builder"]:visible');
    await agg.getByRole('button', { name: 'Add Stage' }).click();
    await agg.getByRole('menuitem', { name: /\$match/ }).click();
    await agg.getByRole('textbox', { name: 'Stage 1 config' }).fill('{"_id": 1}');
    await agg.getByRole('button', { name: 'Preview at this stage' }).first().click();
    const preview = agg.getByTestId('stage-preview');
    await expect(preview).toBeVisible();
    // The array as the cards draw it, not the JSON text of a string holding it.
    await expect(preview).toContainText('tags:["t5", "all"]');
    await expect(preview).not.toContainText('\\"');
    await expect(preview).not.toContainText('+00:00:00');
    await expect(preview.getByTestId('date-value')).toHaveCount(1);
    await expect(preview.getByTestId('date-value')).toHaveAttribute('title', /2024-01-06/);
  });

  test('a page of large documents comes in pieces no bigger than a few of them, and every document shows once', async ({ page, boot, backend }) => {
    test.skip(!port, 'needs the FerretDB that scripts/test starts (ZENTROVA_TEST_MONGO_PORT)');
    test.setTimeout(90_000);
    const seed = await seeder(backend);
    // Five documents of about 200 KB: each is a piece of its own; only the last has "late".
    const docs = Array.from({ length: 5 }, (_, i) => ({ _id: i + 1, n: i + 1, text: String.fromCharCode(97 + i).repeat(200_000), ...(i === 4 ? { late: true } : {}) }));
    await seed.run(`db.heavy.insertMany(${JSON.stringify(docs)})`);

    const sizes: number[] = [];
    page.on('websocket', (ws) => ws.on('framereceived', (f) => sizes.push(String(f.payload).length)));
    await page.setViewportSize({ width: 1400, height: 1400 });
    await boot();
    await connectThroughDialog(page, 'Heavy', `mongodb://127.0.0.1:${port}/${db}`);
    await page.getByTestId('mongo-tree').getByTestId('mongo-db-node').filter({ hasText: db }).click();
    await openCollection(page, 'heavy');
    const b = browser(page);
    await expect(b.getByTestId('pager-range')).toHaveText(/^1-5 of /);
    await b.getByRole('tab', { name: 'Table' }).click();
    await expect(b.getByTestId('grid-row')).toHaveCount(5);
    const headers = (await b.getByRole('columnheader').allTextContents()).map((h) => h.split(/\s/)[0]);
    const column = (field: string) => headers.findIndex((h) => h.startsWith(field));
    for (let i = 0; i < 5; i++) await expect(b.getByTestId('grid-row').nth(i).getByRole('gridcell').nth(column('n'))).toHaveText(String(i + 1));
    await expect(b.getByTestId('grid-row').nth(0).getByRole('gridcell').nth(column('late'))).toHaveAttribute('data-absent', 'true');
    await expect(b.getByTestId('grid-row').nth(4).getByRole('gridcell').nth(column('late'))).toHaveText('✓ true');
    // About 1 MB in all, and no message held more than one document of it.
    expect(sizes.filter((n) => n > 150_000).length).toBeGreaterThanOrEqual(5);
    expect(Math.max(...sizes)).toBeLessThan(450_000);
  });

  test('a filter and a sort applied together give exactly that filter in that order; Clear drops both in one request; boolean and presence conditions', async ({ page, boot, backend, tap }) => {
    test.skip(!port, 'needs the FerretDB that scripts/test starts (ZENTROVA_TEST_MONGO_PORT)');
    const seed = await seeder(backend, 'Flags');
    await seed.run('db.flags.drop()');
    await seed.run(
      'db.flags.insertMany([{name: "a", n: 1, on: true, meta: {k: 1}}, {name: "b", n: 2, on: false, meta: null}, {name: "c", n: 3, on: true}, {name: "d", n: 4, on: false, meta: {k: 2}}, {name: "e", n: 5, on: true, meta: {k: 3}}])',
    );
    await tap.install(page);
    await page.setViewportSize({ width: 1400, height: 860 });
    await boot();
    await page.getByTestId('sidebar').getByRole('button', { name: /^Flags, / }).click();
    const tree = page.getByTestId('mongo-tree');
    await tree.getByTestId('mongo-db-node').filter({ hasText: db }).click();
    await openCollection(page, 'flags');
    const b = browser(page);
    const names = async () => (await b.getByTestId('document-card').allTextContents()).map((t) => /name:\s*"?(\w)/.exec(t)?.[1]);
    await expect(b.getByTestId('document-card')).toHaveCount(5);
    await b.getByRole('button', { name: /Filter/ }).first().click();
    const panel = b.getByTestId('mongo-filter-panel');
    await panel.getByRole('button', { name: 'Filter' }).click();
    const fields = panel.getByRole('textbox', { name: 'Field' });
    await fields.nth(0).fill('on');
    await fields.nth(0).press('Enter');
    // The value select shows "true" without being touched: that is what is sent.
    await expect(panel.getByRole('combobox', { name: 'Value' })).toHaveValue('true');
    await panel.getByRole('button', { name: 'Sort' }).click();
    await fields.nth(1).fill('n');
    await fields.nth(1).press('Enter');
    await panel.getByRole('button', { name: 'ASC' }).click();
    const before = tap.callsOf('mongo_execute_table_query_cursor').length;
    await panel.getByRole('button', { name: 'Apply' }).click();
    await expect.poll(names).toEqual(['e', 'c', 'a']);
    await expect(b.getByTestId('doc-count')).toHaveText('3 docs');
    await expect(b.getByTestId('filter-badge')).toHaveText('1');
    const sent = tap.callsOf('mongo_execute_table_query_cursor').slice(before).map((c) => [c.args.whereClause, c.args.sortJson]);
    expect(sent).toEqual([['{"on":true}', '{"n":-1}']]);

    // Closing and reopening the panel keeps its rows.
    await b.getByRole('button', { name: /Filter/ }).first().click();
    await expect(panel).toHaveCount(0);
    await b.getByRole('button', { name: /Filter/ }).first().click();
    await expect(panel.getByTestId('filter-condition')).toHaveCount(1);
    await expect(panel.getByTestId('sort-entry')).toHaveCount(1);
    await expect(panel.getByRole('button', { name: 'DESC' })).toBeVisible();

    const beforeClear = tap.callsOf('mongo_execute_table_query_cursor').length;
    await panel.getByRole('button', { name: 'Clear', exact: true }).click();
    await expect.poll(names).toEqual(['a', 'b', 'c', 'd', 'e']);
    await expect(b.getByTestId('filter-badge')).toHaveCount(0);
    await expect(panel.getByTestId('sort-entry')).toHaveCount(0);
    const cleared = tap.callsOf('mongo_execute_table_query_cursor').slice(beforeClear);
    expect(cleared).toHaveLength(1);
    expect(cleared[0]!.args).toMatchObject({ whereClause: null, sortJson: null });

    // An object field offers presence only, and "exists" is what it sends.
    await panel.getByRole('button', { name: 'Filter' }).click();
    await fields.nth(0).fill('meta');
    await fields.nth(0).press('Enter');
    await expect(panel.getByRole('combobox', { name: 'Operator' })).toHaveValue('$exists');
    await panel.getByRole('button', { name: 'Apply' }).click();
    await expect.poll(names).toEqual(['a', 'b', 'd', 'e']);
    expect(tap.callsOf('mongo_execute_table_query_cursor').at(-1)!.args.whereClause).toBe('{"meta":{"$exists":true}}');
  });

  test('fields named constructor or toString keep their types, a tiny double shows as itself, an ANY filter reopened stays ANY, and a row gone from a refreshed page opens nothing', async ({ page, boot, backend, tap }) => {
    test.skip(!port, 'needs the FerretDB that scripts/test starts (ZENTROVA_TEST_MONGO_PORT)');
    const seed = await seeder(backend, 'Odd');
    await seed.run('db.odd.drop()');
    await seed.run('db.odd.insertMany([{_id: 1, g: "a", constructor: "c1", toString: "t1", tiny: 1.5e-25}, {_id: 2, g: "b", constructor: "c2", toString: "t2", tiny: 2}, {_id: 3, g: "c", constructor: "c3", toString: "t3", tiny: 3}])');
    await tap.install(page);
    await page.setViewportSize({ width: 1400, height: 860 });
    await boot();
    await page.getByTestId('sidebar').getByRole('button', { name: /^Odd, / }).click();
    await page.getByTestId('mongo-tree').getByTestId('mongo-db-node').filter({ hasText: db }).click();
    await openCollection(page, 'odd');
    const b = browser(page);
    const cards = b.getByTestId('document-card');
    await expect(cards).toHaveCount(3);
    await expect(cards.first()).toContainText('1.5e-25');

    await test.step('the grid names the type of every field', async () => {
      await b.getByRole('tab', { name: 'Table' }).click();
      for (const name of ['constructor', 'toString', 'g']) await expect(b.getByRole('columnheader').filter({ hasText: new RegExp(`^${name}`) })).toContainText('string');
      await b.getByRole('tab', { name: 'Documents' }).click();
    });

    await test.step('an ANY filter read back after the panel was closed is still ANY', async () => {
      await b.getByRole('button', { name: /Filter/ }).first().click();
      const panel = b.getByTestId('mongo-filter-panel');
      for (const [i, v] of ['a', 'b', 'c'].entries()) {
        await panel.getByRole('button', { name: i === 0 ? 'Filter' : 'Add' }).click();
        await panel.getByRole('textbox', { name: 'Field' }).nth(i).fill('g');
        await panel.getByRole('textbox', { name: 'Field' }).nth(i).press('Enter');
        await panel.getByRole('textbox', { name: 'Value' }).nth(i).fill(v);
        await panel.getByRole('textbox', { name: 'Value' }).nth(i).press('Enter');
      }
      await panel.getByRole('button', { name: 'ANY' }).click();
      await panel.getByRole('button', { name: 'Apply' }).click();
      await expect(b.getByTestId('doc-count')).toHaveText('3 docs');
      await b.getByRole('button', { name: /Filter/ }).first().click();
      await expect(panel).toHaveCount(0);
      await b.getByRole('button', { name: /Filter/ }).first().click();
      await expect(panel.getByTestId('filter-condition')).toHaveCount(3);
      // Removing a row applies the others at once, still joined by OR.
      await panel.getByRole('button', { name: 'Remove condition' }).first().click();
      await expect(b.getByTestId('doc-count')).toHaveText('2 docs');
      await expect(cards).toHaveCount(2);
      expect(tap.callsOf('mongo_execute_table_query_cursor').at(-1)!.args.whereClause).toBe('{"$or":[{"g":"b"},{"g":"c"}]}');
      await panel.getByRole('button', { name: 'Clear', exact: true }).click();
      await expect(cards).toHaveCount(3);
    });

    await test.step('Enter on a selected row that a refresh took away opens no document', async () => {
      await b.getByRole('tab', { name: 'Table' }).click();
      await b.getByTestId('grid-row').nth(2).getByRole('gridcell').nth(1).click();
      await seed.run('db.odd.deleteMany({_id: {$gte: 2}})');
      await b.getByTitle(/^Refresh data/).click();
      await expect(b.getByTestId('grid-row')).toHaveCount(1);
      await b.getByTestId('document-grid').press('Enter');
      await page.waitForTimeout(300);
      expect(tap.callsOf('mongo_get_document')).toEqual([]);
      await expect(page.getByTestId('document-editor')).toHaveCount(0);
    });
  });

  test('after a switch of workspace the tree lists the collections of the connection it shows', async ({ page, boot, backend }) => {
    test.skip(!port || !congoPort, 'needs the FerretDB and CongoDB that scripts/test starts');
    const first = await seeder(backend, 'First');
    const second = await seeder(backend, 'Second', congoPort);
    await first.run('db.only_first.insertOne({n: 1})');
    await second.run('db.only_second.insertOne({n: 2})');
    await page.setViewportSize({ width: 1400, height: 860 });
    await boot();
    const tree = page.getByTestId('mongo-tree');
    const collections = tree.getByTestId('mongo-collection-node');
    for (const [name, collection] of [['First', 'only_first'], ['Second', 'only_second']]) {
      await page.getByTestId('sidebar').getByRole('button', { name: new RegExp(`^${name}, `) }).click();
      await tree.getByTestId('mongo-db-node').filter({ hasText: db }).click();
      await openCollection(page, collection);
      await expect(browser(page).getByTestId('document-card')).toHaveCount(1);
    }
    // (The first server's database also holds the collections of the other tests of this run.)
    await expect(collections.filter({ hasText: /^only_second$/ })).toHaveCount(1);
    // The workspace bar switches connections without reloading the tree.
    await page.getByRole('navigation', { name: 'Connection workspaces' }).getByTestId('workspace-button').first().click();
    await expect(page.getByRole('tab', { name: /only_first/ })).toHaveAttribute('aria-selected', 'true');
    await expect(collections.filter({ hasText: 'only_second' })).toHaveCount(0);
    await tree.getByTestId('mongo-db-node').filter({ hasText: db }).click();
    await expect(collections.filter({ hasText: /^only_first$/ })).toHaveCount(1);
    await expect(collections.filter({ hasText: 'only_second' })).toHaveCount(0);
  });

  test('the query log names a shell statement by its method, not "SQL"', async ({ page, boot, backend }) => {
    test.skip(!port, 'needs the FerretDB that scripts/test starts (ZENTROVA_TEST_MONGO_PORT)');
    const seed = await seeder(backend, 'Logged');
    await seed.run('db.logged.insertOne({n: 1})');
    await boot();
    await page.getByTestId('sidebar').getByRole('button', { name: /^Logged, / }).click();
    await page.getByTestId('no-tabs').getByRole('button', { name: 'New query' }).click();
    const editor = page.getByTestId('code-editor');
    await expect(editor.locator('.monaco-editor')).toBeVisible({ timeout: 30_000 });
    await editor.locator('.view-lines').click();
    await page.keyboard.insertText('db.logged.countDocuments({})');
    await page.getByTestId('run-button').click();
    await expect(page.getByTestId('row-text')).toHaveText('1 row');
    const log = page.getByTestId('query-log');
    await log.getByRole('button', { name: /^Query Log/ }).click();
    const entry = log.getByTestId('query-log-entry');
    await expect(entry).toHaveCount(1);
    await expect(entry).toContainText('countDocuments');
    await expect(entry).not.toContainText('SQL');
  });

  test('the aggregation stages only the second server runs: $group $avg, $lookup, $sample', async ({ page, boot, backend }) => {
    test.skip(!congoPort, 'needs the CongoDB that scripts/test starts (ZENTROVA_TEST_CONGO_PORT)');
    const seed = await seeder(backend, 'Congo', congoPort);
    await seed.run('db.orders.insertMany([{item: "a", price: 10}, {item: "b", price: 40}, {item: "a", price: 30}])');
    await seed.run('db.items.insertMany([{sku: "a", name: "Apple"}, {sku: "b", name: "Banana"}])');
    await page.setViewportSize({ width: 1400, height: 860 });
    await boot();
    await page.getByTestId('sidebar').getByRole('button', { name: /^Congo, / }).click();
    const tree = page.getByTestId('mongo-tree');
    await tree.getByTestId('mongo-db-node').filter({ hasText: db }).click();
    await tree.getByTestId('mongo-collection-node').filter({ hasText: /^orders$/ }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Aggregation Builder' }).click();
    const agg = page.locator('[data-testid="aggregation-builder"]:visible');
    const results = agg.getByTestId('aggregation-result');
    const runWith = async (type: string, config: string) => {
      if (await agg.getByRole('button', { name: 'Remove stage' }).count()) await agg.getByRole('button', { name: 'Remove stage' }).click();
      await agg.getByRole('button', { name: 'Add Stage' }).click();
      await agg.getByRole('menuitem', { name: new RegExp(`\\${type}`) }).click();
      await agg.getByRole('textbox', { name: 'Stage 1 config' }).fill(config);
      await agg.getByRole('button', { name: 'Run Pipeline' }).click();
    };

    await runWith('$group', '{"_id": "$item", "avg": {"$avg": "$price"}}');
    await expect(agg.getByTestId('aggregation-summary')).toHaveText(/^2 documents · /);
    await expect(results.filter({ hasText: '"a"' })).toContainText('avg:20');
    await expect(results.filter({ hasText: '"b"' })).toContainText('avg:40');

    await runWith('$lookup', '{"from": "items", "localField": "item", "foreignField": "sku", "as": "joined"}');
    await expect(agg.getByTestId('aggregation-summary')).toHaveText(/^3 documents · /);
    await expect(results.first()).toContainText('joined:');

    await runWith('$sample', '{"size": 2}');
    await expect(agg.getByTestId('aggregation-summary')).toHaveText(/^2 documents · /);
  });
});

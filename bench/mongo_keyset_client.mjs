// The client side of bench/mongo_keyset: over the bridge, the way the document browser asks
// for pages, times pages 1, 2 and 500 of db.bench sorted by {score: -1} (ties by _id).
// Page 500 is asked for with the cursor of the last document of page 499, read once first.
import { benchArgs, openBridge } from './bridge.mjs';

const args = benchArgs();
const pageSize = Number(args.page);
const bridge = await openBridge(args.url);
const { invoke } = bridge;

const info = await invoke('create_connection', {
  config: { name: 'bench', driver: 'mongodb', host: '127.0.0.1', port: Number(args.port), database: 'benchdb',
    options: 'directConnection=true' },
});
await invoke('connect_to_database', { id: info.id, password: '' });

const page = (cursorAfter) => invoke('mongo_execute_table_query_cursor', {
  connectionId: info.id, database: 'benchdb', collection: 'bench', sortJson: '{score: -1}', limit: pageSize, cursorAfter,
});
// score is i * 0.5, so the last document of page 499 is the one with i = total - 499 * size.
const count = (await invoke('mongo_get_collection_stats', { connectionId: info.id, database: 'benchdb', collection: 'bench' })).documentCount;
const lastOf499 = count - 499 * pageSize;
if (lastOf499 < pageSize) throw new Error(`${count} documents are too few for 500 pages of ${pageSize}`);
const found = await invoke('execute_query', {
  connectionId: info.id, query: `db.bench.find({i: ${lastOf499}})`, confirmed: true,
});
const row = found.rows[0];
const cursor = JSON.stringify({ score: { $numberDouble: String(row.score) }, _id: { $oid: row._id } });

const time = async (cursorAfter) => {
  const runs = [];
  for (let k = 0; k < 5; ++k) {
    const started = performance.now();
    const reply = await page(cursorAfter);
    runs.push(performance.now() - started);
    if (reply.result.rows.length !== pageSize) throw new Error(`page of ${reply.result.rows.length} rows`);
  }
  return runs.sort((a, b) => a - b)[2];
};
const first = await time(null);
// Page 2 carries a cursor as page 500 does, so the two differ in depth alone.
const second = await time((await page(null)).nextCursor);
const deep = await time(cursor);
bridge.close();
console.log(`documents: ${count}, page size ${pageSize}`);
console.log(`page 1: ${first.toFixed(1)} ms, page 2: ${second.toFixed(1)} ms, page 500: ${deep.toFixed(1)} ms (medians of 5)`);
console.log(`mongo_keyset: page500_over_page1=${(deep / first).toFixed(3)} page500_over_page2=${(deep / second).toFixed(3)}`);

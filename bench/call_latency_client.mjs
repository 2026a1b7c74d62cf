// The bridge side of bench/call_latency: times get_connections, execute_query of a one-row SELECT and
// redis_get_key_detail one call after another, and the bare Redis client's batches beside them.
import { benchArgs, openBridge } from './bridge.mjs';
import { openResp } from './resp.mjs';

const args = benchArgs();
const calls = Number(args.calls);
const warmup = 200;

async function p50(work) {
  for (let i = 0; i < warmup; i++) await work();
  const times = new Float64Array(calls);
  for (let i = 0; i < calls; i++) {
    const start = performance.now();
    await work();
    times[i] = performance.now() - start;
  }
  times.sort();
  return times[Math.floor(calls / 2)];
}

const bridge = await openBridge(args.url);
const bridgeP50 = await p50(() => bridge.invoke('get_connections', {}));

const pg = await bridge.invoke('create_connection', {
  config: { name: 'latency pg', driver: 'postgresql', host: args['pg-host'], port: Number(args['pg-port']), username: args['pg-user'], database: 'postgres', sslMode: 'disable' },
});
await bridge.invoke('connect_to_database', { id: pg.id, password: 'unused' });
const queryP50 = await p50(() => bridge.invoke('execute_query', { connectionId: pg.id, query: args.statement }));

const redis = await bridge.invoke('create_connection', {
  config: { name: 'latency redis', driver: 'redis', host: '127.0.0.1', port: Number(args['redis-port']), username: 'default', database: '0', sslMode: 'disable' },
});
await bridge.invoke('connect_to_database', { id: redis.id });
const detailP50 = await p50(() => bridge.invoke('redis_get_key_detail', { connectionId: redis.id, key: 'bench:string' }));

const raw = await openResp(Number(args['redis-port']));
const key = 'bench:string';
const detailCommands = [['TYPE', key], ['PTTL', key], ['MEMORY', 'USAGE', key], ['OBJECT', 'ENCODING', key], ['GET', key]];
const rawP50 = await p50(async () => { for (const command of detailCommands) await raw.pipeline([command]); });
const batchP50 = await p50(() => raw.pipeline(detailCommands));
raw.close();
bridge.close();

const pgbench = Number(args.pgbench);
const f = (x) => x.toFixed(3);
console.log(`bridge round trip (get_connections) p50 ${f(bridgeP50)} ms; execute_query of the one-row SELECT p50 ${f(queryP50)} ms, pgbench ${f(pgbench)} ms`);
console.log(`redis_get_key_detail p50 ${f(detailP50)} ms; bare client, the same five commands one after another ${f(rawP50)} ms, in one batch ${f(batchP50)} ms`);
console.log(`call_latency: bridge_p50_ms=${f(bridgeP50)} query_p50_ms=${f(queryP50)} pgbench_p50_ms=${f(pgbench)} query_ratio=${(queryP50 / pgbench).toFixed(2)} ` +
  `detail_p50_ms=${f(detailP50)} raw_detail_p50_ms=${f(rawP50)} raw_batch_p50_ms=${f(batchP50)} detail_ratio=${(detailP50 / rawP50).toFixed(2)}`);
process.exit(0);

// The bridge side of bench/call_latency: times get_connections and execute_query of a one-row
// SELECT, one call after another.
import { benchArgs, openBridge } from './bridge.mjs';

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

bridge.close();

const pgbench = Number(args.pgbench);
const f = (x) => x.toFixed(3);
console.log(`bridge round trip (get_connections) p50 ${f(bridgeP50)} ms; execute_query of the one-row SELECT p50 ${f(queryP50)} ms, pgbench ${f(pgbench)} ms`);
console.log(`call_latency: bridge_p50_ms=${f(bridgeP50)} query_p50_ms=${f(queryP50)} pgbench_p50_ms=${f(pgbench)} query_ratio=${(queryP50 / pgbench).toFixed(2)}`);
process.exit(0);

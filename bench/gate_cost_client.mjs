// The bridge side of bench/gate_cost: analyze_query_safety of each script file on an open
// PostgreSQL connection, best of five, with the back end's peak resident memory before and
// after the largest. Prints one JSON object per file: {file, ms, hwm_before_mb, hwm_after_mb}.
import { readFileSync } from 'node:fs';
import { benchArgs, openBridge } from './bridge.mjs';

const args = benchArgs();
const hwmMb = () => Number(readFileSync(`/proc/${args.pid}/status`, 'utf8').match(/VmHWM:\s+(\d+)/)[1]) / 1024;
const bridge = await openBridge(args.url, { maxPayload: 1 << 30 });
const pg = await bridge.invoke('create_connection', {
  config: { name: 'gate bench', driver: 'postgresql', host: args['pg-host'], port: Number(args['pg-port']), username: args['pg-user'], database: 'postgres', sslMode: 'disable' },
});
await bridge.invoke('connect_to_database', { id: pg.id, password: 'unused' });
for (const file of args.files.split(',')) {
  const query = readFileSync(file, 'utf8');
  const hwmBefore = hwmMb();
  let best = Infinity;
  for (let run = 0; run < 5; run++) {
    const start = performance.now();
    await bridge.invoke('analyze_query_safety', { query, connectionId: pg.id });
    best = Math.min(best, performance.now() - start);
  }
  console.log(JSON.stringify({ file, ms: best, hwm_before_mb: hwmBefore, hwm_after_mb: hwmMb() }));
}
bridge.close();
process.exit(0);

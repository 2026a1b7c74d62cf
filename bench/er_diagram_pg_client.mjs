// The client side of bench/er_diagram_pg: opens a PostgreSQL connection over the bridge and
// times get_er_diagram, reading the back end's resident memory from /proc around the calls.
import { readFileSync } from 'node:fs';
import { benchArgs, openBridge } from './bridge.mjs';

const args = benchArgs();

function memoryMb(pid, field) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(new RegExp(`${field}:\\s+(\\d+) kB`).exec(status)[1]) / 1024;
}

const bridge = await openBridge(args.url, { maxPayload: 2 * 1024 * 1024 * 1024 });
const { invoke } = bridge;
const info = await invoke('create_connection', {
  config: { name: 'er bench', driver: 'postgresql', host: args.host, port: Number(args.port), username: args.user,
    database: args.database, sslMode: 'disable' },
});
// Trust authentication: any password will do, and passing one keeps the keyring out of it.
await invoke('connect_to_database', { id: info.id, password: 'unused' });

const pid = Number(args.pid);
const idleMb = memoryMb(pid, 'VmRSS');
const times = [];
let diagram;
let firstPeakMb = 0;
const residentAfter = [];
for (let i = 0; i < 3; i++) {
  const start = performance.now();
  diagram = await invoke('get_er_diagram', { connectionId: info.id });
  times.push(performance.now() - start);
  if (i === 0) firstPeakMb = memoryMb(pid, 'VmHWM');
  // What the call left behind once its reply is out.
  await new Promise((resolve) => setTimeout(resolve, 300));
  residentAfter.push(memoryMb(pid, 'VmRSS'));
}
const peakMb = memoryMb(pid, 'VmHWM');
times.sort((a, b) => a - b);
console.error(`idle ${idleMb.toFixed(1)} MB, peak after one call ${firstPeakMb.toFixed(1)} MB, after three ` +
  `${peakMb.toFixed(1)} MB; resident after each call ${residentAfter.map((mb) => mb.toFixed(1)).join(', ')} MB; ` +
  `times ${times.map(Math.round).join(', ')} ms`);
console.log(`er_diagram_pg: tables=${diagram.tables.length} relationships=${diagram.relationships.length} ` +
  `median_ms=${Math.round(times[1])} first_call_peak_minus_idle_mb=${(firstPeakMb - idleMb).toFixed(1)} ` +
  `peak_minus_idle_mb=${(peakMb - idleMb).toFixed(1)}`);
process.exit(0);

// Drives a running `zentrova --serve` over its WebSocket bridge, as the page does: saves and
// opens a PostgreSQL connection, then times the catalog commands. Prints one JSON object.
//   node catalog_pg_client.mjs SERVE_URL PG_HOST PG_PORT PG_USER DATABASE
// Uses the page's `ws` package (frontend/node_modules), which takes replies of any size.
import { createRequire } from 'node:module';

const require = createRequire(new URL('../frontend/package.json', import.meta.url));
const WebSocket = require('ws');

const [serveUrl, host, port, username, database] = process.argv.slice(2);
const url = new URL(serveUrl);
const ws = new WebSocket(`ws://${url.host}/ipc?token=${url.searchParams.get('token')}`, {
  maxPayload: 1024 * 1024 * 1024,
});

let nextId = 1;
const pending = new Map();
ws.onmessage = (event) => {
  const reply = JSON.parse(event.data);
  const waiter = pending.get(reply.id);
  if (!waiter) return;
  pending.delete(reply.id);
  reply.ok ? waiter.resolve(reply.value) : waiter.reject(new Error(JSON.stringify(reply.value)));
};

function invoke(cmd, args) {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    ws.send(JSON.stringify({ id, cmd, args }));
  });
}

async function timed(cmd, args, runs) {
  const times = [];
  let value;
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    value = await invoke(cmd, args);
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  return { median_ms: Math.round(times[Math.floor(runs / 2)]), worst_ms: Math.round(times[runs - 1]), value };
}

ws.onopen = async () => {
  try {
    const info = await invoke('create_connection', {
      config: { name: 'catalog bench', driver: 'postgresql', host, port: Number(port), username, database, sslMode: 'disable' },
    });
    // Trust authentication: any password will do, and passing one keeps the keyring out of it.
    await invoke('connect_to_database', { id: info.id, password: 'unused' });
    const connectionId = info.id;
    const results = {};
    const runs = 5;
    const schemas = await timed('get_schemas', { connectionId }, runs);
    results.get_schemas = { ...schemas, value: undefined, schemas: schemas.value.length };
    const objects = await timed('get_database_objects', { connectionId }, runs);
    results.get_database_objects = { ...objects, value: undefined, objects: objects.value.length };
    const columns = await timed('get_all_table_columns', { connectionId }, runs);
    results.get_all_table_columns = { ...columns, value: undefined, tables: Object.keys(columns.value).length };
    const er = await timed('get_er_diagram', { connectionId }, runs);
    results.get_er_diagram = {
      ...er, value: undefined, tables: er.value.tables.length, relationships: er.value.relationships.length,
    };
    console.log(JSON.stringify(results));
    process.exit(0);
  } catch (error) {
    console.error(error.message);
    process.exit(1);
  }
};
ws.onerror = (event) => {
  console.error('WebSocket error', event.message ?? '');
  process.exit(1);
};

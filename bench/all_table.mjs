// Turns bench/all's results (one `run<TAB>name: key=value ...` line per summary line a bench
// printed) into one table: figure, reference, ratio, target, met. The targets live here and
// nowhere else; a target an earlier round met stays until a figure is met better.
//   node bench/all_table.mjs RESULTS.tsv
import { readFileSync } from 'node:fs';

// [run, summary line's name, what the figure is, what the reference does, value(fields), '<=' | '>=', target]
// A target of null: no round has set one yet; the figure is shown and not judged.
// `value` gives the figure and, where the bench reports one, the reference it is a ratio of.
const same = (key) => (f) => ({ figure: f[key] });
const ratioOf = (figure, reference) => (f) => ({ figure: f[figure], reference: f[reference], ratio: f[figure] / f[reference] });
// The target is the ratio's wherever the row has a ratio, except for rows wrapped in this one.
const onFigure = (value) => (f) => ({ ...value(f), judge: 'figure' });
const targets = [
  ['call_latency', 'call_latency', 'execute_query of a one-row SELECT, p50 ms', 'pgbench, same statement, one connection', ratioOf('query_p50_ms', 'pgbench_p50_ms'), '<=', 3],
  ['call_latency', 'call_latency', 'bridge round trip (get_connections), p50 ms', 'none (0.42 ms before; half of it)', same('bridge_p50_ms'), '<=', 0.21],
  ['redis_detail', 'redis_detail', 'redis_get_key_detail, 10,000 keys one after another', 'a bare client sending the same script per key', (f) => ({ figure: f.ms, ratio: f.same_work_ratio }), '<=', 2],
  ['stream_pg_1m', 'stream_pg', 'PostgreSQL stream 1M rows, total', 'psql -At of the same statement', (f) => ({ ratio: f.total_ratio }), '<=', 0.8],
  ['stream_pg_1m', 'stream_pg', 'PostgreSQL stream 1M rows, peak - idle MB', 'the back end before the stream', (f) => ({ figure: f.peak_rss_mb - f.idle_rss_mb }), '<=', 64],
  ['stream_pg_5m', 'stream_pg', 'PostgreSQL stream 5M rows, total', 'psql -At of the same statement', (f) => ({ ratio: f.total_ratio }), '<=', 0.8],
  ['stream_pg_5m', 'stream_pg', 'PostgreSQL stream 5M rows, peak - idle MB', 'the back end before the stream', (f) => ({ figure: f.peak_rss_mb - f.idle_rss_mb }), '<=', 64],
  ['stream_sqlite_1m', 'stream_sqlite', 'SQLite stream 1M rows, first reply', 'sqlite3 shell total, same statement', (f) => ({ ratio: f.first_reply_ratio }), '<=', 0.1],
  ['stream_sqlite_1m', 'stream_sqlite', 'SQLite stream 1M rows, peak - idle MB', 'the back end before the stream', same('peak_minus_idle_mb'), '<=', 64],
  ['stream_sqlite_5m', 'stream_sqlite', 'SQLite stream 5M rows, peak - idle MB', 'the back end before the stream', same('peak_minus_idle_mb'), '<=', 64],
  ['catalog_pg', 'catalog_pg', 'get_all_table_columns, 5,000 tables, ms', 'psql, same statement, one open session', ratioOf('all_columns_ms', 'psql_session_ms'), '<=', 1.5],
  ['catalog_pg', 'catalog_pg', 'ER layout, 50,000 tables, ms', 'none', same('layout_ms_50000'), '<=', 80],
  ['catalog_pg', 'catalog_pg', 'ER layout growth, 5,000 -> 50,000 tables', 'layout of 5,000 tables', ratioOf('layout_ms_50000', 'layout_ms_5000'), '<=', 15],
  ['er_diagram_pg', 'er_diagram_pg', 'get_er_diagram 50,000 tables, peak - idle MB', 'the back end before the calls', same('peak_minus_idle_mb'), '<', 250],
  ['er_view_1000', 'er_view', 'ER view 1,000 tables, drag fps', 'idle page fps', onFigure(ratioOf('drag_fps', 'idle_fps')), '>=', 45],
  ['er_view_1000', 'er_view', 'ER view 1,000 tables, first render ms', 'none', same('render_ms'), '<=', 1200],
  ['er_view_2000', 'er_view', 'ER view 2,000 tables, drag fps', 'idle page fps', onFigure(ratioOf('drag_fps', 'idle_fps')), '>=', 45],
  ['er_view_2000', 'er_view', 'ER view 2,000 tables, first render ms', 'none', same('render_ms'), '<=', 1200],
  ['grid_page', 'grid_page', 'grid first rows', 'the bridge: grade + first reply', (f) => ({ ratio: f.first_rows_ratio }), '<=', 1.5],
  ['grid_page', 'grid_page', 'grid scroll, 100,000 rows, fps', 'idle page fps', onFigure((f) => ({ figure: f.fps, reference: f.fps / f.fps_ratio, ratio: f.fps_ratio })), '>=', 57],
  ['shell_ui', 'shell_ui', 'quick open worst keystroke, 50,000 items, ms', 'fuzzysort on the same names', same('qo_worst_ms'), '<=', 16],
  ['shell_ui', 'shell_ui', 'sidebar scroll frame p95', 'idle page frames', (f) => ({ ratio: f.scroll_p95_vs_idle }), '<=', 1.2],
  ['structure_tree', 'structure_tree', 'tree of 5,000 tables shown, ms', 'bare bridge calls, same order', onFigure(ratioOf('shown_ms', 'shown_bare_ms')), '<=', 500],
  ['structure_tree', 'structure_tree', 'schema expand painted, ms', 'no call', same('expand_paint_ms'), '<=', 200],
  ['first_load', 'first_load', 'first load, connection list painted, ms', 'bare React app, same Vite', ratioOf('list_ms', 'reference_list_ms'), '<=', 1.5],
  ['table_page', 'table_page', 'table viewer page change, worst', 'psql of the same page statement', (f) => ({ ratio: f.worst_ratio }), '<=', null],
  ['redis_browse', 'redis_browse', 'Redis key walk, 200,000 keys', 'bare RESP client, same SCAN and details', (f) => ({ ratio: f.walk_ratio }), '<=', 1.5],
  ['mongo_find', 'mongo_find', 'MongoDB find 100,000, total', 'libmongoc reading the cursor, dropping BSON (upper bound)', (f) => ({ ratio: f.total_ratio }), '<=', 1.2],
  ['mongo_find', 'mongo_find', 'MongoDB find reply memory per JSON byte', 'the reply text', (f) => ({ ratio: f.reply_memory_ratio }), '<=', 2.1],
  ['mongo_browse', 'mongo_browse', 'document browser longest frame, ms', 'none', same('longest_frame_ms'), '<=', 50],
  ['mongo_keyset', 'mongo_keyset', 'keyset page 500 against page 2', 'page 2, same cursor form', (f) => ({ ratio: f.page500_over_page2 }), '<=', 1.5],
  ['ai_first_token', 'ai_first_token', 'assistant piece p50', 'curl -N reading the same stream', (f) => ({ ratio: f.ratio_p50 }), '<=', null],
  ['ai_panel_stream', 'ai_panel_stream', 'assistant panel first piece in the DOM, ms', 'none', same('dom_first_ms'), '<=', 50],
  // A frame interval is a whole number of display frames: at 60 Hz even the idle page's p95 is
  // 16.7 ms or more, so the bound is 16 ms or the idle page's own figure, whichever is higher.
  ['ai_panel_stream', 'ai_panel_stream', 'assistant panel frame p95, ms', 'idle page', (f) => ({ figure: f.frame_p95_ms, reference: f.idle_frame_p95_ms, bound: Math.max(16, f.idle_frame_p95_ms) }), '<=', 16],
  ['ai_panel_stream', 'ai_panel_stream', 'assistant panel lag max, ms', 'none', same('lag_max_ms'), '<=', 100],
  ['quick_open_model', 'quick_open_model', 'quick open model worst keystroke, ms', 'plain full scoring and sort', onFigure(ratioOf('worst_ms', 'plain_worst_ms')), '<=', 16],
  ['gate_cost', 'gate_cost', 'gate, 100 KB script', "libpg_query's own parse of the text", (f) => ({ ratio: f.ratio_100k }), '<=', 2],
  ['gate_cost', 'gate_cost', 'gate, 2 MB script', "libpg_query's own parse of the text", (f) => ({ ratio: f.ratio_2m }), '<=', 2],
  ['gate_cost', 'gate_cost', 'gate, 2 MB script, peak growth MB', 'before the grading', same('peak_growth_mb_2m'), '<=', 40],
];

const lines = readFileSync(process.argv[2], 'utf8').split('\n').filter(Boolean);
const summaries = new Map(); // run -> name -> fields
const problems = new Map(); // run -> text
for (const line of lines) {
  const [run, rest] = line.split('\t');
  const match = /^([a-z_0-9]+): (.*)$/.exec(rest);
  if (!match) { problems.set(run, rest); continue; }
  const fields = Object.fromEntries(match[2].trim().split(/\s+/).map((pair) => pair.split('=')).map(([k, v]) => [k, Number(v)]));
  if (!summaries.has(run)) summaries.set(run, new Map());
  summaries.get(run).set(match[1], fields);
}

const number = (x) => (x === undefined || Number.isNaN(x) ? '' : Math.abs(x) >= 100 ? x.toFixed(0) : Math.abs(x) >= 10 ? x.toFixed(1) : x.toFixed(2));
const rows = [['figure', 'value', 'reference', 'ratio', 'target', 'met']];
let unmet = 0;
for (const [run, name, label, reference, value, op, target] of targets) {
  const fields = summaries.get(run)?.get(name);
  if (!fields) {
    const seen = summaries.has(run) || problems.has(run);
    if (!seen) continue; // not asked for in this run
    rows.push([label, problems.get(run) ?? 'no summary line', reference, '', `${op} ${target}`, 'NO']);
    unmet++;
    continue;
  }
  const v = value(fields);
  if (target === null) {
    rows.push([label, number(v.figure), `${reference}${v.reference !== undefined ? ` (${number(v.reference)})` : ''}`, number(v.ratio), '—', '—']);
    continue;
  }
  const judged = v.ratio !== undefined && v.judge !== 'figure' ? v.ratio : v.figure;
  // A row's value may raise its bound from what the run measured (see the assistant panel's frames).
  const bound = v.bound !== undefined && !Number.isNaN(v.bound) ? v.bound : target;
  const met = judged !== undefined && !Number.isNaN(judged) && (op === '<=' ? judged <= bound : op === '<' ? judged < bound : judged >= bound);
  if (!met) unmet++;
  const shownTarget = bound !== target ? `${op} ${number(bound)} (${target} or the reference)` : `${op} ${target}`;
  rows.push([label, number(v.figure), `${reference}${v.reference !== undefined ? ` (${number(v.reference)})` : ''}`, number(v.ratio), shownTarget, met ? 'yes' : 'NO']);
}
const widths = rows[0].map((_, i) => Math.max(...rows.map((r) => String(r[i]).length)));
const print = (r) => console.log(`| ${r.map((c, i) => String(c).padEnd(widths[i])).join(' | ')} |`);
print(rows[0]);
console.log(`|${widths.map((w) => '-'.repeat(w + 2)).join('|')}|`);
rows.slice(1).forEach(print);
const judged = rows.slice(1).filter((r) => r[5] !== '—').length;
console.log(`${judged - unmet} of ${judged} targets met`);
process.exit(unmet ? 1 : 0);

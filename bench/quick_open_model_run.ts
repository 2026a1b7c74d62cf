// Run by bench/quick_open_model (read its header).
import { objectScore, prepareQuickOpen, rankQuickOpen, type QuickOpenSource } from '../frontend/src/components/quickopen/quickOpenModel';

const items = Number(process.env.QUICK_OPEN_ITEMS ?? 50_000);
const rounds = Number(process.env.QUICK_OPEN_ROUNDS ?? 8);
const objects = Array.from({ length: items }, (_, k) => {
  const i = k + 1;
  return { name: `${['orders', 'users', 'invoices', 'events', 'accounts'][i % 5]}_${i}`, schema: 'public', objectType: 'table' as const };
});
const source = {
  connections: [{ id: 'bench', name: 'AAA Bench', driver: 'postgresql', host: 'localhost', port: 5432, database: 'bench', isConnected: true, capabilities: { hasSql: true, hasErDiagram: true }, sortOrder: 0 }],
  activeConnectionId: 'bench',
  tabs: [],
  activeTabId: null,
  schemas: [{ name: 'public', tables: [], views: [] }],
  databaseObjects: objects,
  connectionCache: new Map(),
} as unknown as QuickOpenSource;

const plan = [...'orders_49'.split(''), ...Array(9).fill('Backspace'), ...'pub ord'.split(''), ...Array(7).fill('Backspace'), ...'usr'.split(''), ...Array(3).fill('Backspace')];
const texts: string[] = [];
let text = '';
for (const key of plan) texts.push((text = key === 'Backspace' ? text.slice(0, -1) : text + key));

function plain(index: ReturnType<typeof prepareQuickOpen>, q: string): void {
  const scored = index.objects.map((row) => ({ row, score: objectScore(q, row) })).filter((x) => x.score > 0);
  scored.sort((a, b) => b.score - a.score || a.row.type.priority - b.row.type.priority || a.row.connectionName.localeCompare(b.row.connectionName) || (a.row.object.name < b.row.object.name ? -1 : a.row.object.name > b.row.object.name ? 1 : 0));
  scored.slice(0, 50);
}

const model = texts.map(() => Infinity);
const reference = texts.map(() => Infinity);
for (let round = 0; round < rounds; round++) {
  // A new object list each round: the same one would be given the entries (and caches) prepared before.
  const index = prepareQuickOpen({ ...source, databaseObjects: [...objects] });
  rankQuickOpen(index, '');
  texts.forEach((q, k) => {
    const start = performance.now();
    rankQuickOpen(index, q);
    model[k] = Math.min(model[k], performance.now() - start);
  });
  const fresh = prepareQuickOpen({ ...source, databaseObjects: [...objects] });
  texts.forEach((q, k) => {
    if (q.trim() === '') return (reference[k] = 0);
    const start = performance.now();
    plain(fresh, q.trim());
    reference[k] = Math.min(reference[k], performance.now() - start);
  });
}
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const round2 = (x: number) => Math.round(x * 100) / 100;
console.error(`per keystroke (ms): ${texts.map((q, k) => `${JSON.stringify(q)} ${round2(model[k])}`).join(', ')}`);
console.error(`plain per keystroke (ms): ${reference.map(round2).join(' ')}`);
console.log(`quick_open_model: items=${items} worst_ms=${round2(Math.max(...model))} median_ms=${round2(median(model))} plain_worst_ms=${round2(Math.max(...reference))} plain_median_ms=${round2(median(reference))}`);

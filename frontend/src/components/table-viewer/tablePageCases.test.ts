// The shared table of typed filters and sorts (tests/fixtures/filters, run on the engines by
// the back end's tests): the page writes each as the listed WHERE and ORDER BY texts, or
// refuses it with the listed message.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { buildWhereClause, type FilterColumn, type FilterRow, type WhereDialect } from '../../sql';
import { orderByText } from './tablePaging';

interface SharedCase {
  name: string;
  engine?: WhereDialect;
  filters: Omit<FilterRow, 'enabled'>[];
  sorts?: { column: string; direction: string }[];
  where?: Partial<Record<WhereDialect, string>>;
  orderBy?: Partial<Record<WhereDialect, string>>;
  refused?: string;
}

const table = JSON.parse(
  readFileSync(path.resolve(__dirname, '../../../../tests/fixtures/filters/table_page_cases.json'), 'utf8'),
) as { columns: Record<WhereDialect, FilterColumn[]>; cases: SharedCase[] };

const runs = table.cases.flatMap((c) =>
  (c.engine ? [c.engine] : (['postgresql', 'sqlite'] as const)).map((engine) => [`${engine}: ${c.name}`, engine, c] as const),
);

describe('typed filters and sorts of the shared table', () => {
  it.each(runs)('%s', (_name, engine, c) => {
    const filters = c.filters.map((f) => ({ ...f, enabled: true }));
    const build = () => buildWhereClause(filters, table.columns[engine], engine);
    if (c.refused) {
      expect(build).toThrow(c.refused);
      return;
    }
    const where = c.where?.[engine];
    expect(build()).toBe(where ? `WHERE ${where}` : '');
    if (c.orderBy) expect(orderByText(c.sorts ?? [], engine)).toBe(c.orderBy[engine]);
  });
});

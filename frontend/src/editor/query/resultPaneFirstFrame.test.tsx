import { act, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn();
vi.mock('../../platform/bridge', () => ({
  invoke: (...args: unknown[]) => invoke(...args),
  clipboard: { writeText: vi.fn() },
}));

const { useResultArea, ResultPane, ResultStatusActions } = await import('./ResultPane');
const { idleRunState } = await import('./runController');
import type { QueryTabData } from '../../stores/appStore';
import type { ConnectionInfo, QueryResult, TableInfo } from '../../types';
import type { RunViewState } from './runController';
import { useViewportBoxes } from '../../test/viewportBoxes';

useViewportBoxes();

const connection = { id: 'c1', name: 'local', driver: 'postgresql', capabilities: { hasSql: true } } as unknown as ConnectionInfo;
const usersInfo: TableInfo = {
  name: 'users',
  schema: 'public',
  columns: [{ name: 'id', dataType: 'int4', isNullable: false, defaultValue: null, isPrimaryKey: true, isUnique: true, ordinalPosition: 1 }],
  primaryKey: ['id'],
  foreignKeys: [],
  indexes: [],
} as unknown as TableInfo;

function tab(result: QueryResult | null, executedAt: number): QueryTabData {
  return { id: 'q1', connectionId: 'c1', title: 'Query', query: result?.query ?? '', isExecuting: false, result, executedAt } as QueryTabData;
}

function Area({ data, view }: { data: QueryTabData; view: RunViewState }) {
  const area = useResultArea({ data, view, connection, rerun: () => undefined });
  return (
    <>
      <ResultStatusActions area={area} />
      <ResultPane area={area} cancelled={false} />
    </>
  );
}

const rows = (n: number) => Array.from({ length: n }, (_, i) => ({ id: i + 1 }));
const usersResult: QueryResult = { columns: [{ name: 'id', dataType: 'int4', isNullable: false, isPrimaryKey: false }], rows: rows(3), affectedRows: 0, executionTimeMs: 4, query: 'SELECT id FROM users' };

beforeEach(() => {
  invoke.mockReset();
  invoke.mockImplementation(async (cmd: string) => (cmd === 'get_table_info' ? usersInfo : null));
});

describe("a run's first frame", () => {
  it('shows the rows before the rest of the pane, and the rest follows once painted', async () => {
    const view = render(<Area data={tab(null, 0)} view={idleRunState} />);
    view.rerender(<Area data={tab(usersResult, 1)} view={idleRunState} />);
    // The first frame: the rows, and nothing they do not need.
    expect(screen.getAllByRole('row').filter((r) => r.hasAttribute('data-row'))).toHaveLength(3);
    expect(screen.queryByTestId('row-viewer')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Copy' })).toBeNull();
    expect(invoke).not.toHaveBeenCalled();
    // Then everything else, with the table read from the statement.
    await waitFor(() => expect(screen.getByTestId('row-viewer')).toBeInTheDocument());
    expect(screen.getByRole('button', { name: 'Copy' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Export CSV' })).toBeInTheDocument();
    await waitFor(() => expect(invoke).toHaveBeenCalledWith('get_table_info', { connectionId: 'c1', table: 'users' }));
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it("a stream's later rows and final result draw everything at once, and ask for the table once", async () => {
    const streaming: RunViewState = { ...idleRunState, streaming: true, streamedCount: 3, liveRows: usersResult.rows };
    const view = render(<Area data={tab(usersResult, 7)} view={streaming} />);
    await waitFor(() => expect(invoke).toHaveBeenCalledTimes(1));
    // More rows, then the final result (a new object, the same run).
    view.rerender(<Area data={tab(usersResult, 7)} view={{ ...streaming, streamedCount: 5, liveRows: rows(5) }} />);
    view.rerender(<Area data={tab({ ...usersResult, rows: rows(5) }, 7)} view={idleRunState} />);
    expect(screen.getByTestId('row-viewer')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Copy' })).toBeInTheDocument();
    await act(async () => new Promise((resolve) => setTimeout(resolve, 150)));
    expect(invoke).toHaveBeenCalledTimes(1);
    // The next run defers again.
    view.rerender(<Area data={tab(usersResult, 8)} view={idleRunState} />);
    expect(screen.queryByTestId('row-viewer')).toBeNull();
    await waitFor(() => expect(screen.getByTestId('row-viewer')).toBeInTheDocument());
  });
});

// The tree is drawn in the task that files the structure: nothing it shows waits for a later
// render, which the page may schedule only after another frame (the spinner would stay up for it).

import { afterEach, describe, expect, it, vi } from 'vitest';
import { render, screen, waitFor } from '@testing-library/react';
import type { ConnectionInfo } from '../../types';

const invoke = vi.fn();
vi.mock('../../platform/bridge', async (original) => {
  const bridge = await original<typeof import('../../platform/bridge')>();
  return {
    ...bridge,
    invoke: (...a: unknown[]) => invoke(...a),
    invokeDeferred: async (...a: unknown[]) => bridge.readyReply(await invoke(...a)),
  };
});

const { DatabaseStructureTree } = await import('./DatabaseStructureTree');
const { initialAppData, useAppStore } = await import('../../stores/appStore');

// jsdom lays nothing out: give every element a size so that the windowed list draws its rows.
vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ x: 0, y: 0, top: 0, left: 0, bottom: 600, right: 260, width: 260, height: 600, toJSON: () => ({}) });
Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get: () => 600 });
Object.defineProperty(HTMLElement.prototype, 'clientWidth', { configurable: true, get: () => 260 });

const connection = { id: 'pg', name: 'pg', driver: 'postgresql', host: 'localhost', port: 5432, database: 'db', username: 'u', folderId: null, sortOrder: 0, isConnected: true, capabilities: { hasSql: true } } as ConnectionInfo;
const actEnvironment = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
const wasAct = actEnvironment.IS_REACT_ACT_ENVIRONMENT;

afterEach(() => {
  actEnvironment.IS_REACT_ACT_ENVIRONMENT = wasAct;
});

/** Runs the promise jobs queued so far and those they queue, and no task. */
async function drainMicrotasks(): Promise<void> {
  for (let i = 0; i < 50; i++) await Promise.resolve();
}

describe('the structure tree', () => {
  it('replaces its spinner with the schema in the task the last of its replies arrives in', async () => {
    let columnsArrive: (value: unknown) => void = () => {};
    invoke.mockImplementation((cmd: string) => {
      if (cmd === 'get_schemas') return Promise.resolve([{ name: 'public', tables: [], views: [] }]);
      if (cmd === 'get_database_objects') return Promise.resolve([{ name: 'orders', schema: 'public', objectType: 'table' }]);
      if (cmd === 'get_all_table_columns') return new Promise((resolve) => (columnsArrive = resolve));
      return Promise.resolve(null);
    });
    useAppStore.setState({ ...initialAppData(), connections: [connection], activeConnectionId: 'pg' });
    render(<DatabaseStructureTree />);
    await waitFor(() => expect(invoke.mock.calls.some((c) => c[0] === 'get_all_table_columns')).toBe(true));
    expect(screen.getByTestId('tree-loading')).toBeInTheDocument();

    // From here React renders as in the page, on its own schedule: only what the reply's own
    // task runs may count.
    actEnvironment.IS_REACT_ACT_ENVIRONMENT = false;
    columnsArrive({ orders: [] });
    await drainMicrotasks();
    expect(screen.queryByTestId('tree-loading')).toBeNull();
    expect(document.querySelector('[data-schema="public"]')).toHaveTextContent('1');
  });
});

import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

// Many renders of dialogs and menus: slow on a busy machine, so these get more time.
const HEAVY_TEST_MS = 30_000;
const invoke = vi.fn();
vi.mock('../../platform/bridge', () => ({ invoke: (...args: unknown[]) => invoke(...args) }));

const { RedisNewKeyDialog, buildNewKeyCommand } = await import('./RedisNewKeyDialog');
const { useNotificationStore } = await import('../../stores/notificationStore');

const queries = () => invoke.mock.calls.filter((c) => c[0] === 'execute_query').map((c) => c[1].query as string);
let exists = 0;

beforeEach(() => {
  invoke.mockReset();
  exists = 0;
  invoke.mockImplementation(async (_cmd: string, args: { query: string }) => ({
    columns: [],
    rows: [{ result: args.query.startsWith('EXISTS') ? exists : 'OK' }],
    affectedRows: 0,
    executionTimeMs: 0,
    query: args.query,
  }));
  useNotificationStore.setState({ notifications: [] } as never);
});

const empty = { value: '', listText: '', setText: '', hashRows: [], zsetRows: [] };

describe('buildNewKeyCommand', () => {
  it('builds each type from trimmed lines and non-blank rows', () => {
    expect(buildNewKeyCommand('k', 'string', { ...empty, value: ' a"b\n' })).toBe('SET "k" " a\\"b\\n"');
    expect(buildNewKeyCommand('l', 'list', { ...empty, listText: ' a \n\n\tb\\c\n' })).toBe('RPUSH "l" "a" "b\\\\c"');
    expect(buildNewKeyCommand('s', 'set', { ...empty, setText: '  \n ' })).toBeNull();
    expect(
      buildNewKeyCommand('h', 'hash', { ...empty, hashRows: [{ field: 'f', value: '' }, { field: ' ', value: 'x' }] }),
    ).toBe('HSET "h" "f" ""');
    expect(
      buildNewKeyCommand('z', 'zset', {
        ...empty,
        zsetRows: [
          { score: 'abc', member: 'm0' },
          { score: '1e3', member: 'm1' },
          { score: '12abc', member: 'm2' },
          { score: '5', member: ' ' },
        ],
      }),
    ).toBe('ZADD "z" 0 "m0" 1000 "m1" 12 "m2"');
  });
});

describe('RedisNewKeyDialog', () => {
  const open = () => {
    const onCreated = vi.fn();
    const onClose = vi.fn();
    render(<RedisNewKeyDialog open connectionId="c1" onClose={onClose} onCreated={onCreated} />);
    return { onCreated, onClose };
  };

  it('creates a hash with a TTL after checking the key is new; rows grow as the last one is typed into', async () => {
    const { onCreated, onClose } = open();
    const create = screen.getByRole('button', { name: 'Create' });
    expect(create).toBeDisabled();
    fireEvent.change(screen.getByLabelText('Key name'), { target: { value: '  user:1  ' } });
    expect(create).toBeEnabled();
    fireEvent.click(screen.getByRole('button', { name: 'Hash' }));
    expect(create).toBeDisabled();
    fireEvent.change(screen.getByLabelText('Field 1'), { target: { value: 'name' } });
    expect(screen.getByLabelText('Field 2')).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText('Value 1'), { target: { value: 'A "quoted"\tvalue' } });
    fireEvent.click(screen.getByLabelText('Set TTL (seconds)'));
    fireEvent.change(screen.getByLabelText('TTL seconds'), { target: { value: '3600' } });
    await act(async () => fireEvent.keyDown(screen.getByLabelText('Key name'), { key: 'Enter', ctrlKey: true }));
    await waitFor(() => expect(onCreated).toHaveBeenCalled());
    expect(queries()).toEqual(['EXISTS "user:1"', 'HSET "user:1" "name" "A \\"quoted\\"\\tvalue"', 'EXPIRE "user:1" 3600']);
    expect(onClose).toHaveBeenCalled();
  }, HEAVY_TEST_MS);

  it('never replaces an existing key', async () => {
    exists = 1;
    const { onCreated } = open();
    fireEvent.change(screen.getByLabelText('Key name'), { target: { value: 'taken' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Create' })));
    expect(queries()).toEqual(['EXISTS "taken"']);
    expect(onCreated).not.toHaveBeenCalled();
    expect(useNotificationStore.getState().notifications[0]).toMatchObject({
      title: 'Failed to create key',
      message: "Key 'taken' already exists",
    });
  });

  it('opens with the name field focused, and never takes the focus back from a field the user went to', async () => {
    vi.useFakeTimers();
    try {
      open();
      const name = screen.getByLabelText('Key name');
      expect(name).toHaveFocus();
      // A quick user (or a script) moves on to the value before any delayed focus could fire.
      const value = screen.getByPlaceholderText('String value (can be empty)');
      value.focus();
      await act(async () => vi.advanceTimersByTime(500));
      expect(value).toHaveFocus();
    } finally {
      vi.useRealTimers();
    }
  });

  it('caps rows at 50 and keeps the last row', () => {
    open();
    fireEvent.click(screen.getByRole('button', { name: 'Sorted Set' }));
    expect(screen.getByRole('button', { name: 'Remove member' })).toBeDisabled();
    const add = screen.getByRole('button', { name: /Add member/ });
    for (let i = 0; i < 60; i++) fireEvent.click(add);
    expect(screen.getAllByRole('button', { name: 'Remove member' })).toHaveLength(50);
    expect(add).toBeDisabled();
  }, HEAVY_TEST_MS);
});

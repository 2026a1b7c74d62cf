import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { RedisKeyEntry } from '../../types';

// Many renders of dialogs and menus: slow on a busy machine, so these get more time.
const HEAVY_TEST_MS = 30_000;
const invoke = vi.fn();
vi.mock('../../platform/bridge', () => ({ invoke: (...args: unknown[]) => invoke(...args) }));

const { RedisKeyBrowser } = await import('./RedisKeyBrowser');
const { RedisStructureBody } = await import('./RedisStructureBody');
const { RedisStringEditor } = await import('./RedisStringEditor');
const { createRedisKeyBrowserStore } = await import('./redisKeyBrowserStore');
const { useNotificationStore } = await import('../../stores/notificationStore');
const { useAppStore } = await import('../../stores/appStore');

const entry = (key: string, extra: Partial<RedisKeyEntry> = {}): RedisKeyEntry => ({ key, keyType: 'string', ttl: -1, size: 56, ...extra });
const page = (keys: RedisKeyEntry[], cursor = '0', totalKeys = keys.length, scanned = keys.length) => ({ keys, cursor, hasMore: cursor !== '0', totalKeys, scanned });
/** A page's worth (the default batch of 80) of keys. */
const pageOf = (prefix: string) => Array.from({ length: 80 }, (_, i) => entry(`${prefix}:${i}`));

function calls(cmd: string) {
  return invoke.mock.calls.filter((c) => c[0] === cmd).map((c) => c[1]);
}

beforeEach(() => {
  invoke.mockReset();
  useNotificationStore.setState({ notifications: [] } as never);
});

describe('redisKeyBrowserStore', () => {
  it('loads pages up to the 2,500 cap, holding a repeated key once', async () => {
    let n = 0;
    invoke.mockImplementation(async (cmd: string) => {
      if (cmd !== 'redis_browse_keys') return null;
      const keys = Array.from({ length: 1000 }, (_, i) => entry(`k${n * 1000 + i}`));
      if (n > 0) keys[0] = entry('k0'); // SCAN may report a key again
      n += 1;
      return page(keys, String(n), 3000);
    });
    const store = createRedisKeyBrowserStore();
    await store.getState().openConnection('c1');
    expect(store.getState().keys).toHaveLength(1000);
    await store.getState().loadMore();
    expect(store.getState().keys).toHaveLength(1999);
    await store.getState().loadMore();
    await store.getState().loadMore();
    expect(store.getState().keys).toHaveLength(2500);
    expect(store.getState().hasMore).toBe(false);
    const before = calls('redis_browse_keys').length;
    await store.getState().load('*', true, '9');
    expect(calls('redis_browse_keys')).toHaveLength(before);
    expect(calls('redis_browse_keys')[1]).toEqual({ connectionId: 'c1', pattern: '*', cursor: '1', count: 80 });
  });

  it('shows the keys of the pattern in force when an older scan answers last', async () => {
    // Each reply waits until the test lets it go, so the replies can come back in any order.
    const pending: { pattern: string; cursor: string; resolve(v: unknown): void }[] = [];
    invoke.mockImplementation((cmd: string, args: { pattern: string; cursor: string }) => {
      if (cmd !== 'redis_browse_keys') return Promise.resolve(null);
      return new Promise((resolve) => pending.push({ pattern: args.pattern, cursor: args.cursor, resolve }));
    });
    const answer = (pattern: string, cursor: string, reply: unknown) => {
      const i = pending.findIndex((p) => p.pattern === pattern && p.cursor === cursor);
      pending.splice(i, 1)[0].resolve(reply);
    };
    const store = createRedisKeyBrowserStore();
    const opened = store.getState().openConnection('c1');
    answer('*', '0', page(pageOf('a'), '7'));
    await opened;

    // A new pattern while the next page of "*" is still on its way, and another while the first is.
    const more = store.getState().loadMore();
    store.getState().setPatternInput('a*');
    const first = store.getState().applyPattern();
    store.getState().setPatternInput('b*');
    const second = store.getState().applyPattern();
    answer('b*', '0', page(pageOf('b'), '3'));
    await second;
    answer('a*', '0', page([entry('a:1')]));
    answer('*', '7', page([entry('c:1')]));
    await Promise.all([first, more]);

    const s = store.getState();
    expect([s.pattern, s.keys.map((k) => k.key), s.cursor, s.hasMore, s.loading, s.loadingMore]).toEqual(['b*', pageOf('b').map((k) => k.key), '3', true, false, false]);
    const next = store.getState().loadMore();
    expect(calls('redis_browse_keys').at(-1)).toEqual({ connectionId: 'c1', pattern: 'b*', cursor: '3', count: 80 });
    answer('b*', '3', page([entry('b:x')]));
    await next;
    expect(store.getState().keys.map((k) => k.key)).toEqual([...pageOf('b').map((k) => k.key), 'b:x']);
  });

  it('walks on until a page of keys matches or the scan ends, counting the keys walked', async () => {
    // 2,010 keys, few of them users: each call answers a step of 80 keys with no or one match.
    const replies = [page([], '1', 2010, 80), page([entry('user:1')], '2', 2010, 80), page([], '3', 2010, 80), page([entry('user:2')], '0', 2010, 70)];
    const pending: ((v: unknown) => void)[] = [];
    invoke.mockImplementation((cmd: string) => (cmd === 'redis_browse_keys' ? new Promise((resolve) => pending.push(resolve)) : Promise.resolve(null)));
    const store = createRedisKeyBrowserStore();
    const opened = store.getState().openConnection('c1');
    for (let i = 0; i < 3; i++) {
      await vi.waitFor(() => expect(pending).toHaveLength(i + 1));
      pending[i](replies[i]);
    }
    await vi.waitFor(() => expect(pending).toHaveLength(4));
    // While it walks, it says how far it has come.
    expect([store.getState().loading, store.getState().scanned, store.getState().keys.map((k) => k.key)]).toEqual([true, 240, ['user:1']]);
    pending[3](replies[3]);
    await opened;
    const s = store.getState();
    expect([s.keys.map((k) => k.key), s.scanned, s.hasMore, s.loading]).toEqual([['user:1', 'user:2'], 310, false, false]);
    expect(calls('redis_browse_keys').map((c: { cursor: string }) => c.cursor)).toEqual(['0', '1', '2', '3']);

    // Another pattern starts again; a browser that goes stops walking at its next reply.
    store.getState().setPatternInput('nothing*');
    const again = store.getState().applyPattern();
    await vi.waitFor(() => expect(pending).toHaveLength(5));
    store.getState().dispose();
    pending[4](page([], '9', 2010, 80));
    await again;
    expect(calls('redis_browse_keys')).toHaveLength(5);
  });

  it('a key renamed onto another held key is held once, as the renamed key', async () => {
    invoke.mockResolvedValue(page([entry('a', { keyType: 'string' }), entry('b', { keyType: 'hash', ttl: 60 }), entry('c')]));
    const store = createRedisKeyBrowserStore();
    await store.getState().openConnection('c1');
    store.getState().replaceKey(store.getState().keys[0], { key: 'b' });
    expect(store.getState().keys.map((k) => [k.key, k.keyType, k.ttl])).toEqual([
      ['b', 'string', -1],
      ['c', 'string', -1],
    ]);
  });

  it('a blank pattern scans "*", a failure notifies and clears the flags', async () => {
    invoke.mockResolvedValue(page([]));
    const store = createRedisKeyBrowserStore();
    await store.getState().openConnection('c1');
    store.getState().setPatternInput('   ');
    await store.getState().applyPattern();
    expect(store.getState().pattern).toBe('*');
    invoke.mockRejectedValueOnce({ message: 'boom' });
    await store.getState().load('*', false);
    expect(store.getState().loading).toBe(false);
    expect(useNotificationStore.getState().notifications[0]).toMatchObject({ title: 'Failed to browse keys', message: 'boom' });
  });
});

describe('RedisKeyBrowser', () => {
  const mount = async (keys: RedisKeyEntry[], total = keys.length, cursor = '0') => {
    invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'redis_browse_keys') return page(keys, cursor, total);
      if (cmd === 'execute_query') return { columns: [], rows: [], affectedRows: 0, executionTimeMs: 0, query: '' };
      return null;
    });
    render(<RedisKeyBrowser schemas={[{ name: 'db0', tables: ['3 keys'], views: [] }]} connectionId="c1" refreshToken={0} onNewKey={() => {}} />);
    await waitFor(() => expect(screen.getByTestId('redis-key-count')).toBeInTheDocument());
  };

  it('shows the counts, renders only the visible rows, and opens a key as a command tab', async () => {
    const keys = Array.from({ length: 500 }, (_, i) => entry(`key:${i}`, i === 0 ? { keyType: 'list', ttl: 90 } : {}));
    await mount(keys, 3000, '7');
    expect(screen.getByTestId('redis-key-count')).toHaveTextContent('500+ loaded · 3,000 total in DB');
    expect(screen.getAllByTestId('redis-key-row').length).toBeLessThan(60);
    expect(screen.getByText('1m 30s')).toBeInTheDocument();
    fireEvent.click(screen.getByText('key:0'));
    const tab = useAppStore.getState().tabs.find((t) => t.data.title === 'key:0');
    expect(tab?.data).toMatchObject({
      connectionId: 'c1',
      query: 'LRANGE "key:0" 0 99',
      autoExecute: true,
      redisPreviewAssist: {
        boundQuery: 'LRANGE "key:0" 0 99',
        message: 'Key preview: first 100 elements (LRANGE 0–99). Widen the range in the editor for more.',
      },
    });
  }, HEAVY_TEST_MS);

  it('at the cap it says so and offers no further page', async () => {
    await mount(Array.from({ length: 2600 }, (_, i) => entry(`k${i}`)), 3000, '5');
    expect(screen.getByTestId('redis-key-count')).toHaveTextContent('2,500 loaded · 3,000 total in DB (cap reached)');
    expect(screen.queryByText('Load more (SCAN)')).toBeNull();
  }, HEAVY_TEST_MS);

  it('while a pattern is walked it says how many keys it has scanned, and an empty walk says no key matches', async () => {
    const pending: ((v: unknown) => void)[] = [];
    invoke.mockImplementation((cmd: string) => (cmd === 'redis_browse_keys' ? new Promise((resolve) => pending.push(resolve)) : Promise.resolve(null)));
    render(<RedisKeyBrowser schemas={[]} connectionId="c1" refreshToken={0} onNewKey={() => {}} />);
    await waitFor(() => expect(pending).toHaveLength(1));
    await act(async () => pending[0](page(pageOf('k'), '5', 2010)));
    fireEvent.change(screen.getByRole('textbox', { name: 'Key pattern' }), { target: { value: 'user:*' } });
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Key pattern' }), { key: 'Enter' });
    await waitFor(() => expect(pending).toHaveLength(2));
    await act(async () => pending[1](page([], '9', 2010, 80)));
    await waitFor(() => expect(pending).toHaveLength(3));
    expect(screen.getByTestId('redis-scan-progress')).toHaveTextContent('Scanned 80 of 2,010 keys');
    await act(async () => pending[2](page([], '0', 2010, 1930)));
    await waitFor(() => expect(screen.getByText('No keys match this pattern')).toBeInTheDocument());
    expect(screen.queryByTestId('redis-scan-progress')).toBeNull();
    expect(screen.getByTestId('redis-key-count')).toHaveTextContent('0 loaded · 2,010 total in DB');
  });

  it('Monitor lists the keyspaces and opens quick commands as tabs', async () => {
    await mount([entry('a')]);
    fireEvent.click(screen.getByRole('tab', { name: 'Monitor' }));
    expect(screen.getByText('3 keys')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Slow log' }));
    const tab = useAppStore.getState().tabs.find((t) => t.data.query === 'SLOWLOG GET 32');
    expect(tab?.data).toMatchObject({ title: 'SLOWLOG', autoExecute: true });
  });

  it('empty database offers to add the first key', async () => {
    await mount([]);
    expect(screen.getByText('No keys in this database')).toBeInTheDocument();
    expect(screen.getByText('Add your first key')).toBeInTheDocument();
  });

  it('a dialog opened on one connection does not act on the connection shown next', async () => {
    invoke.mockImplementation(async (cmd: string, args: { connectionId: string }) => {
      if (cmd === 'redis_browse_keys') return page([entry(args.connectionId === 'c1' ? 'session:1' : 'other')]);
      if (cmd === 'execute_query') return { columns: [], rows: [], affectedRows: 0, executionTimeMs: 0, query: '' };
      return null;
    });
    const view = (connectionId: string) => <RedisStructureBody schemas={[]} connectionId={connectionId} refreshCounter={0} onNewKey={() => {}} />;
    const { rerender } = render(view('c1'));
    fireEvent.contextMenu(await screen.findByText('session:1'));
    fireEvent.click(await screen.findByText('Delete key…'));
    expect(screen.getByText('Delete Redis key?')).toBeInTheDocument();
    // The workspace of another Redis connection is shown (Ctrl+2 reaches the frame under a dialog).
    rerender(view('c2'));
    await screen.findByText('other');
    const confirm = screen.queryByRole('button', { name: 'Delete' });
    if (confirm) await act(async () => fireEvent.click(confirm));
    // So is the new-key form: what was typed for one connection is not created on the other.
    fireEvent.click(screen.getAllByRole('button', { name: /New Key/ })[0]);
    fireEvent.change(await screen.findByLabelText('Key name'), { target: { value: 'typed-on-c2' } });
    rerender(view('c1'));
    await screen.findByText('session:1');
    const create = screen.queryByRole('button', { name: 'Create' });
    if (create) await act(async () => fireEvent.click(create));
    expect(calls('execute_query').filter((c) => (c.connectionId === 'c2' && /DEL/.test(String(c.query))) || /typed-on-c2/.test(String(c.query)))).toEqual([]);
  });

  it('rename, TTL and delete run their generated commands', async () => {
    await mount([entry('a "b"', { ttl: 5 })]);
    for (const [text, command] of [
      ['0', null],
      ['-1', 'PERSIST "a \\"b\\""'],
      ['', 'PERSIST "a \\"b\\""'],
      ['90', 'EXPIRE "a \\"b\\"" 90'],
    ] as const) {
      invoke.mockClear();
      fireEvent.contextMenu(screen.getByTestId('redis-key-row'));
      fireEvent.click(await screen.findByText(/TTL…|Change…/));
      fireEvent.change(screen.getByLabelText('TTL seconds'), { target: { value: text } });
      await act(async () => fireEvent.click(screen.getByText('Apply')));
      expect(calls('execute_query').map((c) => c.query)).toEqual(command ? [command] : []);
    }

    invoke.mockClear();
    fireEvent.contextMenu(screen.getByTestId('redis-key-row'));
    fireEvent.click(await screen.findByText('Rename key…'));
    const input = screen.getByLabelText('New key name');
    // Blank or unchanged names run nothing and leave the dialog open.
    fireEvent.change(input, { target: { value: '   ' } });
    fireEvent.click(screen.getByText('Rename'));
    expect(calls('execute_query')).toHaveLength(0);
    fireEvent.change(input, { target: { value: 'c\td' } });
    await act(async () => fireEvent.click(screen.getByText('Rename')));
    expect(calls('execute_query')[0]).toEqual({ connectionId: 'c1', query: 'RENAME "a \\"b\\"" "c\\td"', confirmed: true, preempt: false });
    expect(screen.getByTitle('c\td', { normalizer: (t) => t })).toBeInTheDocument();

    invoke.mockClear();
    fireEvent.contextMenu(screen.getByTestId('redis-key-row'));
    fireEvent.click(await screen.findByText('Delete key…'));
    expect(screen.getByText('This runs DEL on the server. It cannot be undone.')).toBeInTheDocument();
    await act(async () => fireEvent.click(screen.getByText('Delete')));
    expect(calls('execute_query')[0].query).toBe('DEL "c\\td"');
  }, HEAVY_TEST_MS);

  it('a binary key is sent in its escaped form, unquoted again', async () => {
    await mount([entry('bin:\\xff', { binary: true })]);
    fireEvent.contextMenu(screen.getByTestId('redis-key-row'));
    fireEvent.click(await screen.findByText('Delete key…'));
    await act(async () => fireEvent.click(screen.getByText('Delete')));
    expect(calls('execute_query')[0].query).toBe('DEL "bin:\\xff"');
  });
});

describe('RedisKeyBrowser refresh', () => {
  it('a new refresh token reloads the pattern in force from "0"', async () => {
    invoke.mockResolvedValue(page([entry('a')]));
    const view = (token: number) => (
      <RedisKeyBrowser schemas={[]} connectionId="c1" refreshToken={token} onNewKey={() => {}} />
    );
    const { rerender } = render(view(0));
    await waitFor(() => expect(calls('redis_browse_keys')).toHaveLength(1));
    rerender(view(0));
    expect(calls('redis_browse_keys')).toHaveLength(1);
    await act(async () => rerender(view(1)));
    expect(calls('redis_browse_keys')).toHaveLength(2);
    expect(calls('redis_browse_keys')[1]).toMatchObject({ cursor: '0', pattern: '*' });
  });
});

describe('RedisStringEditor', () => {
  const detail = (value: string) => ({ key: 'doc', keyType: 'string', ttl: -1, size: 64, encoding: 'raw', value: { type: 'string', value } });

  // A JSON value opens indented; saved as it opened it is the same document, each key, number
  // and string as stored: read into values and written back, 10.50 became 10.5, a key "10"
  // moved before the keys written ahead of it, 1e400 became null and a key given twice lost one.
  it.each([
    ['{"price":10.50,"tax":1.0}', '{\n  "price": 10.50,\n  "tax": 1.0\n}'],
    ['{"b":1,"10":2}', '{\n  "b": 1,\n  "10": 2\n}'],
    ['[1e400,"\\u00e9"]', '[\n  1e400,\n  "\\u00e9"\n]'],
    ['{"a":1,"a":2}', '{\n  "a": 1,\n  "a": 2\n}'],
  ])('opens %s with only its layout changed and saves that', async (stored, shown) => {
    invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'redis_get_key_detail') return detail(stored);
      if (cmd === 'execute_query') return { columns: [], rows: [{ result: stored }], affectedRows: 0, executionTimeMs: 0, query: '' };
      return null;
    });
    render(<RedisStringEditor open connectionId="c1" keyName="doc" onClose={() => {}} onSaved={() => {}} />);
    const box = (await screen.findByLabelText('Value')) as HTMLTextAreaElement;
    await waitFor(() => expect(box.value).toBe(shown));
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(calls('execute_query')).toHaveLength(1));
    expect(calls('execute_query')[0].query).toBe(`SET "doc" ${JSON.stringify(shown)} XX KEEPTTL GET`);
  });
});

import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import type { ConnectionInfo } from '../../types';

const invoke = vi.fn();
vi.mock('../../platform/bridge', async (original) => ({
  ...(await original<typeof import('../../platform/bridge')>()),
  invoke: (...a: unknown[]) => invoke(...a),
  clipboard: { writeText: (text: string) => invoke('plugin:clipboard-manager|write_text', { text }) },
}));

const { ConnectionDialog } = await import('./ConnectionDialog');
const { applyDriverDefaults, checkUrlText, CATALOGUE, isConfigComplete, newConnectionConfig } = await import('./catalogue');
const { initialAppData, useAppStore } = await import('../../stores/appStore');

const entry = (id: string) => CATALOGUE.flatMap((c) => c.entries).find((e) => e.id === id && !e.local)!;
const parsed = (host: string) => ({ name: 'parsed', driver: 'postgresql', host, port: 5432, username: 'u', database: 'shop', sslMode: 'prefer', useSrv: false });

beforeEach(() => {
  invoke.mockReset();
  useAppStore.setState(initialAppData());
});

function openNew() {
  render(<ConnectionDialog />);
  act(() => useAppStore.getState().setConnectionDialogOpen(true));
  fireEvent.click(screen.getByRole('button', { name: /PostgreSQL.*Advanced|PostgreSQL/, description: 'Advanced open-source relational database' }));
}

/** A new Redis connection named "Cache" in the manual form; Create answers with the config sent. */
function openManualRedis() {
  invoke.mockImplementation(async (cmd: string, args: { config: unknown }) => (cmd === 'create_connection' ? { ...(args.config as object), id: 'c1' } : null));
  render(<ConnectionDialog />);
  act(() => useAppStore.getState().setConnectionDialogOpen(true));
  fireEvent.click(screen.getByRole('button', { name: /Redis/, description: 'In-memory data store' }));
  fireEvent.click(screen.getByRole('radio', { name: 'Manual' }));
  fireEvent.change(screen.getByRole('textbox', { name: 'Name' }), { target: { value: 'Cache' } });
}

describe('connection dialog helpers', () => {
  it.each([
    ['', 'blank'],
    ['db.example.com:5432', 'scheme-error'],
    ['user@host', 'scheme-error'],
    ['word', 'quiet'],
    ['  postgres://u@h/db ', 'parse'],
    ['mongodb+srv://c.example.net/db', 'parse'],
    // A scheme is case-insensitive, and the back end reads it so.
    ['PostgreSQL://u@h/db', 'parse'],
    ['REDISS://h:6380', 'parse'],
    ['Sqlite:///tmp/x.db', 'parse'],
    ['HTTP://u@h/db', 'scheme-error'],
  ])('checkUrlText(%j) = %s', (url, expected) => {
    expect(checkUrlText(url)).toBe(expected);
  });

  it('Redis after PostgreSQL: user "default", database "0", SSL off, a palette colour kept', () => {
    const base = { ...newConnectionConfig(() => 0), color: '#a371f7' };
    expect(applyDriverDefaults(base, entry('redis'))).toMatchObject({ driver: 'redis', port: 6379, username: 'default', database: '0', sslMode: 'disable', color: '#a371f7', host: 'localhost' });
    expect(applyDriverDefaults({ ...base, color: '#123456' }, entry('sqlite'), () => 0)).toMatchObject({ host: '', username: '', database: '', sslMode: 'disable', color: '#58a6ff' });
    expect(applyDriverDefaults(base, entry('mongodb'))).toMatchObject({ username: 'root', database: 'test', sslMode: 'prefer' });
  });

  it.each([
    [{ driver: 'postgresql', name: 'n', host: 'h', database: '' }, false],
    [{ driver: 'postgresql', name: 'n', host: 'h', database: 'd' }, true],
    [{ driver: 'redis', name: 'n', host: 'h', database: '' }, true],
    [{ driver: 'sqlite', name: 'n', host: '', database: '/x.db' }, true],
    [{ driver: 'sqlite', name: ' ', host: '', database: '/x.db' }, false],
  ])('isConfigComplete(%j) = %s', (fields, expected) => {
    expect(isConfigComplete({ ...newConnectionConfig(), ...fields })).toBe(expected);
  });
});

describe('connection dialog', () => {
  it('a parse reply for an older URL text is ignored', async () => {
    const pending: ((v: unknown) => void)[] = [];
    invoke.mockImplementation((cmd: string, args: { url: string }) => {
      if (cmd !== 'parse_connection_url') return Promise.resolve(null);
      return new Promise((resolve) => pending.push(() => resolve(parsed(args.url.includes('old') ? 'old-host' : 'new-host'))));
    });
    openNew();
    const field = screen.getByRole('textbox', { name: 'Connection URL' });
    fireEvent.change(field, { target: { value: 'postgresql://u@old/shop' } });
    await waitFor(() => expect(pending).toHaveLength(1), { timeout: 2000 });
    fireEvent.change(field, { target: { value: 'postgresql://u@new/shop' } });
    await waitFor(() => expect(pending).toHaveLength(2), { timeout: 2000 });
    await act(async () => pending[1](undefined));
    await act(async () => pending[0](undefined));
    expect(screen.getByTestId('url-summary')).toHaveTextContent('new-host:5432');
    expect(screen.getByRole('textbox', { name: 'Name' })).toHaveValue('parsed');
  });

  it('Test right after typing tests the text in the field, and its message stays until a field changes', async () => {
    invoke.mockImplementation(async (cmd: string, args: { url?: string }) => {
      if (cmd === 'parse_connection_url') return parsed(new URL(args.url!.replace(/^postgresql:/, 'http:')).hostname);
      if (cmd === 'test_connection') return true;
      return null;
    });
    openNew();
    const field = screen.getByRole('textbox', { name: 'Connection URL' });
    fireEvent.change(field, { target: { value: 'postgresql://u@first/shop' } });
    await waitFor(() => expect(screen.getByTestId('url-summary')).toHaveTextContent('first:5432'), { timeout: 2000 });
    // Clicked before the new text's own parse is due.
    fireEvent.change(field, { target: { value: 'postgresql://u@second/shop' } });
    fireEvent.click(screen.getByRole('button', { name: 'Test' }));
    expect(await screen.findByTestId('test-result')).toHaveTextContent('✓ Connection successful!');
    const tested = invoke.mock.calls.filter((c) => c[0] === 'test_connection').map((c) => (c[1] as { config: { host: string } }).config.host);
    expect(tested).toEqual(['second']);
    await act(() => new Promise((resolve) => setTimeout(resolve, 700)));
    expect(screen.getByTestId('test-result')).toHaveTextContent('✓ Connection successful!');
    expect(invoke.mock.calls.filter((c) => c[0] === 'parse_connection_url')).toHaveLength(2);
    fireEvent.change(field, { target: { value: 'postgresql://u@third/shop' } });
    expect(screen.queryByTestId('test-result')).toBeNull();
  });

  it.each([
    ['a scheme error', 'db.example.com:5432/shop'],
    ['a word', 'shop'],
  ])('a URL box edited into %s neither tests nor creates the connection parsed before', async (_what, text) => {
    invoke.mockImplementation(async (cmd: string, args: { url?: string; config?: object }) => {
      if (cmd === 'parse_connection_url') return parsed('first-host');
      if (cmd === 'create_connection') return { ...(args.config ?? {}), id: 'c1' };
      return cmd === 'test_connection' ? true : null;
    });
    openNew();
    const field = screen.getByRole('textbox', { name: 'Connection URL' });
    fireEvent.change(field, { target: { value: 'postgresql://u@first-host/shop' } });
    await waitFor(() => expect(screen.getByTestId('url-summary')).toHaveTextContent('first-host:5432'), { timeout: 2000 });
    fireEvent.change(field, { target: { value: text } });
    expect(screen.getByRole('button', { name: 'Create' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Test' })).toBeDisabled();
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    await act(async () => {});
    expect(invoke.mock.calls.filter((c) => c[0] === 'create_connection')).toHaveLength(0);
  });

  it.each([
    ['PostgreSQL', 'Advanced open-source relational database', 'postgresql://user:password@localhost:5432/database'],
    ['MongoDB', 'Document-oriented database', 'mongodb://user:password@localhost:27017/database'],
    ['Redis', 'In-memory data store', 'redis://:password@localhost:6379/0'],
  ])('the URL box of %s shows its own form', (name, description, placeholder) => {
    render(<ConnectionDialog />);
    act(() => useAppStore.getState().setConnectionDialogOpen(true));
    fireEvent.click(screen.getByRole('button', { name: new RegExp(name), description }));
    expect(screen.getByRole('textbox', { name: 'Connection URL' })).toHaveAttribute('placeholder', placeholder);
  });

  it('Test of an edited connection with the password left empty names the connection, so its stored password is used', async () => {
    const editing = { id: 'c1', name: 'Shop', driver: 'postgresql', host: 'h', port: 5432, username: 'u', database: 'shop', sslMode: 'prefer', useSrv: false, sortOrder: 0, isConnected: false } as ConnectionInfo;
    invoke.mockImplementation(async (cmd: string) => (cmd === 'test_connection' ? true : null));
    render(<ConnectionDialog />);
    act(() => useAppStore.getState().setConnectionDialogOpen(true, editing));
    fireEvent.click(screen.getByRole('button', { name: 'Test' }));
    expect(await screen.findByTestId('test-result')).toHaveTextContent('✓ Connection successful!');
    const args = invoke.mock.calls.find((c) => c[0] === 'test_connection')![1] as { id: string; config: Record<string, unknown> };
    expect(args.id).toBe('c1');
    expect('password' in args.config).toBe(false);
  });

  it('the port field can be emptied and typed again; Create waits for a port from 1 to 65535', async () => {
    openManualRedis();
    const port = screen.getByRole('textbox', { name: 'Port' });
    expect(port).toHaveValue('6379');
    const create = screen.getByRole('button', { name: 'Create' });
    fireEvent.change(port, { target: { value: '' } });
    expect(port).toHaveValue('');
    expect(create).toBeDisabled();
    for (const refused of ['0', '65536', '99999', '63a', '-1']) {
      fireEvent.change(port, { target: { value: refused } });
      expect(port).toHaveValue(refused);
      expect(create).toBeDisabled();
    }
    fireEvent.change(port, { target: { value: '6380' } });
    expect(create).toBeEnabled();
    fireEvent.click(create);
    await waitFor(() => expect(invoke.mock.calls.some((c) => c[0] === 'create_connection')).toBe(true));
    const sent = invoke.mock.calls.find((c) => c[0] === 'create_connection')![1] as { config: { port: number; driver: string } };
    expect(sent.config).toMatchObject({ driver: 'redis', port: 6380 });
  });

  it('a Redis database index is a number from 0 to 255; any other text would connect to database 0', async () => {
    openManualRedis();
    const index = screen.getByRole('textbox', { name: 'Database Index' });
    const create = screen.getByRole('button', { name: 'Create' });
    for (const refused of ['abc', ' 3', '256', '-1', '1.5']) {
      fireEvent.change(index, { target: { value: refused } });
      expect(create).toBeDisabled();
      expect(screen.getByText('A database number from 0 to 255')).toBeInTheDocument();
    }
    for (const taken of ['', '0', '15', '255']) {
      fireEvent.change(index, { target: { value: taken } });
      expect(create).toBeEnabled();
      expect(screen.queryByText('A database number from 0 to 255')).toBeNull();
    }
    fireEvent.change(index, { target: { value: '7' } });
    fireEvent.click(create);
    await waitFor(() => expect(invoke.mock.calls.some((c) => c[0] === 'create_connection')).toBe(true));
    const sent = invoke.mock.calls.find((c) => c[0] === 'create_connection')![1] as { config: { database: string } };
    expect(sent.config).toMatchObject({ database: '7' });
  });

  it('only a true test reply is success', async () => {
    invoke.mockImplementation(async (cmd: string) => (cmd === 'test_connection' ? false : null));
    openNew();
    fireEvent.click(screen.getByRole('radio', { name: 'Manual' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Name' }), { target: { value: 'Shop' } });
    fireEvent.change(screen.getByRole('textbox', { name: 'Database' }), { target: { value: 'shop' } });
    fireEvent.click(screen.getByRole('button', { name: 'Test' }));
    expect(await screen.findByTestId('test-result')).toHaveTextContent('Connection failed');
  });

  it('saving an edited connection without a typed password sends no password; a typed one is sent', async () => {
    const editing = { id: 'c1', name: 'Shop', driver: 'postgresql', host: 'h', port: 5432, username: 'u', database: 'shop', sslMode: 'prefer', useSrv: false, sortOrder: 0, isConnected: false } as ConnectionInfo;
    invoke.mockImplementation(async (cmd: string) => (cmd === 'update_connection' ? editing : null));
    render(<ConnectionDialog />);
    act(() => useAppStore.getState().setConnectionDialogOpen(true, editing));
    expect(screen.getByText('Edit Connection')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(invoke.mock.calls.some((c) => c[0] === 'update_connection')).toBe(true));
    const first = invoke.mock.calls.find((c) => c[0] === 'update_connection')![1] as { config: Record<string, unknown> };
    expect('password' in first.config).toBe(false);

    invoke.mockClear();
    act(() => useAppStore.getState().setConnectionDialogOpen(true, { ...editing }));
    fireEvent.change(screen.getByPlaceholderText('••••••••'), { target: { value: 'new-secret' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(invoke.mock.calls.some((c) => c[0] === 'update_connection')).toBe(true));
    expect((invoke.mock.calls.find((c) => c[0] === 'update_connection')![1] as { config: { password: string } }).config.password).toBe('new-secret');
  });

  it('"Copy with password" without a stored password says the URI has none', async () => {
    const editing = { id: 'c1', name: 'Shop', driver: 'postgresql', host: 'h', port: 5432, username: 'u', database: 'shop', sslMode: 'prefer', useSrv: false, sortOrder: 0, isConnected: false } as ConnectionInfo;
    invoke.mockImplementation(async (cmd: string) => (cmd === 'get_connection_uri' ? { uri: 'postgres://u@h:5432/shop', includedPassword: false } : null));
    const { useNotificationStore } = await import('../../stores/notificationStore');
    render(<ConnectionDialog />);
    act(() => useAppStore.getState().setConnectionDialogOpen(true, editing));
    fireEvent.click(screen.getByRole('button', { name: 'Copy with password' }));
    await waitFor(() => expect(useNotificationStore.getState().notifications.at(-1)?.message).toBe('No saved password was found, so the copied URI does not include one.'));
    expect(invoke).toHaveBeenCalledWith('plugin:clipboard-manager|write_text', { text: 'postgres://u@h:5432/shop' });
  });
});

describe('calls answered once the dialog has moved on', () => {
  const shop = { id: 'c1', name: 'Shop', driver: 'postgresql', host: 'h', port: 5432, username: 'u', database: 'shop', sslMode: 'prefer', useSrv: false, sortOrder: 0, isConnected: false } as ConnectionInfo;
  const billing = { ...shop, id: 'c2', name: 'Billing', host: 'billing-host', database: 'billing' } as ConnectionInfo;

  /** Every call of `command` waits until the test answers it. */
  function holdCalls(command: string) {
    const answers: ((value: unknown) => void)[] = [];
    const failures: ((error: unknown) => void)[] = [];
    invoke.mockImplementation((cmd: string, args: { id?: string; config?: object }) => {
      if (cmd !== command) return Promise.resolve(cmd === 'update_connection' ? { ...billing, ...(args.config ?? {}), id: args.id } : null);
      return new Promise((resolve, reject) => {
        answers.push(resolve);
        failures.push(reject);
      });
    });
    return { answers, failures };
  }

  it("a test of the connection edited before answers into nothing: the next connection's dialog shows no result and can be tested", async () => {
    const { answers } = holdCalls('test_connection');
    render(<ConnectionDialog />);
    act(() => useAppStore.getState().setConnectionDialogOpen(true, shop));
    fireEvent.click(screen.getByRole('button', { name: 'Test' }));
    await waitFor(() => expect(answers).toHaveLength(1));
    act(() => useAppStore.getState().setConnectionDialogOpen(false));
    act(() => useAppStore.getState().setConnectionDialogOpen(true, billing));
    expect(screen.getByRole('textbox', { name: 'Host' })).toHaveValue('billing-host');
    expect(screen.getByRole('button', { name: 'Test' })).toBeEnabled();
    expect(screen.getByRole('button', { name: 'Save' })).toBeEnabled();
    await act(async () => answers[0](true));
    expect(screen.queryByTestId('test-result')).toBeNull();
    expect(screen.getByRole('button', { name: 'Test' })).toBeEnabled();
  });

  it.each([
    ['the host', () => fireEvent.change(screen.getByRole('textbox', { name: 'Host' }), { target: { value: 'other-host' } })],
    ['the port', () => fireEvent.change(screen.getByRole('textbox', { name: 'Port' }), { target: { value: '5433' } })],
  ])('a test answered after %s was changed says nothing about the fields shown', async (_field, change) => {
    const { answers } = holdCalls('test_connection');
    render(<ConnectionDialog />);
    act(() => useAppStore.getState().setConnectionDialogOpen(true, shop));
    fireEvent.click(screen.getByRole('button', { name: 'Test' }));
    await waitFor(() => expect(answers).toHaveLength(1));
    change();
    await act(async () => answers[0](true));
    expect(screen.queryByTestId('test-result')).toBeNull();
    expect(screen.getByRole('button', { name: 'Test' })).toBeEnabled();
    // A test of the fields as they are now is answered as usual.
    fireEvent.click(screen.getByRole('button', { name: 'Test' }));
    await waitFor(() => expect(answers).toHaveLength(2));
    await act(async () => answers[1](true));
    expect(screen.getByTestId('test-result')).toHaveTextContent('✓ Connection successful!');
  });

  it.each([
    ['succeeds', true],
    ['fails', false],
  ])("a save of the connection edited before that %s neither closes nor marks the next connection's dialog", async (_label, succeeds) => {
    const { answers, failures } = holdCalls('update_connection');
    useAppStore.setState({ connections: [shop, billing] });
    render(<ConnectionDialog />);
    act(() => useAppStore.getState().setConnectionDialogOpen(true, shop));
    fireEvent.change(screen.getByRole('textbox', { name: 'Name' }), { target: { value: 'Shop renamed' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(answers).toHaveLength(1));
    act(() => useAppStore.getState().setConnectionDialogOpen(false));
    act(() => useAppStore.getState().setConnectionDialogOpen(true, billing));
    expect(screen.getByRole('button', { name: 'Save' })).toBeEnabled();
    await act(async () => (succeeds ? answers[0]({ ...shop, name: 'Shop renamed' }) : failures[0]('disk full')));
    expect(useAppStore.getState().isConnectionDialogOpen).toBe(true);
    expect(useAppStore.getState().editingConnection?.id).toBe('c2');
    expect(screen.queryByTestId('test-result')).toBeNull();
    expect(screen.getByRole('button', { name: 'Save' })).toBeEnabled();
    // What was saved is still shown in the list.
    expect(useAppStore.getState().connections.map((c) => c.name)).toEqual(succeeds ? ['Shop renamed', 'Billing'] : ['Shop', 'Billing']);
  });
});

describe('a password typed for another engine', () => {
  it('typed in the form is not saved with a SQLite file chosen afterwards, which shows no password field', async () => {
    invoke.mockImplementation(async (cmd: string, args: { config: unknown }) => (cmd === 'create_connection' ? { ...(args.config as object), id: 'c1' } : null));
    openNew();
    fireEvent.click(screen.getByRole('radio', { name: 'Manual' }));
    fireEvent.change(screen.getByPlaceholderText('••••••••'), { target: { value: 'pg-secret' } });
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    fireEvent.click(screen.getByRole('button', { name: /SQLite/, description: 'Lightweight file-based database' }));
    expect(screen.queryByPlaceholderText('••••••••')).toBeNull();
    fireEvent.change(screen.getByRole('textbox', { name: 'Name' }), { target: { value: 'Local' } });
    fireEvent.change(screen.getByRole('textbox', { name: 'Database File' }), { target: { value: '/tmp/local.db' } });
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    await waitFor(() => expect(invoke.mock.calls.some((c) => c[0] === 'create_connection')).toBe(true));
    const sent = (invoke.mock.calls.find((c) => c[0] === 'create_connection')![1] as { config: Record<string, unknown> }).config;
    expect(sent).toMatchObject({ driver: 'sqlite', database: '/tmp/local.db' });
    expect(sent.password ?? '').toBe('');
  });

  it('pasted in a URL is not saved with a SQLite file chosen afterwards', async () => {
    invoke.mockImplementation(async (cmd: string, args: { config: unknown }) => {
      if (cmd === 'parse_connection_url') return { ...parsed('db.example.com'), password: 'url-secret' };
      return cmd === 'create_connection' ? { ...(args.config as object), id: 'c1' } : null;
    });
    openNew();
    fireEvent.change(screen.getByRole('textbox', { name: 'Connection URL' }), { target: { value: 'postgresql://u:url-secret@db.example.com/shop' } });
    await waitFor(() => expect(screen.getByTestId('url-summary')).toHaveTextContent('db.example.com:5432'), { timeout: 2000 });
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    fireEvent.click(screen.getByRole('button', { name: /SQLite/, description: 'Lightweight file-based database' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Database File' }), { target: { value: '/tmp/local.db' } });
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    await waitFor(() => expect(invoke.mock.calls.some((c) => c[0] === 'create_connection')).toBe(true));
    const sent = (invoke.mock.calls.find((c) => c[0] === 'create_connection')![1] as { config: Record<string, unknown> }).config;
    expect(sent).toMatchObject({ driver: 'sqlite' });
    expect(sent.password ?? '').toBe('');
  });
});

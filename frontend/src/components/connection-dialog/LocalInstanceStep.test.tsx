import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';

const invoke = vi.fn();
vi.mock('../../platform/bridge', async (original) => ({
  ...(await original<typeof import('../../platform/bridge')>()),
  invoke: (...a: unknown[]) => invoke(...a),
  listen: async () => () => {},
}));

const { LocalInstanceStep } = await import('./LocalInstanceStep');
const { ConnectionDialog } = await import('./ConnectionDialog');
const { initialAppData, useAppStore } = await import('../../stores/appStore');
const { Dialog, DialogContent } = await import('../ui/Dialog');
const { useDockerStore } = await import('../../stores/dockerStore');
const { useNotificationStore } = await import('../../stores/notificationStore');
const dockerInitial = useDockerStore.getState();

const ENGINES = [
  { id: 'postgresql', name: 'PostgreSQL', versions: ['17'], defaultVersion: '17', defaultPort: 5432 },
  { id: 'mysql', name: 'MySQL', versions: ['9.0'], defaultVersion: '9.0', defaultPort: 3306 },
];

function backEnd(connectionId: string | null) {
  invoke.mockImplementation(async (cmd: string, args: { request?: { name: string; engine: string } }) => {
    switch (cmd) {
      case 'docker_check_available':
        return { available: true, error: null };
      case 'docker_get_engines':
        return ENGINES;
      case 'docker_create_environment':
        return { id: 'env-1', name: args.request!.name, engine: args.request!.engine, status: 'running', password: '', connectionId };
      case 'get_connections':
        return [];
      default:
        return null;
    }
  });
}

async function create(engine: string) {
  const onClose = vi.fn();
  render(
    <Dialog open>
      <DialogContent>
        <LocalInstanceStep initialEngine={engine} onBack={() => {}} onClose={onClose} />
      </DialogContent>
    </Dialog>,
  );
  await waitFor(() => expect(invoke).toHaveBeenCalledWith('docker_get_engines', expect.anything()));
  const password = (screen.getByLabelText('Password') as HTMLInputElement).value;
  fireEvent.click(await screen.findByRole('button', { name: 'Create & Start' }));
  await waitFor(() => expect(invoke).toHaveBeenCalledWith('docker_create_environment', expect.anything()));
  return { onClose, password };
}

const titles = () => useNotificationStore.getState().notifications.map((n) => `${n.type}: ${n.title}`);

beforeEach(() => {
  invoke.mockReset();
  useAppStore.setState(initialAppData());
  useDockerStore.setState(dockerInitial, true);
  useNotificationStore.getState().clearAll();
});

describe('local instance step', () => {
  it('closes with a success notice once the instance and its connection are made', async () => {
    backEnd('conn-1');
    const { onClose } = await create('postgresql');
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(titles()).toEqual(['success: Database "my-postgres" created and running!']);
  });

  // The back end saves no connection when the keyring refuses the instance's password; the
  // password in this step is then the only copy left, so the step must not vanish with it.
  it('stays open with its password when the instance runs but its connection could not be saved', async () => {
    backEnd(null);
    const { onClose, password } = await create('postgresql');
    const alert = await screen.findByTestId('local-instance-error');
    expect(alert.textContent).toContain('its connection could not be saved');
    expect(onClose).not.toHaveBeenCalled();
    expect((screen.getByLabelText('Password') as HTMLInputElement).value).toBe(password);
    expect(titles().some((t) => t.startsWith('success:'))).toBe(false);
    expect(titles().some((t) => t.startsWith('error:'))).toBe(true);
  });

  it('closes for MySQL, which never gets a saved connection', async () => {
    backEnd(null);
    const { onClose } = await create('mysql');
    await waitFor(() => expect(onClose).toHaveBeenCalled());
  });

  // The dialog can be closed (Escape, a click beside it) while the creation runs; the user may
  // open it again meanwhile for something else, which the late answer must leave alone.
  it('a creation answered after its dialog was closed does not close the dialog opened since', async () => {
    let answer: (env: unknown) => void = () => {};
    backEnd('conn-1');
    const served = invoke.getMockImplementation()!;
    invoke.mockImplementation((cmd: string, args: never) =>
      cmd === 'docker_create_environment' ? new Promise((resolve) => (answer = resolve)) : served(cmd, args),
    );
    render(<ConnectionDialog />);
    act(() => useAppStore.getState().setConnectionDialogOpen(true));
    fireEvent.click(screen.getByRole('button', { name: /PostgreSQL/, description: 'Run locally via Docker' }));
    await waitFor(() => expect(invoke).toHaveBeenCalledWith('docker_get_engines', expect.anything()));
    fireEvent.click(await screen.findByRole('button', { name: 'Create & Start' }));
    await waitFor(() => expect(invoke).toHaveBeenCalledWith('docker_create_environment', expect.anything()));

    act(() => useAppStore.getState().setConnectionDialogOpen(false));
    act(() => useAppStore.getState().setConnectionDialogOpen(true));
    expect(screen.getByText('New Connection')).toBeTruthy();

    await act(async () => answer({ id: 'env-1', name: 'my-postgres', engine: 'postgresql', status: 'running', password: '', connectionId: 'conn-1' }));
    await waitFor(() => expect(titles()).toEqual(['success: Database "my-postgres" created and running!']));
    expect(useAppStore.getState().isConnectionDialogOpen).toBe(true);
    expect(screen.getByText('New Connection')).toBeTruthy();
  });

  // The engine table is asked for again each time the step opens; with a slow engine it comes
  // after the user has filled the form, which must keep what was typed.
  it('an engine table answered after the port and version were changed keeps them', async () => {
    backEnd('conn-1');
    const served = invoke.getMockImplementation()!;
    let table: (engines: unknown) => void = () => {};
    invoke.mockImplementation((cmd: string, args: never) =>
      cmd === 'docker_get_engines' ? new Promise((resolve) => (table = resolve)) : served(cmd, args),
    );
    const twoVersions = [{ ...ENGINES[0], versions: ['17', '16'] }, ENGINES[1]];
    useDockerStore.setState({ engines: twoVersions });
    render(
      <Dialog open>
        <DialogContent>
          <LocalInstanceStep initialEngine="postgresql" onBack={() => {}} onClose={() => {}} />
        </DialogContent>
      </Dialog>,
    );
    const port = screen.getByRole('textbox', { name: 'Port' }) as HTMLInputElement;
    expect(port.value).toBe('5432');
    fireEvent.change(port, { target: { value: '5433' } });
    fireEvent.change(screen.getByLabelText('Version'), { target: { value: '16' } });
    await waitFor(() => expect(invoke).toHaveBeenCalledWith('docker_get_engines', expect.anything()));
    await act(async () => table(twoVersions.map((e) => ({ ...e }))));
    expect(useDockerStore.getState().engines).not.toBe(twoVersions);
    expect(port.value).toBe('5433');
    expect((screen.getByLabelText('Version') as HTMLSelectElement).value).toBe('16');
  });
});

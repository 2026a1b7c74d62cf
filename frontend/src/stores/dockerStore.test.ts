import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { DockerEnvironment } from '../services/dockerService';

const service = {
  checkAvailable: vi.fn(),
  listEnvironments: vi.fn(),
  getEngines: vi.fn(),
  listImages: vi.fn(),
  createEnvironment: vi.fn(),
  startEnvironment: vi.fn(),
  stopEnvironment: vi.fn(),
  restartEnvironment: vi.fn(),
  deleteEnvironment: vi.fn(),
};
const listeners = new Map<string, (e: { event: string; payload: unknown }) => void>();
const listen = vi.fn(async (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
  listeners.set(event, handler);
  return () => listeners.delete(event);
});
vi.mock('../services/dockerService', () => ({ dockerService: service }));
vi.mock('../platform/bridge', () => ({ listen: (e: string, h: never) => listen(e, h) }));

const { useDockerStore, DOCKER_PROGRESS_EVENT } = await import('./dockerStore');
const initial = useDockerStore.getState();
const st = () => useDockerStore.getState();
const env = (id: string, status: string): DockerEnvironment => ({ id, name: id, engine: 'postgresql', status, connectionId: null });

beforeEach(() => {
  vi.resetAllMocks();
  listen.mockImplementation(async (event, handler) => {
    listeners.set(event, handler);
    return () => listeners.delete(event);
  });
  listeners.clear();
  useDockerStore.setState(initial, true);
});

describe('docker store', () => {
  it('initPanel stops at an unavailable engine; a failed check reads as unavailable', async () => {
    service.checkAvailable.mockRejectedValue(new Error('boom'));
    await st().initPanel();
    expect(st().dockerStatus).toEqual({ available: false, error: 'Failed to check Docker status' });
    expect(st().isInitialLoad).toBe(false);
    expect(service.listEnvironments).not.toHaveBeenCalled();
  });

  it('initPanel loads the three lists; failing loads keep the old ones', async () => {
    service.checkAvailable.mockResolvedValue({ available: true });
    service.listEnvironments.mockResolvedValue([env('a', 'running')]);
    service.getEngines.mockResolvedValue([{ id: 'redis' }]);
    service.listImages.mockResolvedValue([{ id: 'i', engine: 'redis', tag: '7.4', sizeMb: 40, created: 0 }]);
    await st().initPanel();
    expect(st()).toMatchObject({ isInitialLoad: false, environments: [env('a', 'running')], engines: [{ id: 'redis' }] });
    expect(st().localImages).toHaveLength(1);

    service.listEnvironments.mockRejectedValue(new Error('down'));
    service.getEngines.mockRejectedValue(new Error('down'));
    service.listImages.mockRejectedValue(new Error('down'));
    useDockerStore.setState({ isInitialLoad: true });
    await Promise.all([st().loadEnvironments(), st().loadEngines(), st().loadImages()]);
    expect(st()).toMatchObject({ isInitialLoad: false, environments: [env('a', 'running')], engines: [{ id: 'redis' }] });
    expect(st().localImages).toHaveLength(1);
  });

  it('starts optimistically, then shows the real state and throws on failure', async () => {
    useDockerStore.setState({ environments: [env('a', 'stopped')] });
    let finish: (v?: unknown) => void = () => {};
    service.startEnvironment.mockReturnValue(new Promise((_, reject) => (finish = reject)));
    service.listEnvironments.mockResolvedValue([env('a', 'error')]);
    const started = st().startEnvironment('a');
    expect(st().environments[0].status).toBe('running');
    finish(new Error('port is already allocated'));
    await expect(started).rejects.toThrow('port is already allocated');
    expect(st().environments[0].status).toBe('error');
  });

  it('restarts without an optimistic status', async () => {
    useDockerStore.setState({ environments: [env('a', 'running')] });
    service.restartEnvironment.mockResolvedValue(undefined);
    service.listEnvironments.mockResolvedValue([env('a', 'running')]);
    const p = st().restartEnvironment('a');
    expect(st().environments[0].status).toBe('running');
    await p;
    expect(service.restartEnvironment).toHaveBeenCalledWith('a');
    expect(service.listEnvironments).toHaveBeenCalledTimes(1);
  });

  it('deletes without a reload; a failure reloads and throws', async () => {
    useDockerStore.setState({ environments: [env('a', 'stopped'), env('b', 'stopped')] });
    service.deleteEnvironment.mockResolvedValue(undefined);
    await st().deleteEnvironment('a', true);
    expect(service.deleteEnvironment).toHaveBeenCalledWith('a', true);
    expect(st().environments.map((e) => e.id)).toEqual(['b']);
    expect(service.listEnvironments).not.toHaveBeenCalled();

    service.deleteEnvironment.mockRejectedValue(new Error('Failed to remove container: gone'));
    service.listEnvironments.mockResolvedValue([env('b', 'stopped')]);
    await expect(st().deleteEnvironment('b', true)).rejects.toThrow('Failed to remove container');
    expect(service.listEnvironments).toHaveBeenCalledTimes(1);
    expect(st().environments.map((e) => e.id)).toEqual(['b']);
  });

  it('creation shows every progress event, replaces by id and always unsubscribes', async () => {
    useDockerStore.setState({ environments: [env('x', 'stopped'), env('a', 'error')] });
    let resolve: (v: DockerEnvironment) => void = () => {};
    service.createEnvironment.mockReturnValue(new Promise((r) => (resolve = r)));
    const created = st().createEnvironment({ name: 'a', engine: 'postgresql', version: '17', hostPort: 5432, password: 'p' });
    await vi.waitFor(() => expect(listeners.has(DOCKER_PROGRESS_EVENT)).toBe(true));
    expect(st().isCreating).toBe(true);
    listeners.get(DOCKER_PROGRESS_EVENT)!({ event: DOCKER_PROGRESS_EVENT, payload: { envId: 'other', stage: 'pulling', message: 'm', percent: 12.5 } });
    expect(st().createProgress).toMatchObject({ envId: 'other', percent: 12.5 });
    resolve(env('a', 'running'));
    await expect(created).resolves.toMatchObject({ id: 'a' });
    expect(st().environments.map((e) => `${e.id}:${e.status}`)).toEqual(['x:stopped', 'a:running']);
    expect(st()).toMatchObject({ isCreating: false, createProgress: null });
    expect(listeners.size).toBe(0);

    service.createEnvironment.mockRejectedValue(new Error('An instance named'));
    await expect(st().createEnvironment({ name: 'b', engine: 'redis', version: '7.4', hostPort: 6379, password: '' })).rejects.toThrow('An instance named');
    expect(st()).toMatchObject({ isCreating: false, createProgress: null });
    expect(listeners.size).toBe(0);

    listen.mockRejectedValueOnce(new Error('no bridge'));
    await expect(st().createEnvironment({ name: 'c', engine: 'redis', version: '7.4', hostPort: 6379, password: '' })).rejects.toThrow('no bridge');
    expect(st().isCreating).toBe(false);
  });

  it('a listing answered after a newer listing, a deletion or a creation does not bring the old list back', async () => {
    const replies: ((list: DockerEnvironment[]) => void)[] = [];
    service.listEnvironments.mockImplementation(() => new Promise((r) => replies.push(r)));
    useDockerStore.setState({ environments: [env('a', 'running')] });

    const older = st().loadEnvironments();
    const newer = st().loadEnvironments();
    replies[1]([env('a', 'stopped')]);
    await newer;
    replies[0]([env('a', 'running')]);
    await older;
    expect(st().environments.map((e) => `${e.id}:${e.status}`)).toEqual(['a:stopped']);
    expect(st().isInitialLoad).toBe(false);

    const beforeDelete = st().loadEnvironments();
    service.deleteEnvironment.mockResolvedValue(undefined);
    await st().deleteEnvironment('a', true);
    replies[2]([env('a', 'stopped')]);
    await beforeDelete;
    expect(st().environments).toEqual([]);

    const beforeCreate = st().loadEnvironments();
    service.createEnvironment.mockResolvedValue(env('n', 'running'));
    await st().createEnvironment({ name: 'n', engine: 'redis', version: '7.4', hostPort: 6379, password: '' });
    replies[3]([env('n', 'pulling')]);
    await beforeCreate;
    expect(st().environments.map((e) => `${e.id}:${e.status}`)).toEqual(['n:running']);

    const later = st().loadEnvironments();
    replies[4]([env('n', 'stopped')]);
    await later;
    expect(st().environments.map((e) => `${e.id}:${e.status}`)).toEqual(['n:stopped']);
  });

  // A check of an engine that hangs waits for the client's time-out; "Check Again" meanwhile
  // finds the engine up, and the late failure must not bring the install help back.
  it('an engine check answered after a newer one does not replace its status', async () => {
    const replies: ((status: { available: boolean; error?: string }) => void)[] = [];
    service.checkAvailable.mockImplementation(() => new Promise((r) => replies.push(r)));
    const older = st().checkDocker();
    const newer = st().checkDocker();
    replies[1]({ available: true });
    await expect(newer).resolves.toEqual({ available: true });
    replies[0]({ available: false, error: 'Docker is not running: timed out' });
    await older;
    expect(st().dockerStatus).toEqual({ available: true });

    const later = st().checkDocker();
    replies[2]({ available: false, error: 'Docker is not running: refused' });
    await later;
    expect(st().dockerStatus).toMatchObject({ available: false });
  });

  it('a listing started before a start or stop does not undo its status shown at once', async () => {
    const replies: ((list: DockerEnvironment[]) => void)[] = [];
    service.listEnvironments.mockImplementation(() => new Promise((r) => replies.push(r)));
    useDockerStore.setState({ environments: [env('a', 'stopped')] });
    const poll = st().loadEnvironments();
    let finish: () => void = () => {};
    service.startEnvironment.mockReturnValue(new Promise<void>((r) => (finish = r)));
    const started = st().startEnvironment('a');
    replies[0]([env('a', 'stopped')]);
    await poll;
    expect(st().environments[0].status).toBe('running');
    finish();
    await vi.waitFor(() => expect(replies).toHaveLength(2));
    replies[1]([env('a', 'running')]);
    await started;
    expect(st().environments[0].status).toBe('running');
  });
});

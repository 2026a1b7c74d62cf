import { describe, expect, it } from 'vitest';
import {
  defaultInstanceName,
  engineStyle,
  formatSizeMb,
  instanceName,
  localInstanceSettings,
  panelSubtitle,
  prefillPassword,
  progressPercentText,
  progressWidth,
  randomPassword,
  sortByStatus,
  stageStyle,
  statusStyle,
} from './dockerDisplay';

describe('docker display helpers', () => {
  it('formats sizes in MB and GB, summing before formatting', () => {
    expect([1536, 512.4, 1023.6, 1024, 0].map(formatSizeMb)).toEqual(['1.5 GB', '512 MB', '1024 MB', '1.0 GB', '0 MB']);
    expect(formatSizeMb(512.4 + 512.4)).toBe('1.0 GB'); // 1024.8 MB, not "512 MB" + "512 MB"
  });

  it('counts running and stopped in the subtitle', () => {
    expect(panelSubtitle(true, ['running', 'running', 'stopped', 'error'])).toBe('2 running · 1 stopped');
    expect(panelSubtitle(true, ['running', 'error'])).toBe('1 running');
    expect(panelSubtitle(true, [])).toBe('Local database instances via Docker');
    expect(panelSubtitle(false, ['running'])).toBe('Local database instances via Docker');
  });

  it('sorts by status order and keeps equal statuses in their order', () => {
    const list = [
      { id: 'a', status: 'stopped' },
      { id: 'b', status: 'running' },
      { id: 'c', status: 'weird' },
      { id: 'd', status: 'error' },
      { id: 'e', status: 'running' },
      { id: 'f', status: 'pulling' },
      { id: 'g', status: 'creating' },
    ];
    expect(sortByStatus(list).map((e) => e.id)).toEqual(['b', 'e', 'g', 'f', 'd', 'a', 'c']);
    expect(list[0].id).toBe('a');
    expect(statusStyle('weird')).toMatchObject({ label: 'Unknown', ariaLabel: 'Stopped', dot: null });
  });

  it('maps engines and stages, with fallbacks', () => {
    expect(engineStyle('mysql')).toEqual({ color: '#4479A1', short: 'MY', icon: null, image: 'mysql' });
    expect(engineStyle('cockroach')).toEqual({ color: '#6366f1', short: 'DB', icon: null, image: 'cockroach' });
    expect(['pulling', 'creating', 'starting', 'health', 'ready', 'other'].map((s) => stageStyle(s).dialogLabel)).toEqual([
      'Pulling image',
      'Setting up',
      'Starting container',
      'Waiting for database',
      'Ready!',
      'Creating...',
    ]);
    expect(stageStyle('other').label).toBe('Pulling image');
    expect(stageStyle('health').label).toBe('Health check');
  });

  it('draws at least a 2 % bar and rounds the percent', () => {
    expect([progressWidth(undefined), progressWidth(null), progressWidth(0), progressWidth(1.5), progressWidth(12.5)]).toEqual([2, 2, 2, 2, 12.5]);
    expect([progressPercentText(undefined), progressPercentText(12.5), progressPercentText(99.4)]).toEqual(['0%', '13%', '99%']);
  });

  it('sends the name trimmed, in lower case, with blank runs as one hyphen', () => {
    expect(instanceName('  My Shop \t DB  ')).toBe('my-shop-db');
    expect(instanceName('shop')).toBe('shop');
    expect(defaultInstanceName('postgresql')).toBe('my-postgres');
    expect(defaultInstanceName('mongodb')).toBe('my-mongodb');
  });

  it('prefills a fresh random password, none for Redis', () => {
    const a = randomPassword(20);
    const b = randomPassword(20);
    expect(a).toMatch(/^[A-Za-z0-9]{20}$/);
    expect(a).not.toBe(b);
    expect(prefillPassword('redis')).toBe('');
    expect(prefillPassword('postgresql')).toHaveLength(20);
    const saved = localInstanceSettings.defaultPassword;
    localInstanceSettings.defaultPassword = () => 'chosen-by-setting';
    try {
      expect(prefillPassword('mysql')).toBe('chosen-by-setting');
      expect(prefillPassword('redis')).toBe('');
    } finally {
      localInstanceSettings.defaultPassword = saved;
    }
  });
});

// How local database instances look on the page: engine tiles, status order and labels,
// creation stage labels, sizes, the panel's subtitle and the name sent for a new instance.
// Pure, so the panel and the connection dialog share one reading of every value.

export interface EngineStyle {
  color: string;
  short: string;
  icon: string | null;
  image: string;
}

const ENGINE_STYLES: Record<string, EngineStyle> = {
  postgresql: { color: '#336791', short: 'PG', icon: '/db-icons/pg.svg', image: 'postgres' },
  mysql: { color: '#4479A1', short: 'MY', icon: null, image: 'mysql' },
  redis: { color: '#DC382D', short: 'RD', icon: '/db-icons/redis.svg', image: 'redis' },
  mongodb: { color: '#47A248', short: 'MG', icon: '/db-icons/mongo-db.svg', image: 'mongo' },
};

export function engineStyle(engine: string): EngineStyle {
  return ENGINE_STYLES[engine] ?? { color: '#6366f1', short: 'DB', icon: null, image: engine };
}

export interface StatusStyle {
  order: number;
  label: string;
  /** The card's accessible label: an unknown status reads as stopped. */
  ariaLabel: string;
  dot: string | null;
}

const STATUS_STYLES: Record<string, StatusStyle> = {
  running: { order: 0, label: 'Running', ariaLabel: 'Running', dot: 'bg-emerald-500 shadow-[0_0_6px_rgba(16,185,129,0.7)] animate-pulse' },
  creating: { order: 1, label: 'Creating', ariaLabel: 'Creating', dot: 'bg-amber-500 animate-pulse' },
  pulling: { order: 2, label: 'Pulling', ariaLabel: 'Pulling', dot: 'bg-amber-500 animate-pulse' },
  error: { order: 3, label: 'Error', ariaLabel: 'Error', dot: 'bg-red-500' },
  stopped: { order: 4, label: 'Stopped', ariaLabel: 'Stopped', dot: 'bg-zinc-500' },
};

export function statusStyle(status: string): StatusStyle {
  return STATUS_STYLES[status] ?? { order: 99, label: 'Unknown', ariaLabel: 'Stopped', dot: null };
}

/** Sorted by status order; equal statuses keep their order (Array.prototype.sort is stable). */
export function sortByStatus<T extends { status: string }>(list: readonly T[]): T[] {
  return [...list].sort((a, b) => statusStyle(a.status).order - statusStyle(b.status).order);
}

export function panelSubtitle(available: boolean, statuses: readonly string[]): string {
  if (!available || statuses.length === 0) return 'Local database instances via Docker';
  const running = statuses.filter((s) => s === 'running').length;
  const stopped = statuses.filter((s) => s === 'stopped').length;
  return stopped > 0 ? `${running} running · ${stopped} stopped` : `${running} running`;
}

export type StageIcon = 'download' | 'hard-drive' | 'zap' | 'heart-pulse' | 'check';

export interface StageStyle {
  /** The panel's label of the stage. */
  label: string;
  /** The connection dialog's label of the stage. */
  dialogLabel: string;
  icon: StageIcon;
  color: string;
}

const STAGE_STYLES: Record<string, StageStyle> = {
  pulling: { label: 'Pulling image', dialogLabel: 'Pulling image', icon: 'download', color: 'text-blue-400' },
  creating: { label: 'Setting up', dialogLabel: 'Setting up', icon: 'hard-drive', color: 'text-yellow-400' },
  starting: { label: 'Starting', dialogLabel: 'Starting container', icon: 'zap', color: 'text-amber-400' },
  health: { label: 'Health check', dialogLabel: 'Waiting for database', icon: 'heart-pulse', color: 'text-orange-400' },
  ready: { label: 'Ready', dialogLabel: 'Ready!', icon: 'check', color: 'text-emerald-400' },
};

export function stageStyle(stage: string): StageStyle {
  return STAGE_STYLES[stage] ?? { ...STAGE_STYLES.pulling, dialogLabel: 'Creating...' };
}

/** Width of the pull bar in percent: never under 2 so a starting pull still shows. */
export function progressWidth(percent: number | null | undefined): number {
  return Math.max(percent ?? 0, 2);
}

export function progressPercentText(percent: number | null | undefined): string {
  return `${Math.round(percent ?? 0)}%`;
}

export function formatSizeMb(mb: number): string {
  return mb >= 1024 ? `${(mb / 1024).toFixed(1)} GB` : `${Math.round(mb)} MB`;
}

/** The name a new instance is created under: trimmed, lower case, each run of blanks one "-". */
export function instanceName(typed: string): string {
  return typed.trim().toLowerCase().replace(/\s+/g, '-');
}

export function defaultInstanceName(engine: string): string {
  return engine === 'postgresql' ? 'my-postgres' : `my-${engine}`;
}

const PASSWORD_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789';

/** A fresh password from the browser's cryptographic generator (no modulo bias). */
export function randomPassword(length = 20): string {
  const out: string[] = [];
  const limit = 256 - (256 % PASSWORD_ALPHABET.length);
  const buffer = new Uint8Array(length * 2);
  while (out.length < length) {
    crypto.getRandomValues(buffer);
    for (const byte of buffer) {
      if (byte < limit && out.length < length) out.push(PASSWORD_ALPHABET[byte % PASSWORD_ALPHABET.length]);
    }
  }
  return out.join('');
}

/**
 * Settings of the local-instance step. The prefilled password is made when the step opens
 * (each instance gets its own); a build may point it elsewhere. Redis starts without one.
 */
export const localInstanceSettings: { defaultPassword: () => string } = {
  defaultPassword: () => randomPassword(20),
};

export function prefillPassword(engine: string): string {
  return engine === 'redis' ? '' : localInstanceSettings.defaultPassword();
}

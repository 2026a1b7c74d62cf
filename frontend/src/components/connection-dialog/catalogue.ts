// The database kinds the connection dialog offers, the colour palette and the driver defaults
// applied when a kind is chosen.

import type { ConnectionConfig } from '../../types';

export interface CatalogueEntry {
  id: string;
  name: string;
  description: string;
  color: string;
  /** A logo under /db-icons, or an emoji. */
  icon: { logo: string } | { emoji: string };
  port: number;
  available: boolean;
  local?: boolean;
}

export interface CatalogueCategory {
  id: string;
  title: string;
  subtitle: string;
  entries: CatalogueEntry[];
}

const logo = (file: string) => ({ logo: `/db-icons/${file}` });
const emoji = (e: string) => ({ emoji: e });

// The local entries lead to the Docker step, which creates an instance in a container.
export const CATALOGUE: CatalogueCategory[] = [
  {
    id: 'local',
    title: 'Local (Docker)',
    subtitle: 'Run databases locally in Docker',
    entries: [
      { id: 'local-postgresql', name: 'PostgreSQL', description: 'Run locally via Docker', color: '#336791', icon: logo('pg.svg'), port: 5432, available: true, local: true },
      { id: 'local-mysql', name: 'MySQL', description: 'Run locally via Docker', color: '#4479A1', icon: emoji('🐬'), port: 3306, available: true, local: true },
      { id: 'local-redis', name: 'Redis', description: 'Run locally via Docker', color: '#DC382D', icon: logo('redis.svg'), port: 6379, available: true, local: true },
      { id: 'local-mongodb', name: 'MongoDB', description: 'Run locally via Docker', color: '#47A248', icon: logo('mongo-db.svg'), port: 27017, available: true, local: true },
    ],
  },
  {
    id: 'relational',
    title: 'Relational',
    subtitle: 'Traditional SQL databases',
    entries: [
      { id: 'postgresql', name: 'PostgreSQL', description: 'Advanced open-source relational database', color: '#336791', icon: logo('pg.svg'), port: 5432, available: true },
      { id: 'mysql', name: 'MySQL', description: 'Popular open-source database', color: '#4479A1', icon: emoji('🐬'), port: 3306, available: false },
      { id: 'mariadb', name: 'MariaDB', description: 'MySQL-compatible database', color: '#C0765A', icon: emoji('🦭'), port: 3306, available: false },
      { id: 'sqlite', name: 'SQLite', description: 'Lightweight file-based database', color: '#003B57', icon: logo('sqlite.svg'), port: 0, available: true },
      { id: 'sqlserver', name: 'SQL Server', description: 'Microsoft enterprise database', color: '#CC2927', icon: emoji('🏢'), port: 1433, available: false },
      { id: 'oracle', name: 'Oracle', description: 'Enterprise-grade database', color: '#F80000', icon: emoji('🔴'), port: 1521, available: false },
    ],
  },
  {
    id: 'nosql',
    title: 'NoSQL',
    subtitle: 'Non-relational databases',
    entries: [
      { id: 'mongodb', name: 'MongoDB', description: 'Document-oriented database', color: '#47A248', icon: logo('mongo-db.svg'), port: 27017, available: true },
      { id: 'redis', name: 'Redis', description: 'In-memory data store', color: '#DC382D', icon: logo('redis.svg'), port: 6379, available: true },
      { id: 'cassandra', name: 'Cassandra', description: 'Distributed wide-column store', color: '#1287B1', icon: emoji('👁️'), port: 9042, available: false },
    ],
  },
  {
    id: 'cloud',
    title: 'Cloud & Serverless',
    subtitle: 'Modern cloud-native databases',
    entries: [
      { id: 'supabase', name: 'Supabase', description: 'Open-source Firebase alternative', color: '#3ECF8E', icon: emoji('⚡'), port: 5432, available: false },
      { id: 'planetscale', name: 'PlanetScale', description: 'Serverless MySQL platform', color: '#000000', icon: emoji('🪐'), port: 3306, available: false },
      { id: 'neon', name: 'Neon', description: 'Serverless PostgreSQL', color: '#00E599', icon: emoji('💚'), port: 5432, available: false },
      { id: 'cockroachdb', name: 'CockroachDB', description: 'Distributed SQL database', color: '#6933FF', icon: emoji('🪳'), port: 26257, available: false },
    ],
  },
  {
    id: 'warehouse',
    title: 'Data Warehouse',
    subtitle: 'Analytics and big data',
    entries: [
      { id: 'snowflake', name: 'Snowflake', description: 'Cloud data warehouse', color: '#29B5E8', icon: emoji('❄️'), port: 443, available: false },
      { id: 'bigquery', name: 'BigQuery', description: 'Google Cloud analytics', color: '#4285F4', icon: emoji('📊'), port: 443, available: false },
      { id: 'redshift', name: 'Redshift', description: 'AWS data warehouse', color: '#8C4FFF', icon: emoji('🔮'), port: 5439, available: false },
    ],
  },
];

export const PALETTE: { name: string; value: string }[] = [
  { name: 'Blue', value: '#58a6ff' },
  { name: 'Green', value: '#3fb950' },
  { name: 'Purple', value: '#a371f7' },
  { name: 'Pink', value: '#db61a2' },
  { name: 'Orange', value: '#d29922' },
  { name: 'Red', value: '#f85149' },
];

export const LOOPBACK_HOST = 'localhost';

export const randomPaletteColor = (random: () => number = Math.random): string => PALETTE[Math.floor(random() * PALETTE.length) % PALETTE.length].value;

export function newConnectionConfig(random: () => number = Math.random): ConnectionConfig {
  return { name: '', driver: 'postgresql', host: LOOPBACK_HOST, port: 5432, username: 'postgres', password: '', database: '', sslMode: 'prefer', color: randomPaletteColor(random), folderId: null, useSrv: false, options: null };
}

/** The entries whose name or description contains the text (ignoring case); empty categories left out. */
export function searchCatalogue(text: string, catalogue: CatalogueCategory[] = CATALOGUE): CatalogueCategory[] {
  const needle = text.trim().toLowerCase();
  if (!needle) return catalogue;
  return catalogue
    .map((c) => ({ ...c, entries: c.entries.filter((e) => e.name.toLowerCase().includes(needle) || e.description.toLowerCase().includes(needle)) }))
    .filter((c) => c.entries.length > 0);
}

/** The config after choosing a database kind: its port and the driver's defaults. */
export function applyDriverDefaults(config: ConnectionConfig, entry: CatalogueEntry, random: () => number = Math.random): ConnectionConfig {
  const driver = entry.id;
  const keepColor = PALETTE.some((p) => p.value === config.color);
  const next: ConnectionConfig = { ...config, driver, port: entry.port, color: keepColor ? config.color : randomPaletteColor(random) };
  next.host = driver === 'sqlite' ? '' : config.host || LOOPBACK_HOST;
  next.username = driver === 'redis' ? 'default' : driver === 'mongodb' ? 'root' : driver === 'sqlite' ? '' : config.username || 'postgres';
  next.database = driver === 'redis' ? '0' : driver === 'mongodb' ? 'test' : driver === 'sqlite' ? '' : config.database;
  next.sslMode = driver === 'redis' || driver === 'sqlite' ? 'disable' : config.sslMode;
  // A file takes no password and the form shows none: one typed or pasted for a server before
  // would be saved in the keychain with it, unseen.
  if (driver === 'sqlite') next.password = '';
  return next;
}

export const URL_SCHEMES = ['postgres://', 'postgresql://', 'redis://', 'rediss://', 'mongodb://', 'mongodb+srv://', 'sqlite://'];
export const SCHEME_ERROR = 'URL must start with postgresql://, redis://, rediss://, mongodb://, mongodb+srv://, or sqlite://';

/** What the URL field shows before parsing: nothing, the scheme error, or "parse". */
export function checkUrlText(url: string): 'blank' | 'scheme-error' | 'quiet' | 'parse' {
  const trimmed = url.trim();
  if (!trimmed) return 'blank';
  // Schemes are case-insensitive, as the back end reads them.
  const lower = trimmed.toLowerCase();
  if (URL_SCHEMES.some((s) => lower.startsWith(s))) return 'parse';
  return trimmed.includes('@') || trimmed.includes(':') ? 'scheme-error' : 'quiet';
}

/** The port a port field's text names: digits only, from 1 to 65535; null for anything else. */
export function parsePort(text: string): number | null {
  const digits = text.trim();
  if (!/^\d{1,5}$/.test(digits)) return null;
  const port = Number(digits);
  return port >= 1 && port <= 65535 ? port : null;
}

/**
 * Whether a Redis database index is one the back end connects to: empty (database 0) or a whole
 * number from 0 to 255, as its connection URL takes it. Any other text would be written as 0,
 * and the connection would work on another database than the one typed.
 */
export function isRedisDatabaseIndex(text: string): boolean {
  if (text === '') return true;
  const digits = text.startsWith('+') ? text.slice(1) : text;
  return /^\d+$/.test(digits) && Number(digits) <= 255;
}

/** A name is required; then a path for SQLite, a host for Redis and MongoDB, a host and a database for the others. */
export function isConfigComplete(config: ConnectionConfig): boolean {
  if (!config.name.trim()) return false;
  if (config.driver === 'sqlite') return !!config.database.trim();
  if (config.driver === 'redis') return !!config.host.trim() && isRedisDatabaseIndex(config.database);
  if (config.driver === 'mongodb') return !!config.host.trim();
  return !!config.host.trim() && !!config.database.trim();
}

export function uriSchemeLabel(driver: string, useSrv: boolean): string {
  if (driver === 'sqlite') return 'sqlite://...';
  if (driver === 'mongodb') return useSrv ? 'mongodb+srv://...' : 'mongodb://...';
  if (driver === 'redis') return 'redis://...';
  return 'postgres://...';
}

export function urlPlaceholder(driver: string): string {
  if (driver === 'redis') return 'redis://:password@localhost:6379/0';
  if (driver === 'sqlite') return 'sqlite:///path/to/database.db';
  if (driver === 'mongodb') return 'mongodb://user:password@localhost:27017/database';
  return 'postgresql://user:password@localhost:5432/database';
}

export const baseName = (path: string): string => path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);

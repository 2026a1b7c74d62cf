// The second line of a connection row: host and port, shortened so that long cloud host names fit.

/** The endpoint domain suffix of Amazon RDS instances. */
export const RDS_ENDPOINT_SUFFIX = '.rds.amazonaws.com';

const LOOPBACK = new Set(['localhost', '127.0.0.1']);

export function shortHostLabel(host: string, port: number | string): string {
  if (LOOPBACK.has(host)) return `${host}:${port}`;
  if (host.includes(RDS_ENDPOINT_SUFFIX)) return `${host.split('.')[0]}...rds:${port}`;
  if (host.length > 20) return `${host.slice(0, 12)}…${host.slice(-6)}:${port}`;
  return `${host}:${port}`;
}

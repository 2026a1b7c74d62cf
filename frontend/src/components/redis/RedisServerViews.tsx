// The key browser's Monitor view (keyspaces and quick read-only commands) and its Labs
// placeholder for the Redis areas still to come.

import { useAppStore } from '../../stores/appStore';
import type { SchemaInfo } from '../../types';
import { Button, SimpleTooltip } from '../ui';
import { redisQuickCommands } from './redisCommands';

export function RedisMonitorView({ schemas, connectionId }: { schemas: SchemaInfo[]; connectionId: string }) {
  const openQueryTab = useAppStore((s) => s.openQueryTab);
  return (
    <div className="flex flex-col gap-3 text-xs">
      <section>
        <h3 className="mb-1 font-semibold">Keyspaces</h3>
        <ul className="flex flex-col gap-0.5">
          {schemas.map((s) => (
            <li key={s.name} className="flex justify-between font-mono">
              <span>{s.name}</span>
              {s.tables[0] && <span className="text-text-muted">{s.tables[0]}</span>}
            </li>
          ))}
        </ul>
      </section>
      <section>
        <h3 className="mb-1 font-semibold">Quick commands</h3>
        <div className="flex flex-wrap gap-1">
          {redisQuickCommands.map((q) => (
            <Button
              key={q.label}
              size="sm"
              variant="outline"
              onClick={() => openQueryTab(connectionId, q.command.split(' ')[0], q.command, false, { autoExecute: true })}
            >
              {q.label}
            </Button>
          ))}
        </div>
      </section>
      <p className="text-[11px] text-text-muted">
        Destructive or server-wide commands (FLUSHALL, SHUTDOWN, etc.) should be run only from the command tab with care. Zentrova does not expose them here on purpose.
      </p>
    </div>
  );
}

export function RedisLabsView() {
  return (
    <div className="flex flex-col gap-2 text-xs">
      <h3 className="font-semibold">Advanced areas — roadmap</h3>
      <p className="text-text-muted">
        Full UIs for streams, pub/sub, cluster topology, and latency tooling match what you see in production Redis clients. They will plug in here over time without changing the Keys workflow.
      </p>
      <div className="flex flex-wrap gap-1">
        {[
          ['Streams', 'Consumer groups & entries'],
          ['Pub/Sub', 'Channels & messages'],
          ['Lua', 'Script cache'],
          ['Pipeline / Tx', 'MULTI / EXEC'],
          ['Geo / HLL', 'Specialized types'],
          ['Cluster', 'Nodes & slots'],
          ['Perf / Debug', 'SLOWLOG, LATENCY'],
        ].map(([label, tip]) => (
          <SimpleTooltip key={label} content={tip}>
            <span>
              <Button size="sm" variant="outline" disabled>
                {label}
              </Button>
            </span>
          </SimpleTooltip>
        ))}
      </div>
    </div>
  );
}

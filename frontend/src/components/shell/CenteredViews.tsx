// The main area's centred views, drawn without tabs: part of the first screen.

import type { ReactNode } from 'react';

function Hint({ keys, label }: { keys: string; label: string }) {
  return (
    <span className="flex items-center gap-1.5">
      <kbd className="rounded border border-border-default bg-bg-tertiary px-1.5 py-0.5 font-mono text-[10px] text-text-secondary">{keys}</kbd>
      <span>{label}</span>
    </span>
  );
}

export function Hints({ items }: { items: [string, string][] }) {
  return (
    <div className="mt-2 flex gap-4 text-xs text-text-muted" data-testid="shortcut-hints">
      {items.map(([keys, label]) => (
        <Hint key={label} keys={keys} label={label} />
      ))}
    </div>
  );
}

export function Centered({ children, testId }: { children: ReactNode; testId?: string }) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-4 px-6 text-center" data-testid={testId}>
      {children}
    </div>
  );
}

// Table mentions ("@name" or "@schema.name") drawn as chips inside a text.

import { Database } from 'lucide-react';
import { Children, type ReactNode } from 'react';

const MENTION = /@(\w+(?:\.\w+)?)/g;

export function MentionChip({ name }: { name: string }) {
  return (
    <span className="mx-0.5 inline-flex items-center gap-0.5 rounded bg-accent-primary-muted px-1 font-mono text-[11px] text-accent-primary" data-testid="mention-chip">
      <Database className="h-2.5 w-2.5" aria-hidden="true" />
      {name}
    </span>
  );
}

export function mentionNodes(text: string): ReactNode[] {
  const out: ReactNode[] = [];
  let last = 0;
  for (const m of text.matchAll(MENTION)) {
    const at = m.index ?? 0;
    if (at > last) out.push(text.slice(last, at));
    out.push(<MentionChip key={`${at}-${m[1]}`} name={m[1]} />);
    last = at + m[0].length;
  }
  if (last < text.length) out.push(text.slice(last));
  return out;
}

/** The children with the mentions of their plain texts as chips. */
export function withMentionChips(children: ReactNode): ReactNode {
  return Children.map(children, (child) => (typeof child === 'string' ? mentionNodes(child) : child));
}

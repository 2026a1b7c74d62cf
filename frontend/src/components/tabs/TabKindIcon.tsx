import { Braces, GitBranch, Table2, TerminalSquare } from 'lucide-react';
import type { TabType } from '../../stores/appStore';

const ICONS = { query: TerminalSquare, table: Table2, diagram: GitBranch, aggregation: Braces } as const;

export function TabKindIcon({ type, className }: { type: TabType; className?: string }) {
  const Icon = ICONS[type];
  return <Icon className={className ?? 'h-3.5 w-3.5'} aria-hidden="true" />;
}

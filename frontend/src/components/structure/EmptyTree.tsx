import { Database } from 'lucide-react';

/** The structure tree with no connected connection chosen (also drawn before its code loads). */
export function EmptyTree({ hasConnections }: { hasConnections: boolean }) {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-1.5 px-4 text-center">
      <Database className="h-6 w-6 text-text-muted/60" aria-hidden="true" />
      <div className="text-xs font-medium text-text-secondary">{hasConnections ? 'No active connection' : 'No connections yet'}</div>
      <div className="text-[11px] text-text-muted">{hasConnections ? 'Select a connection from above' : 'Add a connection to get started'}</div>
    </div>
  );
}

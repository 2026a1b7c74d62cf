// Stands in for a tab view whose module is not part of this build yet.

import { Construction } from 'lucide-react';

export function ViewPlaceholder({ text }: { text: string }) {
  return (
    <div className="flex h-full w-full flex-col items-center justify-center gap-2 text-center" data-testid="view-placeholder">
      <Construction className="h-6 w-6 text-text-muted/70" aria-hidden="true" />
      <p className="text-sm text-text-secondary">{text}</p>
    </div>
  );
}

export const QueryEditorPlaceholder = () => <ViewPlaceholder text="Query editor is not available yet in this build" />;
export const TableViewerPlaceholder = () => <ViewPlaceholder text="Table viewer is not available yet in this build" />;
export const DocumentBrowserPlaceholder = () => <ViewPlaceholder text="Document browser is not available yet in this build" />;
export const DiagramPlaceholder = () => <ViewPlaceholder text="ER diagram is not available yet in this build" />;
export const AggregationPlaceholder = () => <ViewPlaceholder text="Aggregation builder is not available yet in this build" />;

// A closable side panel standing in for a panel whose module has not landed.

import { X } from 'lucide-react';

export function PanelPlaceholder({ title, text, onClose, testId }: { title: string; text: string; onClose: () => void; testId: string }) {
  return (
    <aside
      role="complementary"
      aria-label={title}
      data-testid={testId}
      className="fixed top-3 right-3 bottom-3 z-50 flex w-[340px] flex-col rounded-xl border border-border-default bg-bg-secondary shadow-xl animate-slide-in-right"
    >
      <div className="flex h-11 items-center border-b border-border-muted px-4">
        <span className="flex-1 text-sm font-semibold text-text-primary">{title}</span>
        <button type="button" aria-label={`Close ${title}`} onClick={onClose} className="rounded-md p-1 text-text-muted hover:bg-bg-tertiary hover:text-text-primary">
          <X className="h-4 w-4" />
        </button>
      </div>
      <div className="flex flex-1 items-center justify-center p-6 text-center text-sm text-text-secondary">{text}</div>
    </aside>
  );
}

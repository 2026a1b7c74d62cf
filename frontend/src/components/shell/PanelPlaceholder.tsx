// A closable side panel standing in for the assistant until its module lands.

import { X } from 'lucide-react';
import { useAiStore } from '../../stores/aiStore';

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

/** Shown while the assistant store is open; it does not take Mod+K over, so the frame keeps toggling it. */
export function AiAssistantPlaceholder() {
  const open = useAiStore((s) => s.isOpen);
  if (!open) return null;
  return <PanelPlaceholder title="AI Assistant" text="The assistant is not available yet in this build" testId="ai-panel" onClose={() => useAiStore.getState().setOpen(false)} />;
}

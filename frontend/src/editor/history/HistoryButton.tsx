// The editor's "History" toolbar button with its popover anchored below it. The editor holds
// the open state (its Ctrl+H action toggles it too) through `useHistoryPopover`.

import { History } from 'lucide-react';
import { useCallback, useRef, useState } from 'react';
import { shortcutLabel } from '../../lib/platform';
import { HISTORY_ANCHOR_ATTRIBUTE, QueryHistoryPanel } from './QueryHistoryPanel';

export interface HistoryPopover {
  isOpen: boolean;
  toggle(): void;
  close(): void;
  loadWhenOpenRef: React.MutableRefObject<(() => void) | null>;
}

export function useHistoryPopover(): HistoryPopover {
  const [isOpen, setOpen] = useState(false);
  const loadWhenOpenRef = useRef<(() => void) | null>(null);
  const openRef = useRef(false);
  openRef.current = isOpen;
  const toggle = useCallback(() => {
    const next = !openRef.current;
    openRef.current = next;
    setOpen(next);
    // The panel mounts its loader on first render; wait for it when opening the first time.
    if (next) setTimeout(() => loadWhenOpenRef.current?.(), 0);
  }, []);
  const close = useCallback(() => {
    openRef.current = false;
    setOpen(false);
  }, []);
  return { isOpen, toggle, close, loadWhenOpenRef };
}

export interface HistoryButtonProps {
  popover: HistoryPopover;
  connectionId: string;
  databaseName?: string;
  onInsertQuery(query: string): void;
  onRunQuery(query: string): void;
}

export function HistoryButton({ popover, connectionId, databaseName, onInsertQuery, onRunQuery }: HistoryButtonProps) {
  return (
    <div className="relative">
      <button
        type="button"
        {...{ [HISTORY_ANCHOR_ATTRIBUTE]: '' }}
        title={`Query History (${shortcutLabel('H')})`}
        aria-expanded={popover.isOpen}
        className={`flex items-center gap-1 rounded px-2 py-1 text-xs hover:bg-bg-hover ${popover.isOpen ? 'bg-bg-hover text-text-primary' : 'text-text-secondary'}`}
        onClick={popover.toggle}
        data-testid="history-button"
      >
        <History className="h-3.5 w-3.5" aria-hidden="true" />
        History
      </button>
      <QueryHistoryPanel
        isOpen={popover.isOpen}
        onClose={popover.close}
        loadWhenOpenRef={popover.loadWhenOpenRef}
        connectionId={connectionId}
        databaseName={databaseName}
        onInsertQuery={onInsertQuery}
        onRunQuery={onRunQuery}
      />
    </div>
  );
}

// The read-only viewer of a text of any length: only the lines in view are drawn, so a value
// of many megabytes opens at once and scrolls without holding the page.

import { useMemo, useRef } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { Dialog, DialogContent, DialogDescription, DialogTitle } from '../ui/Dialog';
import { sizeLabel, viewerLine, viewerLineStarts } from './largeText';

const LINE_HEIGHT = 18;

export interface LargeTextViewerProps {
  /** The text shown; null closes the viewer. */
  text: string | null;
  title: string;
  onClose: () => void;
}

function Lines({ text }: { text: string }) {
  const starts = useMemo(() => viewerLineStarts(text), [text]);
  const scroller = useRef<HTMLDivElement>(null);
  const virtual = useVirtualizer({ count: starts.length, getScrollElement: () => scroller.current, estimateSize: () => LINE_HEIGHT, overscan: 20 });
  return (
    <div ref={scroller} className="h-[60vh] overflow-auto rounded-md border border-border-default bg-bg-primary font-mono text-[11px]" data-testid="large-text-lines">
      <div style={{ height: virtual.getTotalSize(), position: 'relative' }}>
        {virtual.getVirtualItems().map((item) => (
          <div key={item.index} className="absolute left-0 w-full px-2 whitespace-pre text-text-primary" style={{ top: item.start, height: LINE_HEIGHT, lineHeight: `${LINE_HEIGHT}px` }}>
            {viewerLine(text, starts, item.index)}
          </div>
        ))}
      </div>
    </div>
  );
}

export function LargeTextViewer({ text, title, onClose }: LargeTextViewerProps) {
  return (
    <Dialog open={text !== null} onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="max-w-[min(90vw,64rem)]" data-testid="large-text-viewer" onMouseDown={(e) => e.stopPropagation()}>
        <DialogTitle>{title}</DialogTitle>
        <DialogDescription className="mb-3">
          {text !== null ? `${text.length.toLocaleString()} characters (${sizeLabel(text.length)}), read-only` : ''}
        </DialogDescription>
        {text !== null && <Lines text={text} />}
      </DialogContent>
    </Dialog>
  );
}

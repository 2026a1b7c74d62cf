// The row a foreign-key cell points to, in a non-modal popover beside the cell. It is placed
// before it is first painted and again when it changes size or anything scrolls; a press
// outside, Escape or its close button closes it.

import { useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { Key, Loader2, X } from 'lucide-react';
import { classifyColumnType } from '../../sql';
import { useClickOutside } from '../../hooks/useClickOutside';
import type { ForeignKey, QueryResult } from '../../types';
import { DetailCellValue } from '../results';
import { placePopup, type PopupPosition } from './placePopup';

export const RELATED_WIDTH = 400;
export const RELATED_HEIGHT = 480;
export const RELATED_MIN_HEIGHT = 200;

export interface RelatedRecordState {
  isOpen: boolean;
  isLoading: boolean;
  foreignKey: ForeignKey | null;
  cellValue: unknown;
  relatedData: QueryResult | null;
  error: string | null;
  anchorRect: DOMRect | null;
}

export const closedRelatedRecord: RelatedRecordState = { isOpen: false, isLoading: false, foreignKey: null, cellValue: null, relatedData: null, error: null, anchorRect: null };

const valueText = (v: unknown) => (v === null || v === undefined ? 'NULL' : typeof v === 'object' ? JSON.stringify(v) : String(v));

export function RelatedRecordPopover({ state, onClose }: { state: RelatedRecordState; onClose: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  const [position, setPosition] = useState<PopupPosition | null>(null);
  useClickOutside(box, onClose, state.isOpen);

  useLayoutEffect(() => {
    if (!state.isOpen || !state.anchorRect) return;
    const anchor = state.anchorRect;
    const place = () =>
      setPosition(
        placePopup({ anchor, windowWidth: window.innerWidth, windowHeight: window.innerHeight, width: RELATED_WIDTH, preferredHeight: RELATED_HEIGHT, minHeight: RELATED_MIN_HEIGHT }),
      );
    place();
    const observer = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(place) : null;
    if (box.current && observer) observer.observe(box.current);
    window.addEventListener('scroll', place, true);
    window.addEventListener('resize', place);
    return () => {
      observer?.disconnect();
      window.removeEventListener('scroll', place, true);
      window.removeEventListener('resize', place);
    };
  }, [state.isOpen, state.anchorRect]);

  useLayoutEffect(() => {
    if (!state.isOpen) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        onClose();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [state.isOpen, onClose]);

  if (!state.isOpen || !state.foreignKey) return null;
  const fk = state.foreignKey;
  const row = state.relatedData?.rows?.[0];
  const columns = state.relatedData?.columns ?? [];
  const style = position
    ? { left: position.left, top: position.top, bottom: position.bottom, maxHeight: position.maxHeight, width: RELATED_WIDTH }
    : { left: 0, top: 0, width: RELATED_WIDTH, visibility: 'hidden' as const };

  return createPortal(
    <div
      ref={box}
      role="dialog"
      aria-modal="false"
      aria-label={`Related ${fk.referencedTable} record`}
      className="fixed z-[100] flex flex-col overflow-hidden rounded-lg border border-border-default bg-bg-elevated text-xs shadow-2xl"
      style={style}
      data-testid="related-record"
    >
      <div className="flex items-center gap-2 border-b border-border-default px-3 py-2">
        <div className="min-w-0 flex-1">
          <div className="truncate font-semibold text-text-primary">{fk.referencedTable}</div>
          <div className="truncate text-[10px] text-text-muted">Referenced by {fk.columns.join(', ')}</div>
        </div>
        <button type="button" aria-label="Close related record" onClick={onClose} className="rounded p-1 text-text-muted hover:bg-bg-hover">
          <X className="h-3.5 w-3.5" />
        </button>
      </div>
      <div className="min-h-0 flex-1 overflow-auto px-3 py-2">
        {state.isLoading ? (
          <div className="flex items-center gap-2 py-6 text-text-muted">
            <Loader2 className="h-4 w-4 animate-spin" />
            Loading related data...
          </div>
        ) : state.error ? (
          <div className="py-4">
            <div className="font-semibold text-text-primary">No data found</div>
            <div className="mt-1 text-accent-danger">{state.error}</div>
          </div>
        ) : !row ? (
          <div className="py-4 text-text-muted">No data available</div>
        ) : (
          <>
            <div className="mb-2 text-text-muted">
              Looking up: <span className="font-mono text-text-primary">{valueText(state.cellValue)}</span>
            </div>
            <dl className="flex flex-col gap-1">
              {columns.map((c) => (
                <div key={c.name} className="flex items-start gap-2 border-b border-border-muted py-1" data-testid="related-field" data-col={c.name}>
                  <dt className="flex w-36 shrink-0 items-center gap-1">
                    {c.isPrimaryKey && <Key className="h-3 w-3 text-accent-warning" aria-label="Primary key" />}
                    <span className="truncate font-medium text-text-primary">{c.name}</span>
                    <span className="truncate font-mono text-[10px] text-text-muted">{c.dataType}</span>
                  </dt>
                  <dd className="min-w-0 flex-1 break-words">
                    <DetailCellValue value={row[c.name]} typeClass={classifyColumnType(c.dataType)} />
                  </dd>
                </div>
              ))}
            </dl>
          </>
        )}
      </div>
      <div className="border-t border-border-default px-3 py-1.5 text-[10px] text-text-muted">
        {columns.length} columns • FK: {fk.name}
      </div>
    </div>,
    document.body,
  );
}

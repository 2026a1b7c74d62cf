// The database a MongoDB tab runs against: a button with the current name and a filterable
// list of the connection's databases, driven by the keyboard or the pointer.

import { ChevronDown, Database } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { toError } from '../../services';
import { filterDatabaseNames, forgetDatabaseNames, loadDatabaseNames } from './databaseNames';

export interface DatabasePickerProps {
  connectionId: string;
  current: string | undefined;
  onSelect(name: string): void;
}

export function DatabasePicker({ connectionId, current, onSelect }: DatabasePickerProps) {
  const [open, setOpen] = useState(false);
  const [names, setNames] = useState<string[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [filter, setFilter] = useState('');
  const [highlight, setHighlight] = useState(0);
  const [box, setBox] = useState<{ left: number; top: number; width: number } | null>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const popoverRef = useRef<HTMLDivElement>(null);
  const filterRef = useRef<HTMLInputElement>(null);

  const load = useCallback(() => {
    setError(null);
    setNames(null);
    loadDatabaseNames(connectionId).then(setNames, (e: unknown) => setError(toError(e) || 'Failed to load databases'));
  }, [connectionId]);

  useLayoutEffect(() => {
    if (!open || !buttonRef.current) return;
    const rect = buttonRef.current.getBoundingClientRect();
    setBox({ left: rect.left, top: rect.bottom + 4, width: Math.min(280, Math.max(200, rect.width)) });
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onPointer = (event: MouseEvent) => {
      const target = event.target as Node;
      if (popoverRef.current?.contains(target) || buttonRef.current?.contains(target)) return;
      setOpen(false);
    };
    document.addEventListener('mousedown', onPointer);
    return () => document.removeEventListener('mousedown', onPointer);
  }, [open]);

  const toggle = () => {
    if (open) {
      setOpen(false);
      return;
    }
    setFilter('');
    setHighlight(0);
    setOpen(true);
    load();
    setTimeout(() => filterRef.current?.focus(), 0);
  };

  const shown = filterDatabaseNames(names ?? [], filter);
  const choose = (name: string) => {
    onSelect(name);
    setOpen(false);
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      if (shown.length === 0) return;
      const step = event.key === 'ArrowDown' ? 1 : -1;
      setHighlight((h) => (h + step + shown.length) % shown.length);
    } else if (event.key === 'Enter') {
      event.preventDefault();
      if (shown[highlight] !== undefined) choose(shown[highlight]);
    } else if (event.key === 'Tab') {
      setOpen(false);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      setOpen(false);
      buttonRef.current?.focus();
    }
  };

  return (
    <>
      <button
        ref={buttonRef}
        type="button"
        aria-label="Select database"
        className="flex items-center gap-1 rounded px-2 py-1 text-xs text-text-secondary hover:bg-bg-hover"
        onClick={toggle}
        data-testid="database-picker"
      >
        <Database className="h-3 w-3" aria-hidden="true" />
        <span className="max-w-[140px] truncate">{current || 'Select DB'}</span>
        <ChevronDown className="h-3 w-3" aria-hidden="true" />
      </button>
      {open && box && (
        <div
          ref={popoverRef}
          role="dialog"
          aria-label="Select database"
          className="fixed z-[90] flex max-h-[320px] flex-col rounded-lg border border-border-default bg-bg-secondary shadow-xl"
          style={{ left: box.left, top: box.top, minWidth: box.width, maxWidth: 280 }}
          onKeyDown={onKeyDown}
        >
          <input
            ref={filterRef}
            className="m-2 rounded border border-border-default bg-bg-primary px-2 py-1 text-xs outline-none"
            placeholder="Filter databases…"
            aria-label="Filter databases…"
            value={filter}
            onChange={(e) => {
              setFilter(e.target.value);
              setHighlight(0);
            }}
          />
          <div className="min-h-0 flex-1 overflow-y-auto" role="listbox">
            {error !== null ? (
              <div className="px-3 py-2 text-xs text-accent-danger">
                {error}{' '}
                <button
                  type="button"
                  className="underline"
                  onClick={() => {
                    forgetDatabaseNames(connectionId);
                    load();
                  }}
                >
                  Retry
                </button>
              </div>
            ) : names === null ? (
              <div className="px-3 py-2 text-xs text-text-muted">Loading databases…</div>
            ) : shown.length === 0 ? (
              <div className="px-3 py-2 text-xs text-text-muted">No databases found.</div>
            ) : (
              shown.map((name, i) => (
                <div
                  key={name}
                  role="option"
                  aria-selected={i === highlight}
                  className={`flex cursor-pointer items-center justify-between px-3 py-1 text-xs ${i === highlight ? 'bg-bg-hover text-text-primary' : 'text-text-secondary'}`}
                  onMouseEnter={() => setHighlight(i)}
                  onClick={() => choose(name)}
                >
                  <span className="truncate">{name}</span>
                  {name === current && <span className="text-[10px] text-accent-primary">active</span>}
                </div>
              ))
            )}
          </div>
          <div className="flex gap-3 border-t border-border-subtle px-3 py-1 text-[10px] text-text-muted">
            <span>↑↓ navigate</span>
            <span>↵ select</span>
            <span>esc close</span>
          </div>
        </div>
      )}
    </>
  );
}

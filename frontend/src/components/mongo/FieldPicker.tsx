// A field box with a drop-down of known paths: prefix matches first, grouped by first segment.

import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { fieldPickerOptions } from './fieldCatalog';

export interface FieldPickerProps {
  value: string;
  options: string[];
  placeholder?: string;
  disabled?: boolean;
  onChange(value: string): void;
}

export function FieldPicker({ value, options, placeholder = 'field', disabled, onChange }: FieldPickerProps) {
  const [text, setText] = useState(value);
  const [open, setOpen] = useState(false);
  const [typed, setTyped] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const [rect, setRect] = useState<DOMRect | null>(null);
  const box = useRef<HTMLInputElement>(null);
  const closeTimer = useRef<number | undefined>(undefined);
  useEffect(() => setText(value), [value]);
  useEffect(() => {
    if (!open) return;
    const place = () => box.current && setRect(box.current.getBoundingClientRect());
    place();
    window.addEventListener('scroll', place, true);
    window.addEventListener('resize', place);
    return () => {
      window.removeEventListener('scroll', place, true);
      window.removeEventListener('resize', place);
    };
  }, [open]);
  useEffect(() => () => window.clearTimeout(closeTimer.current), []);

  const shown = fieldPickerOptions(options, typed ? text : '');
  const take = (v: string) => {
    setText(v);
    setOpen(false);
    if (v !== value) onChange(v);
  };

  return (
    <>
      <input
        ref={box}
        value={text}
        disabled={disabled}
        placeholder={placeholder}
        aria-label="Field"
        className="h-7 w-[160px] rounded border border-border-default bg-bg-primary px-2 font-mono text-[11px] outline-none focus:border-accent-primary"
        onFocus={(e) => {
          e.target.select();
          setTyped(false);
          setOpen(true);
        }}
        onChange={(e) => {
          setText(e.target.value);
          setTyped(true);
          setOpen(true);
          setHighlight(0);
        }}
        onBlur={() => {
          closeTimer.current = window.setTimeout(() => {
            setOpen(false);
            if (text !== value) onChange(text);
          }, 120);
        }}
        onKeyDown={(e) => {
          if (e.key === 'ArrowDown') {
            e.preventDefault();
            if (!open) setOpen(true);
            else setHighlight((h) => Math.min(h + 1, shown.length - 1));
          } else if (e.key === 'ArrowUp') {
            e.preventDefault();
            setHighlight((h) => Math.max(h - 1, 0));
          } else if (e.key === 'Enter') {
            e.preventDefault();
            take(open && shown[highlight] ? shown[highlight] : text);
          } else if (e.key === 'Escape') {
            setOpen(false);
          }
        }}
      />
      {open &&
        rect &&
        shown.length > 0 &&
        createPortal(
          <div
            role="listbox"
            className="fixed z-[200] max-h-64 overflow-auto rounded border border-border-default bg-bg-secondary py-1 shadow-lg"
            style={{ top: rect.bottom + 2, left: rect.left, minWidth: Math.max(220, rect.width) }}
          >
            {shown.map((o, i) => {
              const dot = o.lastIndexOf('.');
              return (
                <div
                  key={o}
                  role="option"
                  aria-selected={i === highlight}
                  className={`cursor-pointer px-2 py-0.5 font-mono text-[11px] ${i === highlight ? 'bg-bg-hover' : ''}`}
                  onMouseDown={(e) => {
                    e.preventDefault();
                    take(o);
                  }}
                >
                  {dot >= 0 && <span className="text-text-muted">{o.slice(0, dot + 1)}</span>}
                  <span>{o.slice(dot + 1)}</span>
                </div>
              );
            })}
          </div>,
          document.body,
        )}
    </>
  );
}

// The model chooser under the panel's title: models of providers without a key are dimmed and
// cannot be chosen.

import { Check, ChevronDown, KeyRound } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useAiStore } from '../../stores/aiStore';

const LIST_WIDTH = 224;
const LIST_MAX_HEIGHT = 272;

export function ModelSelector() {
  const models = useAiStore((s) => s.availableModels);
  const selected = useAiStore((s) => s.selectedModel);
  const [open, setOpen] = useState(false);
  const [place, setPlace] = useState<{ top?: number; bottom?: number; right: number }>({ right: 0 });
  const button = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    void useAiStore.getState().loadAvailableModels();
  }, []);
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open]);
  useLayoutEffect(() => {
    if (!open) return;
    const measure = () => {
      const r = button.current?.getBoundingClientRect();
      if (!r) return;
      const below = window.innerHeight - r.bottom;
      const right = window.innerWidth - r.right;
      setPlace(below < LIST_MAX_HEIGHT && r.top > below ? { bottom: window.innerHeight - r.top + 4, right } : { top: r.bottom + 4, right });
    };
    measure();
    window.addEventListener('resize', measure);
    window.addEventListener('scroll', measure, true);
    return () => {
      window.removeEventListener('resize', measure);
      window.removeEventListener('scroll', measure, true);
    };
  }, [open]);
  const current = models.find((m) => m.id === selected);
  return (
    <>
      <button ref={button} type="button" onClick={() => setOpen(!open)} className="inline-flex max-w-[180px] items-center gap-0.5 truncate text-[10px] text-text-muted hover:text-text-primary" aria-label="Model" data-testid="model-selector">
        <span className="truncate">{current?.name ?? selected}</span>
        <ChevronDown className="h-3 w-3 shrink-0" />
      </button>
      {open &&
        createPortal(
          <div
            className="fixed inset-0 z-[70]"
            role="presentation"
            onMouseDown={(e) => e.target === e.currentTarget && setOpen(false)}
            onKeyDown={(e) => ['Escape', 'Enter', ' '].includes(e.key) && setOpen(false)}
          >
            <div role="listbox" aria-label="Models" className="fixed overflow-y-auto rounded-lg border border-border-default bg-bg-elevated p-1 shadow-xl" style={{ width: LIST_WIDTH, maxHeight: LIST_MAX_HEIGHT, ...place }}>
              {models.length === 0 && <div className="px-2 py-1.5 text-[11px] text-text-muted">No models available</div>}
              {models.map((m) => (
                <button
                  key={m.id}
                  type="button"
                  role="option"
                  aria-selected={m.id === selected}
                  aria-disabled={!m.isConfigured}
                  onClick={() => {
                    if (!m.isConfigured) return;
                    useAiStore.getState().setSelectedModel(m.id);
                    setOpen(false);
                  }}
                  className={`flex w-full items-center gap-2 rounded px-2 py-1 text-left text-[11px] ${m.isConfigured ? 'hover:bg-bg-hover' : 'cursor-not-allowed opacity-50'}`}
                >
                  <span className="min-w-0 flex-1">
                    <span className="block truncate text-text-primary">{m.name}</span>
                    <span className="block truncate text-[10px] text-text-muted">{m.provider}</span>
                  </span>
                  {!m.isConfigured && <KeyRound className="h-3 w-3 text-text-muted" aria-hidden="true" />}
                  {m.isConfigured && m.id === selected && <Check className="h-3 w-3 text-accent-primary" aria-hidden="true" />}
                </button>
              ))}
            </div>
          </div>,
          document.body,
        )}
    </>
  );
}

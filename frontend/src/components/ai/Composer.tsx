// The composer: the mode switch, suggestion chips, and the text area with table mentions
// highlighted in place and completed after "@".

import { ArrowUp, Square } from 'lucide-react';
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useAppStore } from '../../stores/appStore';
import { useAiStore } from '../../stores/aiStore';
import { contextSuggestions, mentionQuery, mentionCandidates, acceptMention, MENTION_LIST_SIZE } from './composerModel';

const SELECTION_STYLE_ID = 'ai-mention-textarea-selection-style';
const MAX_HEIGHT = 120;

function ensureSelectionStyle(): void {
  if (document.getElementById(SELECTION_STYLE_ID)) return;
  const style = document.createElement('style');
  style.id = SELECTION_STYLE_ID;
  style.textContent = '.ai-mention-textarea::selection{color:transparent;background:rgba(99, 102, 241, 0.2);}';
  document.head.appendChild(style);
}

function ModeSwitch() {
  const mode = useAiStore((s) => s.preferredMode);
  const modes = [
    { id: 'query_editor' as const, label: 'Query Editor', tip: 'AI will write SQL queries to the editor — opens new query tabs as needed' },
    { id: 'table_viewer' as const, label: 'Table Viewer', tip: 'AI will open and filter table tabs — creates new table tabs as needed' },
  ];
  return (
    <div className="flex gap-0.5 rounded-md bg-bg-tertiary p-0.5" role="group" aria-label="Mode">
      {modes.map((m) => (
        <button
          key={m.id}
          type="button"
          title={m.tip}
          aria-pressed={mode === m.id}
          onClick={() => useAiStore.getState().setPreferredMode(m.id)}
          className={`rounded px-1.5 py-0.5 text-[10px] ${mode === m.id ? 'bg-bg-elevated text-text-primary shadow-sm' : 'text-text-muted hover:text-text-primary'}`}
        >
          {m.label}
        </button>
      ))}
    </div>
  );
}

function Highlighted({ text }: { text: string }) {
  const pieces: { t: string; mention: boolean }[] = [];
  let last = 0;
  for (const m of text.matchAll(/(^|\s)(@[\w.]+)/g)) {
    const at = (m.index ?? 0) + m[1].length;
    if (at > last) pieces.push({ t: text.slice(last, at), mention: false });
    pieces.push({ t: m[2], mention: true });
    last = at + m[2].length;
  }
  pieces.push({ t: text.slice(last) + '\u200b', mention: false });
  return (
    <>
      {pieces.map((p, i) => (p.mention ? <mark key={i} className="rounded bg-accent-primary-muted text-accent-primary">{p.t}</mark> : <span key={i}>{p.t}</span>))}
    </>
  );
}

export function Composer({ connectionId }: { connectionId: string }) {
  const input = useAiStore((s) => s.inputValue);
  const generating = useAiStore((s) => s.isGenerating);
  const objects = useAppStore((s) => s.databaseObjects);
  const tabs = useAppStore((s) => s.tabs);
  const activeTabId = useAppStore((s) => s.activeTabId);
  const area = useRef<HTMLTextAreaElement>(null);
  const [caret, setCaret] = useState(0);
  const [highlight, setHighlight] = useState(0);
  const [dismissed, setDismissed] = useState<string | null>(null);
  useEffect(ensureSelectionStyle, []);
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(el.scrollHeight, MAX_HEIGHT)}px`;
  }, [input]);

  const query = mentionQuery(input, caret);
  const candidates = useMemo(() => (query === null ? [] : mentionCandidates(objects, query)), [objects, query]);
  const listOpen = query !== null && candidates.length > 0 && dismissed !== `${caret}:${input}`;
  const active = tabs.find((t) => t.data.id === activeTabId);
  const chips = !generating && input === '' ? contextSuggestions(active).slice(0, 3) : [];

  const setText = (text: string, at?: number) => {
    useAiStore.getState().setInputValue(text);
    if (at !== undefined) {
      setCaret(at);
      requestAnimationFrame(() => area.current?.setSelectionRange(at, at));
    }
  };
  const accept = (name: string) => {
    const next = acceptMention(input, caret, name);
    if (next) setText(next.text, next.caret);
    setHighlight(0);
  };
  const send = () => {
    if (!input.trim() || generating) return;
    void useAiStore.getState().sendMessage(connectionId);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (listOpen) {
      const n = Math.min(candidates.length, MENTION_LIST_SIZE);
      if (e.key === 'ArrowDown') return (e.preventDefault(), setHighlight((highlight + 1) % n));
      if (e.key === 'ArrowUp') return (e.preventDefault(), setHighlight((highlight - 1 + n) % n));
      if (e.key === 'Tab' || e.key === 'Enter') return (e.preventDefault(), accept(candidates[Math.min(highlight, n - 1)]));
      if (e.key === 'Escape') return (e.preventDefault(), setDismissed(`${caret}:${input}`));
    }
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      send();
    }
  };

  return (
    <div className="border-t border-border-muted p-2" data-testid="ai-composer">
      <div className="mb-1.5 flex items-center gap-1.5">
        <ModeSwitch />
      </div>
      {chips.length > 0 && (
        <div className="mb-1.5 flex flex-wrap gap-1">
          {chips.map((c) => (
            <button key={c} type="button" onClick={() => setText(c.endsWith('...') ? `${c.slice(0, -3)} ` : c)} className="rounded-full border border-border-default px-2 py-0.5 text-[10px] text-text-secondary hover:bg-bg-hover">
              {c}
            </button>
          ))}
        </div>
      )}
      <div className="relative">
        {listOpen && (
          <div className="absolute right-0 bottom-full left-0 mb-1 rounded-lg border border-border-default bg-bg-elevated p-1 shadow-lg" role="listbox" aria-label="Tables & Views">
            <div className="px-1.5 py-0.5 text-[9px] font-semibold tracking-wide text-text-muted uppercase">Tables &amp; Views</div>
            {candidates.map((c, i) => (
              <div
                key={c}
                role="option"
                aria-selected={i === highlight}
                onMouseDown={(e) => {
                  e.preventDefault();
                  accept(c);
                }}
                className={`cursor-pointer truncate rounded px-1.5 py-0.5 font-mono text-[11px] ${i === highlight ? 'bg-accent-primary-muted text-accent-primary' : 'text-text-primary'}`}
              >
                {c}
              </div>
            ))}
          </div>
        )}
        <div className="flex items-end gap-1.5 rounded-lg border border-border-default bg-bg-primary px-2 py-1.5 focus-within:border-accent-primary">
          <div className="relative min-w-0 flex-1">
            <div aria-hidden="true" className="pointer-events-none absolute inset-0 overflow-hidden text-xs leading-5 break-words whitespace-pre-wrap text-text-primary">
              <Highlighted text={input} />
            </div>
            <textarea
              ref={area}
              rows={1}
              value={input}
              aria-label="Message"
              placeholder="Ask about your database... (use @ to reference tables)"
              onChange={(e) => {
                setText(e.target.value);
                setCaret(e.target.selectionStart ?? e.target.value.length);
                setHighlight(0);
              }}
              onSelect={(e) => setCaret(e.currentTarget.selectionStart ?? 0)}
              onKeyDown={onKeyDown}
              className="ai-mention-textarea relative block w-full resize-none bg-transparent text-xs leading-5 text-transparent caret-text-primary outline-none placeholder:text-text-muted"
              style={{ maxHeight: MAX_HEIGHT }}
            />
          </div>
          {generating ? (
            <button type="button" aria-label="Stop generating" title="Stop generating" onClick={() => useAiStore.getState().cancelGeneration()} className="rounded-md bg-accent-danger p-1 text-white">
              <Square className="h-3 w-3" />
            </button>
          ) : (
            <button type="button" aria-label="Send message" title="Send message" disabled={!input.trim()} onClick={send} className="rounded-md bg-accent-primary p-1 text-white disabled:opacity-40">
              <ArrowUp className="h-3 w-3" />
            </button>
          )}
        </div>
      </div>
    </div>
  );
}

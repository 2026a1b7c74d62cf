// The floating assistant window: movable by its header, resizable from eight handles, reduced
// to a pill when minimised, filling a narrow window, with the chat and settings views. It
// listens for Mod+K itself once mounted.

import { Bot, Maximize2, Minus, Settings, Sparkles, Trash2, X } from 'lucide-react';
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { BOTTOM_MARGIN, savePanelLayout } from '../../assistant/panelLayout';
import { useAppStore } from '../../stores/appStore';
import { useAiStore } from '../../stores/aiStore';
import { AiSettingsView } from './AiSettingsView';
import { Composer } from './Composer';
import { mentionsOf } from './composerModel';
import { MessageView } from './MessageView';
import { ModelSelector } from './ModelSelector';

export const COMPACT_WIDTH = 640;
export const COMPACT_MARGIN = 16;
export const WIDTH_LIMITS = [340, 800] as const;
export const HEIGHT_LIMITS = [380, 900] as const;
export const MINIMIZED_WIDTH = 180;
export const DRAG_THRESHOLD = 5;
const QUICK_PROMPTS = ['Describe my schema', 'Write a SELECT query', 'Optimize this query', 'Explain this table'];

type Edge = 'n' | 's' | 'e' | 'w' | 'ne' | 'nw' | 'se' | 'sw';

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The size and position after dragging an edge by (dx, dy). */
export function resizeFrom(edge: Edge, start: { x: number; y: number; width: number; height: number }, dx: number, dy: number) {
  let { x, y, width, height } = start;
  if (edge.includes('e')) width = clamp(start.width + dx, ...WIDTH_LIMITS);
  if (edge.includes('w')) {
    width = clamp(start.width - dx, ...WIDTH_LIMITS);
    x = start.x + (start.width - width);
  }
  if (edge.includes('s')) height = clamp(start.height + dy, ...HEIGHT_LIMITS);
  if (edge.includes('n')) {
    height = clamp(start.height - dy, ...HEIGHT_LIMITS);
    y = start.y + (start.height - height);
  }
  return { position: { x, y }, size: { width, height } };
}

function useWindowWidth(): number {
  const [width, setWidth] = useState(window.innerWidth);
  useEffect(() => {
    const on = () => setWidth(window.innerWidth);
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);
  return width;
}

/** A press that follows the mouse; reports whether it moved beyond the drag threshold. */
function startDrag(event: ReactMouseEvent, width: number, onEnd?: (moved: boolean) => void) {
  const { position } = useAiStore.getState();
  const grab = { x: event.clientX - position.x, y: event.clientY - position.y };
  const origin = { x: event.clientX, y: event.clientY };
  let moved = false;
  const move = (e: MouseEvent) => {
    if (Math.abs(e.clientX - origin.x) > DRAG_THRESHOLD || Math.abs(e.clientY - origin.y) > DRAG_THRESHOLD) moved = true;
    useAiStore.getState().setPosition({
      x: clamp(e.clientX - grab.x, 0, Math.max(0, window.innerWidth - width)),
      y: clamp(e.clientY - grab.y, 0, Math.max(0, window.innerHeight - BOTTOM_MARGIN)),
    });
  };
  const up = () => {
    window.removeEventListener('mousemove', move);
    window.removeEventListener('mouseup', up);
    const s = useAiStore.getState();
    savePanelLayout(s.position, s.size);
    onEnd?.(moved);
  };
  window.addEventListener('mousemove', move);
  window.addEventListener('mouseup', up);
}

function ResizeHandles() {
  const handles: { edge: Edge; className: string; cursor: string }[] = [
    { edge: 'n', className: 'top-0 right-3 left-3 h-1.5', cursor: 'ns-resize' },
    { edge: 's', className: 'right-3 bottom-0 left-3 h-1.5', cursor: 'ns-resize' },
    { edge: 'e', className: 'top-3 right-0 bottom-3 w-1.5', cursor: 'ew-resize' },
    { edge: 'w', className: 'top-3 bottom-3 left-0 w-1.5', cursor: 'ew-resize' },
    { edge: 'ne', className: 'top-0 right-0 h-3 w-3', cursor: 'nesw-resize' },
    { edge: 'nw', className: 'top-0 left-0 h-3 w-3', cursor: 'nwse-resize' },
    { edge: 'se', className: 'right-0 bottom-0 h-3 w-3', cursor: 'nwse-resize' },
    { edge: 'sw', className: 'bottom-0 left-0 h-3 w-3', cursor: 'nesw-resize' },
  ];
  const begin = (edge: Edge) => (event: ReactMouseEvent) => {
    event.preventDefault();
    event.stopPropagation();
    const { position, size } = useAiStore.getState();
    const start = { ...position, ...size };
    const move = (e: MouseEvent) => {
      const next = resizeFrom(edge, start, e.clientX - event.clientX, e.clientY - event.clientY);
      useAiStore.setState(next);
    };
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
      const s = useAiStore.getState();
      savePanelLayout(s.position, s.size);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };
  return (
    <>
      {handles.map((h) => (
        <div key={h.edge} data-resize={h.edge} onMouseDown={begin(h.edge)} className={`absolute z-10 ${h.className}`} style={{ cursor: h.cursor }} />
      ))}
    </>
  );
}

// The list alone follows the stream: the composer below it is not drawn again for every frame
// of an answer.
function MessageList({ connectionId }: { connectionId: string | null }) {
  const messages = useAiStore((s) => s.messages);
  const list = useRef<HTMLDivElement>(null);
  // One scroll per frame however many pieces arrive in it; the list itself is scrolled, which
  // spares the search for scrollable ancestors that scrolling its last child into view costs.
  useEffect(() => {
    const frame = requestAnimationFrame(() => list.current?.scrollTo?.({ top: list.current.scrollHeight, behavior: 'smooth' }));
    return () => cancelAnimationFrame(frame);
  }, [messages]);
  return (
    <div ref={list} className="min-h-0 flex-1 overflow-y-auto p-3" data-testid="ai-messages">
      {messages.length === 0 ? (
        <div className="flex h-full flex-col items-center justify-center gap-2 text-center">
          <Bot className="h-8 w-8 text-accent-primary" aria-hidden="true" />
          <div className="text-sm font-medium text-text-primary">How can I help?</div>
          {connectionId ? (
            <>
              <div className="max-w-[280px] text-[11px] text-text-muted">Ask me to write queries, explain schemas, or optimize your SQL. Use @ to reference specific tables.</div>
              <div className="mt-1 flex flex-wrap justify-center gap-1">
                {QUICK_PROMPTS.map((p) => (
                  <button key={p} type="button" onClick={() => useAiStore.getState().setInputValue(p)} className="rounded-full border border-border-default px-2 py-0.5 text-[10px] text-text-secondary hover:bg-bg-hover">
                    {p}
                  </button>
                ))}
              </div>
            </>
          ) : (
            <div className="text-[11px] text-text-muted">Connect to a database first to get contextual AI assistance.</div>
          )}
        </div>
      ) : (
        <div className="flex flex-col gap-3">
          {messages.map((m) => <MessageView key={m.id} message={m} />)}
        </div>
      )}
    </div>
  );
}

function ChatView() {
  const connectionId = useAppStore((s) => s.activeConnectionId);
  return (
    <>
      <MessageList connectionId={connectionId} />
      {connectionId ? <Composer connectionId={connectionId} /> : <div className="border-t border-border-muted p-3 text-center text-[11px] text-text-muted">Connect to a database to start chatting</div>}
    </>
  );
}

function HeaderButton({ label, onClick, active, children }: { label: string; onClick: () => void; active?: boolean; children: React.ReactNode }) {
  return (
    <button type="button" aria-label={label} title={label} onClick={onClick} className={`rounded-md p-1 ${active ? 'bg-accent-primary-muted text-accent-primary' : 'text-text-muted hover:bg-bg-hover hover:text-text-primary'}`}>
      {children}
    </button>
  );
}

export function AiAssistantPanel() {
  const isOpen = useAiStore((s) => s.isOpen);
  const minimized = useAiStore((s) => s.isMinimized);
  const position = useAiStore((s) => s.position);
  const size = useAiStore((s) => s.size);
  const view = useAiStore((s) => s.panelView);
  const hasMessages = useAiStore((s) => s.messages.length > 0);
  const input = useAiStore((s) => s.inputValue);
  const windowWidth = useWindowWidth();
  const compact = windowWidth < COMPACT_WIDTH;

  useEffect(() => {
    const next = mentionsOf(input);
    const current = useAiStore.getState().contextTables;
    if (next.length !== current.length || next.some((n, i) => n !== current[i])) useAiStore.getState().setContextTables(next);
  }, [input]);

  if (!isOpen) return null;
  const store = useAiStore.getState();
  const frame = compact
    ? { left: COMPACT_MARGIN, top: COMPACT_MARGIN, right: COMPACT_MARGIN, bottom: COMPACT_MARGIN }
    : { left: position.x, top: position.y, width: size.width, height: size.height };

  const pillPlace = compact ? { right: COMPACT_MARGIN, bottom: COMPACT_MARGIN } : { left: position.x, top: position.y };
  return (
    <>
      {minimized && (
        <button
          type="button"
          data-testid="ai-pill"
          className="fixed z-50 flex items-center gap-1.5 rounded-full border border-border-default bg-bg-elevated px-3 py-1.5 text-xs font-medium text-text-primary shadow-lg"
          style={pillPlace}
          onMouseDown={(e) => {
            if (compact) return;
            startDrag(e, MINIMIZED_WIDTH, (moved) => !moved && useAiStore.getState().restore());
          }}
          onClick={() => compact && useAiStore.getState().restore()}
        >
          <Sparkles className="h-3.5 w-3.5 text-accent-primary" aria-hidden="true" />
          AI Assistant
          <Maximize2 className="h-3 w-3 text-text-muted" aria-hidden="true" />
        </button>
      )}
      <section
        role="dialog"
        aria-label="AI Assistant"
        data-testid="ai-panel"
        data-compact={compact || undefined}
        className={`fixed z-50 flex flex-col overflow-hidden rounded-xl border border-border-default bg-bg-surface shadow-2xl ${minimized ? 'hidden' : ''}`}
        style={frame}
      >
        {!compact && <ResizeHandles />}
        <header
          className="flex shrink-0 items-center gap-2 border-b border-border-muted px-3 py-2 select-none"
          style={{ cursor: compact ? 'default' : 'move' }}
          onMouseDown={(e) => {
            if (compact || (e.target as HTMLElement).closest('button, input, a, [role="listbox"]')) return;
            e.preventDefault();
            startDrag(e, size.width);
          }}
        >
          <Sparkles className="h-4 w-4 text-accent-primary" aria-hidden="true" />
          <div className="min-w-0 flex-1">
            <div className="text-xs font-semibold text-text-primary">AI Assistant</div>
            <ModelSelector />
          </div>
          {!compact && view === 'chat' && hasMessages && (
            <HeaderButton label="Clear chat" onClick={() => store.clearMessages()}>
              <Trash2 className="h-3.5 w-3.5" />
            </HeaderButton>
          )}
          {!compact && (
            <HeaderButton label="AI Settings" active={view === 'settings'} onClick={() => store.setPanelView(view === 'settings' ? 'chat' : 'settings')}>
              <Settings className="h-3.5 w-3.5" />
            </HeaderButton>
          )}
          {!compact && (
            <HeaderButton label="Minimize" onClick={() => store.minimize()}>
              <Minus className="h-3.5 w-3.5" />
            </HeaderButton>
          )}
          <HeaderButton label="Close (Esc)" onClick={() => store.close()}>
            <X className="h-3.5 w-3.5" />
          </HeaderButton>
        </header>
        {view === 'settings' ? <AiSettingsView /> : <ChatView />}
      </section>
    </>
  );
}

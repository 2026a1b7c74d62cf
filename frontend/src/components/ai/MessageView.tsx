// One message of the conversation: the user's bubble with its mentions, or the assistant's
// answer parsed into Markdown, tool steps and cards. A streaming answer is parsed at most once
// per 120 ms of quiet, so a fast stream costs one parse, not one per piece.

import { AlertCircle, Bot, User } from 'lucide-react';
import { memo, useEffect, useMemo, useRef, useState } from 'react';
import { blockOrdinals, groupBlocks, parseAgentBlocks, type MessagePart } from '../../assistant/agentBlocks';
import type { ChatMessage } from '../../assistant/chatHistory';
import { ApprovalCard, FrontendActionChip, ToolStepsGroup, UiActionButton } from './ActionCards';
import { ChatMarkdown } from './ChatMarkdown';
import { AnswerConnection } from './answerConnection';
import { mentionNodes } from './MentionText';
import { ChartCard, CsvDownloadButton, QueryResultCard, SqlBlockCard } from './ResultCards';
import { stringifyJsonLossless } from '../../lib/losslessJson';

export const PARSE_DEBOUNCE_MS = 120;

/**
 * The parse of an assistant message. While it streams, each change restarts a 120 ms timer;
 * a stream that never pauses is still parsed every 120 ms, so its cards do not wait for its end.
 */
function useParsedMessage(message: ChatMessage) {
  const parseable = message.role === 'assistant' && message.content !== '';
  const parse = (content: string) => ({ content, parts: parseAgentBlocks(content, message.blockNonce) });
  const [parsed, setParsed] = useState<{ content: string; parts: MessagePart[] } | null>(() => (parseable && !message.isStreaming ? parse(message.content) : null));
  const pendingSince = useRef<number | null>(null);
  useEffect(() => {
    if (!parseable) return;
    if (!message.isStreaming) {
      pendingSince.current = null;
      setParsed(parse(message.content));
      return;
    }
    const now = Date.now();
    pendingSince.current ??= now;
    const wait = Math.max(0, Math.min(PARSE_DEBOUNCE_MS, pendingSince.current + PARSE_DEBOUNCE_MS - now));
    const timer = setTimeout(() => {
      pendingSince.current = null;
      setParsed(parse(message.content));
    }, wait);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [parseable, message.content, message.isStreaming, message.blockNonce]);
  return useMemo(() => {
    if (!parseable || !parsed) return null;
    const ordinals = blockOrdinals(parsed.parts);
    const parts = withMutationResults(parsed.parts);
    const withOrdinals = parts.map((part, i) => ({ part, ordinal: ordinals[i] }));
    return { content: parsed.content, parts: withOrdinals, groups: groupBlocks(parts), hasBlocks: parts.some((p) => p.type !== 'text') };
  }, [parseable, parsed]);
}

/**
 * What an approved statement did arrives as a block of its own, after its card: the card it
 * answers (the confirmation with the same request id) carries it from then on.
 */
function withMutationResults(parts: MessagePart[]): MessagePart[] {
  const results = new Map<string, MessagePart>();
  for (const p of parts) if (p.type === 'mutation_result' && typeof p.requestId === 'string') results.set(p.requestId, p);
  if (results.size === 0) return parts;
  return parts.map((p) => (p.type === 'confirmation' && typeof p.requestId === 'string' && results.has(p.requestId) ? { ...p, result: results.get(p.requestId) } : p));
}

function Caret() {
  return <span className="ml-0.5 inline-block h-3 w-1.5 animate-pulse bg-accent-primary align-middle" data-testid="stream-caret" />;
}

function ErrorLine({ error }: { error?: string }) {
  if (!error) return null;
  return (
    <div className="mt-1 flex items-start gap-1 text-[11px] text-accent-danger" data-testid="message-error">
      <AlertCircle className="mt-0.5 h-3 w-3 shrink-0" aria-hidden="true" />
      <span>{error}</span>
    </div>
  );
}

const BlockView = memo(function BlockView({ part, messageId, ordinal }: { part: MessagePart; messageId: string; ordinal: number }) {
  const block = part as Record<string, unknown>;
  switch (part.type) {
    case 'sql':
      return <SqlBlockCard query={String(block.query ?? '')} title={typeof block.title === 'string' ? block.title : undefined} />;
    case 'query_result':
      return <QueryResultCard block={block} />;
    case 'chart':
      return <ChartCard block={block} />;
    case 'ui_action':
      return <UiActionButton block={block} />;
    case 'confirmation':
      return <ApprovalCard block={block} messageId={messageId} ordinal={ordinal} />;
    case 'export_csv':
      return <CsvDownloadButton block={block} />;
    case 'frontend_action':
      return <FrontendActionChip block={block} messageId={messageId} ordinal={ordinal} />;
    default:
      return null;
  }
  // A finished block parses to the same object again: draw it once, not on every parse.
}, (a, b) => a.messageId === b.messageId && a.ordinal === b.ordinal && (a.part === b.part || stringifyJsonLossless(a.part) === stringifyJsonLossless(b.part)));

// The store takes a stream's text over once per frame, so a message is drawn at most once per frame.
export const MessageView = memo(function MessageView({ message }: { message: ChatMessage }) {
  const parsed = useParsedMessage(message);
  if (message.role === 'user') {
    return (
      <div className="flex justify-end gap-2" data-testid="user-message">
        <div className="max-w-[85%] rounded-xl rounded-tr-sm bg-accent-primary/15 px-3 py-1.5 text-xs whitespace-pre-wrap text-text-primary">
          {mentionNodes(message.content)}
          <ErrorLine error={message.error} />
        </div>
        <User className="mt-1 h-4 w-4 shrink-0 text-text-muted" aria-hidden="true" />
      </div>
    );
  }
  const streaming = !!message.isStreaming;
  let body;
  if (message.isLoading && message.content === '') {
    body = (
      <div className="flex gap-1 py-1.5" data-testid="loading-dots">
        {[0, 150, 300].map((d) => (
          <span key={d} className="h-1.5 w-1.5 animate-bounce rounded-full bg-text-muted" style={{ animationDelay: `${d}ms` }} />
        ))}
      </div>
    );
  } else if (parsed?.hasBlocks) {
    let cursor = 0;
    body = (
      <div>
        {parsed.groups.map((group, gi) => {
          const entries = parsed.parts.slice(cursor, cursor + group.parts.length);
          cursor += group.parts.length;
          if (group.kind === 'text') return <ChatMarkdown key={gi} text={group.parts.map((p) => String((p as { content?: string }).content ?? '')).join('\n\n')} />;
          if (group.kind === 'progress') return <ToolStepsGroup key={gi} steps={group.parts as Record<string, unknown>[]} streaming={streaming} />;
          const { part, ordinal } = entries[0];
          return <BlockView key={`${part.type}-${ordinal}`} part={part} messageId={message.id} ordinal={ordinal} />;
        })}
        {streaming && message.content.startsWith(parsed.content) && <ChatMarkdown text={message.content.slice(parsed.content.length)} />}
        {streaming && <Caret />}
      </div>
    );
  } else if (message.content === '' && !streaming) {
    // An answer that failed before its first word is its error line alone.
    body = null;
  } else {
    body = (
      <div className="rounded-xl rounded-tl-sm bg-bg-tertiary/60 px-3 py-1.5">
        <ChatMarkdown text={message.content} />
        {streaming && <Caret />}
      </div>
    );
  }
  return (
    <div className="flex gap-2" data-testid="assistant-message">
      <Bot className="mt-1 h-4 w-4 shrink-0 text-accent-primary" aria-hidden="true" />
      <div className="min-w-0 flex-1">
        <AnswerConnection.Provider value={message.connectionId}>{body}</AnswerConnection.Provider>
        <ErrorLine error={message.error} />
      </div>
    </div>
  );
});

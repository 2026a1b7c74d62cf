// Turns an assistant message's text into the parts the panel draws: texts, the model's SQL
// fences, and the agent's blocks. A block counts only when it carries the nonce its chat sent
// (the back end writes it into every block), so a block the model types into its own answer
// stays literal text; a "ui_action" block, which acts only on a click, needs none.

import { parseJsonLossless } from '../lib/losslessJson';

export interface TextPart {
  type: 'text';
  content: string;
}

export interface SqlPart {
  type: 'sql';
  query: string;
  title?: string;
}

/** An agent block: the block's own JSON object, its kind being its "type" member. */
export interface BlockPart {
  type: string;
  [member: string]: unknown;
}

export type MessagePart = TextPart | SqlPart | BlockPart;

export interface PartGroup {
  kind: 'text' | 'progress' | 'block';
  parts: MessagePart[];
}

const TOOL_FENCE = /```tool\s*[\s\S]*?```/g;
const UNCLOSED_TOOL_FENCE = /```tool\s*[\s\S]*$/;
// The back end writes every "<" inside a block's JSON as an escape, so a block's inner text has
// none: an opening tag the model left unclosed can never reach across a real block to its
// closing tag.
const AGENT_BLOCK = /<agent:(\w+)>([^<]*)<\/agent:\1>/g;
const SQL_FENCE = /```sql\n([\s\S]*?)```/g;

/** The text without the tool-call fences the model may echo, an unfinished one included. */
export function withoutToolFences(text: string): string {
  return text.replace(TOOL_FENCE, '').replace(UNCLOSED_TOOL_FENCE, '');
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Whether a parsed block is the back end's (or a harmless click-only ui_action). */
function isTrusted(tag: string, value: unknown, nonce: string | undefined): boolean {
  if (!isObject(value)) return false;
  if (nonce !== undefined && nonce !== '' && value.nonce === nonce) return true;
  return tag === 'ui_action' && value.type === 'ui_action';
}

export function parseAgentBlocks(text: string, nonce?: string): MessagePart[] {
  const parts: MessagePart[] = [];
  const pushText = (raw: string) => {
    const content = raw.trim();
    if (content) parts.push({ type: 'text', content });
  };
  // The model's text between two blocks: its fences are read there and nowhere else, so an
  // unclosed fence of the model hides nothing the back end wrote after it.
  const pushModelText = (segment: string) => {
    const t = withoutToolFences(segment);
    let last = 0;
    for (const match of t.matchAll(SQL_FENCE)) {
      const at = match.index ?? 0;
      pushText(t.slice(last, at));
      last = at + match[0].length;
      parts.push({ type: 'sql', query: match[1].trim() });
    }
    pushText(t.slice(last));
  };
  let last = 0;
  for (const match of text.matchAll(AGENT_BLOCK)) {
    const at = match.index ?? 0;
    pushModelText(text.slice(last, at));
    last = at + match[0].length;
    const inner = match[2];
    if (inner === '') continue;
    let value: unknown;
    try {
      // A block's integers are 64-bit (keys, counts): beyond 2^53 they are read as bigint.
      value = parseJsonLossless(inner);
    } catch {
      pushText(match[0]);
      continue;
    }
    if (isTrusted(match[1], value, nonce)) parts.push(value as BlockPart);
    else pushText(match[0]);
  }
  pushModelText(text.slice(last));

  // A step ends "done", or "failed" when its tool refused or did not do its work; either end
  // replaces the step's running line.
  const finished = new Set<string>();
  for (const p of parts) {
    if (p.type !== 'progress' || typeof p.message !== 'string' || !p.message) continue;
    if (p.status === 'done') finished.add(p.message.replace(/ done$/, ''));
    else if (p.status === 'error') finished.add(p.message.replace(/ failed$/, ''));
  }
  const result = parts.filter((p) => !(p.type === 'progress' && p.status === 'running' && typeof p.message === 'string' && finished.has(p.message)));
  if (result.length > 0) return result;
  const t = withoutToolFences(text);
  return t.trim() ? [{ type: 'text', content: t }] : [];
}

export function groupBlocks(parts: MessagePart[]): PartGroup[] {
  const groups: PartGroup[] = [];
  for (const part of parts) {
    const kind = part.type === 'text' ? 'text' : part.type === 'progress' ? 'progress' : 'block';
    const last = groups[groups.length - 1];
    if (kind !== 'block' && last?.kind === kind) last.parts.push(part);
    else groups.push({ kind, parts: [part] });
  }
  return groups;
}

/** Each part's position among the parts of its own type: with the message id, a block's lasting key. */
export function blockOrdinals(parts: MessagePart[]): number[] {
  const seen = new Map<string, number>();
  return parts.map((p) => {
    const n = seen.get(p.type) ?? 0;
    seen.set(p.type, n + 1);
    return n;
  });
}

/** 32 lowercase hexadecimal digits from the cryptographic source. */
export function createBlockNonce(): string {
  const bytes = globalThis.crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

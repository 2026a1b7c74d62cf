// What the composer computes from its text: the "@" query at the caret, the tables and views
// that match it, the text after accepting one, the distinct mentions, and the suggestion chips.

import type { Tab } from '../../stores/appStore';
import type { DatabaseObject } from '../../types';

export const MENTION_LIST_SIZE = 8;

/** The text between the last "@" before the caret and the caret, when that "@" starts a word. */
export function mentionQuery(text: string, caret: number): string | null {
  const before = text.slice(0, caret);
  const at = before.lastIndexOf('@');
  if (at < 0) return null;
  if (at > 0 && !/\s/.test(before[at - 1])) return null;
  const query = before.slice(at + 1);
  return /\s/.test(query) ? null : query;
}

export function mentionCandidates(objects: DatabaseObject[], query: string): string[] {
  const q = query.toLowerCase();
  return objects
    .filter((o) => o.objectType === 'table' || o.objectType === 'view')
    .map((o) => (o.schema ? `${o.schema}.${o.name}` : o.name))
    .filter((name) => name.toLowerCase().includes(q))
    .slice(0, MENTION_LIST_SIZE);
}

export function acceptMention(text: string, caret: number, name: string): { text: string; caret: number } | null {
  const query = mentionQuery(text, caret);
  if (query === null) return null;
  const start = caret - query.length - 1;
  const inserted = `@${name} `;
  return { text: text.slice(0, start) + inserted + text.slice(caret), caret: start + inserted.length };
}

/** The distinct mentions of the text, without "@", in order of first appearance. */
export function mentionsOf(text: string): string[] {
  const out: string[] = [];
  for (const m of text.matchAll(/(?:^|\s)@([\w]+(?:\.[\w]+)?)/g)) if (!out.includes(m[1])) out.push(m[1]);
  return out;
}

export function contextSuggestions(tab: Tab | undefined): string[] {
  if (tab?.type === 'table') {
    const t = tab.data.tableName || 'table';
    return [`Filter ${t} by...`, `Sort ${t} by...`, `Count rows in ${t}`, `Show chart for ${t}`];
  }
  if (tab?.type === 'query') return ['Explain this query', 'Optimize this query', 'Fix the error', 'Add an index for this'];
  return [];
}

// The history popover's rules that need no screen: ages, order, labels and tag edits.

import type { QueryHistoryItem } from '../../services/historyService';

export const HISTORY_PAGE_SIZE = 50;
export const HISTORY_RELOAD_DELAY_MS = 300;
const TITLE_LENGTH = 45;

/** "now", "5m", "3h", "2d", else the locale's short month and day. */
export function historyAge(executedAt: number, now: number): string {
  const minutes = Math.floor((now - executedAt) / 60_000);
  if (minutes < 1) return 'now';
  if (minutes < 60) return `${minutes}m`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h`;
  const days = Math.floor(hours / 24);
  if (days < 7) return `${days}d`;
  return new Date(executedAt).toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
}

/** Favourites first; otherwise the order received (newest first). */
export function orderHistory(items: readonly QueryHistoryItem[]): QueryHistoryItem[] {
  return [...items.filter((i) => i.is_favorite), ...items.filter((i) => !i.is_favorite)];
}

/**
 * The text whole, or its first `count` characters followed by "...". Characters are code points,
 * so that no emoji is cut in two; only the head of a long text is looked at.
 */
export function cutText(text: string, count: number): string {
  const characters = Array.from(text.slice(0, 2 * count + 2));
  return characters.length > count ? `${characters.slice(0, count).join('')}...` : text;
}

/** The item's title, or the first line of its query cut to 45 characters. */
export function historyItemLabel(item: Pick<QueryHistoryItem, 'title' | 'query'>): { text: string; isQuery: boolean } {
  if (item.title) return { text: item.title, isQuery: false };
  // Only the first line is looked at: splitting a script of megabytes into all its lines at
  // every render made the popover slow to type in.
  const end = item.query.indexOf('\n');
  const first = (end < 0 ? item.query : item.query.slice(0, end)).trim();
  return { text: cutText(first, TITLE_LENGTH), isQuery: true };
}

/** The tags with one more, trimmed and lower-cased; unchanged when blank or already there. */
export function addTag(tags: readonly string[], text: string): string[] {
  const tag = text.trim().toLowerCase();
  if (!tag || tags.includes(tag)) return [...tags];
  return [...tags, tag];
}

/** Up to five known tags the item does not have yet. */
export function suggestedTags(known: readonly string[], own: readonly string[]): string[] {
  return known.filter((t) => !own.includes(t)).slice(0, 5);
}

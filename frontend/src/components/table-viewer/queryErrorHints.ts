// The hint under a failed table query's notification, chosen from the message's words.

import { useNotificationStore } from '../../stores/notificationStore';

export const QUERY_ERROR_DURATION_MS = 12_000;

type Rule = [(m: string) => boolean, string];

const has = (m: string, ...words: string[]) => words.some((w) => m.includes(w));

// PostgreSQL names LIKE by its operators (~~, ~~*, !~~) in "operator does not exist: integer
// ~~ unknown", so those count as the word.
const mentionsLike = (m: string) => m.includes('like') || m.includes('~~');

// Order matters: the first rule that matches gives the hint.
const RULES: Rule[] = [
  [(m) => mentionsLike(m) && has(m, 'type', 'operator'), 'LIKE only works with text columns. Use =, >, <, or BETWEEN for dates and numbers.'],
  [(m) => has(m, 'timestamp', 'date') && has(m, 'invalid', 'syntax'), 'Use format: YYYY-MM-DD or YYYY-MM-DD HH:MM:SS'],
  [(m) => m.includes('boolean') && m.includes('invalid'), 'Use true or false for boolean values'],
  [(m) => has(m, 'integer', 'numeric') && has(m, 'invalid', 'syntax'), 'Enter a valid number without quotes'],
  [(m) => m.includes('column') && m.includes('does not exist'), 'The column may have been renamed. Try refreshing the table structure.'],
  [(m) => has(m, 'connection', 'timeout'), 'Check your database connection and try again'],
  [(m) => has(m, 'permission', 'denied'), 'You may not have permission to perform this operation'],
  [(m) => m.includes('shared_preload_libraries'), 'This extension must be added to shared_preload_libraries in postgresql.conf and requires a server restart.'],
  [(m) => m.includes('syntax'), 'Check your query syntax for typos or missing quotes'],
];

export function queryErrorHint(message: string): string | undefined {
  const m = message.toLowerCase();
  return RULES.find(([test]) => test(m))?.[1];
}

export function notifyQueryError(message: string): string {
  return useNotificationStore.getState().addNotification({
    type: 'error',
    title: 'Query Failed',
    message,
    hint: queryErrorHint(message),
    duration: QUERY_ERROR_DURATION_MS,
  });
}

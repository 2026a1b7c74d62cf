// The connection an answer's cards act on. A conversation goes on across connections, and a
// card shows what the model read on the connection its question was asked on: its query, its
// table and its diagram are opened there, not on whichever connection is active by the time of
// the click. An answer that names no connection (one made before answers kept theirs) acts on
// the active one; one whose connection was deleted since has nowhere to act.

import { createContext, useContext } from 'react';
import { useAppStore } from '../../stores/appStore';

export const AnswerConnection = createContext<string | undefined>(undefined);

/** The id of the connection the card acts on, or null when there is none. */
export function useAnswerConnection(): string | null {
  const asked = useContext(AnswerConnection);
  const active = useAppStore((s) => s.activeConnectionId);
  const known = useAppStore((s) => asked !== undefined && s.connections.some((c) => c.id === asked));
  if (asked === undefined) return active;
  return known ? asked : null;
}

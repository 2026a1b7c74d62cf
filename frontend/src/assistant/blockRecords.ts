// What became of the agent's blocks, kept apart from any view: the outcome of each approval
// card and the record of each performed front-end action. A block is known by its message
// and its position among that message's blocks of the same type, which stays fixed while the
// answer grows, so drawing a message again never repeats or forgets anything.

import { create } from 'zustand';

export type ActionStatus = 'pending' | 'done' | 'error';

export interface ActionRecord {
  status: ActionStatus;
  /** The tab that was active when the action ended, for the jump button. */
  jump?: { tabId: string; label: string };
}

export type ApprovalState = 'pending' | 'approved' | 'rejected' | 'cancelled' | 'error';

export interface ApprovalRecord {
  state: ApprovalState;
  busy: boolean;
  error?: string;
}

interface BlockRecordsState {
  actions: Record<string, ActionRecord>;
  approvals: Record<string, ApprovalRecord>;
  setAction(key: string, record: ActionRecord): void;
  setApproval(key: string, record: ApprovalRecord): void;
  /** The run of the message was stopped: its unanswered approvals are withdrawn. */
  cancelApprovals(messageId: string, count: number): void;
}

export const blockKey = (messageId: string, type: string, ordinal: number): string => `${messageId}#${type}#${ordinal}`;

export const useBlockRecords = create<BlockRecordsState>()((set) => ({
  actions: {},
  approvals: {},
  setAction: (key, record) => set((s) => ({ actions: { ...s.actions, [key]: record } })),
  setApproval: (key, record) => set((s) => ({ approvals: { ...s.approvals, [key]: record } })),
  cancelApprovals: (messageId, count) =>
    set((s) => {
      const approvals = { ...s.approvals };
      for (let ordinal = 0; ordinal < count; ordinal++) {
        const key = blockKey(messageId, 'confirmation', ordinal);
        // An answer already on its way keeps its own outcome.
        if (!approvals[key] || (approvals[key].state === 'pending' && !approvals[key].busy)) approvals[key] = { state: 'cancelled', busy: false };
      }
      return { approvals };
    }),
}));

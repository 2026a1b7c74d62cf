// The earlier conversation as it goes with a new question: settled messages only, the last
// twelve, assistant answers without their agent blocks and tool fences, and long answers
// before the last four cut short.

import type { AiChatMessage } from '../services/aiService';

export interface ChatMessage {
  id: string;
  role: 'user' | 'assistant' | 'system';
  content: string;
  timestamp: number;
  isLoading?: boolean;
  isStreaming?: boolean;
  error?: string;
  /** The block nonce of the chat that produced this assistant message. */
  blockNonce?: string;
  /** The connection the question was asked on, whose tabs the answer's actions may touch. */
  connectionId?: string;
}

export const HISTORY_WINDOW = 12;
export const NEVER_CUT = 4;
export const CUT_LENGTH = 300;
export const TRIMMED_MARK = '…[trimmed]';

export function stripAgentBlocks(text: string): string {
  return text
    .replace(/<agent:\w+>[\s\S]*?<\/agent:\w+>/g, '')
    .replace(/```tool[\s\S]*?```/g, '')
    .trim();
}

/** The first `length` UTF-16 units, one fewer when the cut would split a surrogate pair. */
export function cutWhole(text: string, length: number): string {
  if (text.length <= length) return text;
  const code = text.charCodeAt(length - 1);
  const end = code >= 0xd800 && code <= 0xdbff ? length - 1 : length;
  return text.slice(0, end);
}

export function trimHistory(messages: ChatMessage[]): AiChatMessage[] {
  const settled = messages.filter((m) => m.role !== 'system' && !m.isLoading && !m.isStreaming);
  const window = settled.slice(-HISTORY_WINDOW);
  const out: AiChatMessage[] = [];
  window.forEach((m, index) => {
    let content = m.content;
    if (m.role === 'assistant') {
      content = stripAgentBlocks(content);
      if (index < window.length - NEVER_CUT && content.length > CUT_LENGTH) content = cutWhole(content, CUT_LENGTH) + TRIMMED_MARK;
    }
    if (content) out.push({ role: m.role as AiChatMessage['role'], content });
  });
  return out;
}

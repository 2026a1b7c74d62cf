import { describe, expect, it } from 'vitest';
import { trimHistory, type ChatMessage } from './chatHistory';

let n = 0;
const msg = (role: ChatMessage['role'], content: string, extra: Partial<ChatMessage> = {}): ChatMessage => ({ id: `m${n++}`, role, content, timestamp: 0, ...extra });

describe('trimHistory', () => {
  it('keeps the last 12 settled messages and cuts long answers only before the last four', () => {
    const long = 'x'.repeat(400);
    const messages = Array.from({ length: 20 }, (_, i) => msg(i % 2 ? 'assistant' : 'user', i % 2 ? long : `q${i}`));
    const history = trimHistory(messages);
    expect(history).toHaveLength(12);
    expect(history[1].content).toBe('x'.repeat(300) + '…[trimmed]');
    expect(history[9].content).toBe(long);
  });

  it('drops system, loading and streaming messages and answers that were only blocks', () => {
    const history = trimHistory([
      msg('system', 's'),
      msg('user', 'hi'),
      msg('assistant', '<agent:chart>{"type":"chart"}</agent:chart>\n```tool\n{}\n```'),
      msg('assistant', 'partial', { isStreaming: true }),
      msg('assistant', '', { isLoading: true }),
      msg('assistant', 'A <agent:x>1</agent:y> B'),
    ]);
    expect(history).toEqual([
      { role: 'user', content: 'hi' },
      { role: 'assistant', content: 'A  B' },
    ]);
  });

  it('never splits a surrogate pair at the cut', () => {
    for (const lead of [299, 298]) {
      const content = 'a'.repeat(lead) + '😀' + 'b'.repeat(200);
      const messages = [msg('assistant', content), ...Array.from({ length: 4 }, () => msg('user', 'u'))];
      const cut = trimHistory(messages)[0].content.replace('…[trimmed]', '');
      expect(cut.length).toBeLessThanOrEqual(300);
      expect(/[\ud800-\udbff](?![\udc00-\udfff])/.test(cut)).toBe(false);
      expect(cut.endsWith('😀') || cut.endsWith('a')).toBe(true);
    }
  });
});

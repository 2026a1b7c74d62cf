import { render } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

// Counts what is parsed: a long answer must not be parsed whole again for every new piece.
const parsed = vi.hoisted(() => ({ chars: 0 }));
vi.mock('./markdownRender', async (importOriginal) => {
  const real = await importOriginal<typeof import('./markdownRender')>();
  return { ...real, parseMarkdown: (source: string) => ((parsed.chars += source.length), real.parseMarkdown(source)) };
});
const { ChatMarkdown } = await import('./ChatMarkdown');

const whole = (text: string) => {
  const { container, unmount } = render(<ChatMarkdown text={text} />);
  const html = container.innerHTML;
  unmount();
  return html;
};

// An answer arrives piece by piece into one mounted view: after every piece the view must show
// exactly what the text so far shows when drawn at once, whichever block a piece ends inside.
describe('ChatMarkdown while an answer streams', () => {
  it.each([
    ['a code fence closed pieces later, blank lines inside', 'Before:\n\n```ts\nconst a = 1;\n\n\nconst b = `x`;\n```\n\nafter the fence'],
    ['a list continued after a blank line', '- one\n- two\n\n- three\n  continued\n\n  second paragraph\n\n1. first\n2. second\n\ntext after'],
    ['a table whose delimiter row comes later', 'Rows:\n\n| id | name |\n|---:|:-----|\n| 1 | `a` |\n| 2 | [b](https://example.org) |\n\nend'],
    ['a paragraph that becomes a heading', 'Title\n---\n\nbody\nmore body\n===\n\n***'],
    ['a reference defined after its use', 'See [the docs] and [x][d].\n\nmiddle\n\n[the docs]: https://example.org/docs\n[d]: javascript:alert(1)'],
    ['a footnote defined later', 'A claim[^1].\n\nmore\n\n[^1]: The source.'],
    ['a quote and indented code across blank lines', '> quoted\nlazy line\n\n>\n> again\n\n    code\n\n    more code\n\nplain'],
    ['a line that starts like a new block and turns out not to be one', 'intro\n#hashtag here\n\n1. a\n\n2. b\n\n10 items\n\nrows\n| a |\n| -x |\n\n* x\n\n-- y'],
    // The parser reads the line after indented code as if it interrupted a paragraph.
    ['indented code, then lists that could not interrupt a paragraph', '    code\n\n10. ten\n~\n\n\tcode\n \n-\nx\n\n  \tcode\n\n> 2) two\n> y\n\n1)\n\n\t tab\n1.'],
    ['inline code, links and tags cut anywhere', 'Use `SELECT *` with <agent:query_result>{}</agent:query_result> and <https://example.org>, ![img](http://127.0.0.1:9/x.png) [bad](javascript:alert(1)) @users.\n\n<div>\n\nraw</div>'],
  ])('%s', (_name, answer) => {
    for (const step of [1, 5, 13]) {
      const { container, rerender, unmount } = render(<ChatMarkdown text="" />);
      for (let end = step; end < answer.length + step; end += step) {
        const text = answer.slice(0, end);
        rerender(<ChatMarkdown text={text} />);
        expect(container.innerHTML, `${JSON.stringify(text)} in pieces of ${step}`).toBe(whole(text));
      }
      unmount();
    }
  });

  it('a text that is replaced rather than extended is drawn from scratch', () => {
    const { container, rerender } = render(<ChatMarkdown text={'- a\n- b\n\nlast'} />);
    rerender(<ChatMarkdown text={'# other\n\n- a'} />);
    expect(container.innerHTML).toBe(whole('# other\n\n- a'));
  });

  it('a long answer costs each piece about the text of its last block, not the whole answer', () => {
    const answer = Array.from({ length: 150 }, (_, i) => (i % 10 === 9 ? '```sql\nSELECT 1;\n\nSELECT 2;\n```\n\n' : `- item ${i}\n- more of ${i}\n\nParagraph ${i} with \`code\`.\n\n`)).join('');
    const { container, rerender } = render(<ChatMarkdown text="" />);
    parsed.chars = 0;
    for (let end = 8; end < answer.length + 8; end += 8) rerender(<ChatMarkdown text={answer.slice(0, end)} />);
    // Parsed whole each time, the pieces would cost about 500 times the answer.
    expect(parsed.chars).toBeLessThan(10 * answer.length);
    expect(container.innerHTML).toBe(whole(answer));
  });
});

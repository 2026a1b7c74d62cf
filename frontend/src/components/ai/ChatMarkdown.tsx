// Markdown of the assistant's answers: GitHub's extensions, raw HTML shown as text, only web,
// mail and chat link protocols, links opening without opener or referrer, and images turned
// into links so that nothing is fetched.

import { memo, useRef, type ReactNode } from 'react';
import { splitBlocks, type BlockSplit, type MarkdownBlock } from './markdownBlocks';
import { parseMarkdown, renderMarkdown, type Components } from './markdownRender';
import { withMentionChips } from './MentionText';

const components: Components = {
  a: ({ href, children }) => (
    <a href={href} target="_blank" rel="noopener noreferrer" className="text-accent-primary underline">
      {children}
    </a>
  ),
  img: ({ src, alt }) => (
    <a href={typeof src === 'string' ? src : undefined} target="_blank" rel="noopener noreferrer" className="text-accent-primary underline">
      {alt || (typeof src === 'string' ? src : '')}
    </a>
  ),
  code: ({ className, children }) =>
    className?.startsWith('language-') ? (
      <pre className="my-1.5 overflow-x-auto rounded-md bg-bg-tertiary p-2 font-mono text-[11px]">
        <code className={className}>{children}</code>
      </pre>
    ) : (
      <code className="rounded bg-bg-tertiary px-1 font-mono text-[11px]">{children}</code>
    ),
  pre: ({ children }) => <>{children}</>,
  p: ({ children }) => <p className="my-1">{withMentionChips(children as ReactNode)}</p>,
  li: ({ children }) => <li className="ml-4 list-disc">{withMentionChips(children as ReactNode)}</li>,
  h1: ({ children }) => <h1 className="mt-2 mb-1 text-sm font-semibold">{children}</h1>,
  h2: ({ children }) => <h2 className="mt-2 mb-1 text-sm font-semibold">{children}</h2>,
  h3: ({ children }) => <h3 className="mt-2 mb-1 text-xs font-semibold">{children}</h3>,
  blockquote: ({ children }) => <blockquote className="border-l-2 border-border-default pl-2 text-text-secondary">{children}</blockquote>,
  hr: () => <hr className="my-2 border-border-muted" />,
  table: ({ children }) => (
    <div className="my-1.5 overflow-x-auto">
      <table className="text-[11px]">{children}</table>
    </div>
  ),
  th: ({ children }) => <th className="border border-border-muted px-1.5 py-0.5 text-left font-semibold">{children}</th>,
  td: ({ children }) => <td className="border border-border-muted px-1.5 py-0.5">{children}</td>,
};

/** A long answer lays out only what is on screen while it grows. */
export const OFFSCREEN = { contentVisibility: 'auto', containIntrinsicSize: 'auto 40px' } as const;

/** Agent tags left in the text (a block refused for its nonce) read as text, not as autolinks. */
const literalAgentTags = (text: string): string => text.replace(/<(\/?agent:)/g, '\\<$1');

/**
 * One block's drawing, redrawn only when its text changes. Blocks are drawn apart but read as
 * one document: a line break between two drawn blocks, as between the blocks of one drawing.
 */
const BlockMarkdown = memo(
  function BlockMarkdown({ block, afterBlock }: { block: MarkdownBlock; afterBlock: boolean }) {
    const { node, empty } = renderMarkdown(block.tree ?? parseMarkdown(block.source), components);
    return (
      <>
        {afterBlock && !empty && '\n'}
        {node}
      </>
    );
  },
  (a, b) => a.afterBlock === b.afterBlock && a.block.source === b.block.source,
);

/**
 * A streamed answer's text grows at its end: only its last block is parsed and drawn again, so a
 * frame's work follows the newest text, not the whole answer.
 */
export const ChatMarkdown = memo(function ChatMarkdown({ text }: { text: string }) {
  const split = useRef<BlockSplit | null>(null);
  if (!text.trim()) return null;
  const blocks = (split.current = splitBlocks(literalAgentTags(text), split.current));
  return (
    <div className="ai-markdown text-xs leading-relaxed text-text-primary" data-testid="chat-markdown" style={OFFSCREEN}>
      {blocks.finished.map((block, i) => (
        <BlockMarkdown key={i} block={block} afterBlock={i > 0} />
      ))}
      <BlockMarkdown key={blocks.finished.length} block={blocks.open} afterBlock={blocks.finished.length > 0} />
    </div>
  );
});

// A growing Markdown text cut into its top-level blocks. Text added at the end can change only
// the last block (a list goes on, a fence closes, a line turns a paragraph into a heading or a
// table), and a block that follows a blank line with a complete first line can no longer merge
// with the one before it: every block before that boundary is finished. So each new text is
// parsed from the last such boundary on, and the finished blocks keep their trees and drawings.
// A link or footnote definition reaches back to every block: a text with one is parsed whole.

import type { Nodes, Root, RootContent } from 'mdast';
import { parseMarkdown } from './markdownRender';

export interface MarkdownBlock {
  /** The block's lines, blank lines after it included (blocks that might still merge stay together). */
  source: string;
  /** The block alone as a document, until it has been drawn: a drawn block keeps its drawing only. */
  tree?: Root;
}

export interface BlockSplit {
  /** The text up to the last block: the finished blocks' sources end to end. */
  finishedText: string;
  finished: MarkdownBlock[];
  /** The last block and whatever follows it: redrawn as the text grows. */
  open: MarkdownBlock;
  /** The text holds a link or footnote definition and is kept as one block. */
  whole: boolean;
}

function hasDefinition(node: Nodes): boolean {
  if (node.type === 'definition' || node.type === 'footnoteDefinition') return true;
  return 'children' in node && (node.children as Nodes[]).some(hasDefinition);
}

function lineStart(text: string, offset: number): number {
  return text.lastIndexOf('\n', offset - 1) + 1;
}

/** An opening fence: at most three spaces, then three backticks or tildes. */
const FENCE = /^ {0,3}(`{3,}|~{3,})/;

/** Indented code, not fenced: the parser keeps it open over the blank lines after it. */
function isIndentedCode(text: string, node: RootContent): boolean {
  if (node.type !== 'code') return false;
  const start = lineStart(text, node.position?.start.offset ?? 0);
  return !FENCE.test(text.slice(start, start + 8));
}

/**
 * Whether more text can no longer join the block `before` with `after`, which starts on line
 * `next`: a blank line lies between them (no paragraph is left open to continue) and the line
 * at `next` is complete (its start can no longer turn out to be a list item of the same list,
 * or plain text after all, as "#" does when "x" follows it). Indented code on either side is no
 * boundary: the parser reads the line after indented code as if it interrupted a paragraph (a
 * list from "10." is then text), and how it got to that code decides whether it does.
 */
function settledBoundary(text: string, before: RootContent, after: RootContent, next: number): boolean {
  const gap = text.slice(before.position?.end.offset ?? next, next);
  if (gap.indexOf('\n') === gap.lastIndexOf('\n') || text.indexOf('\n', next) === -1) return false;
  return !isIndentedCode(text, before) && !isIndentedCode(text, after);
}

function single(children: RootContent[]): Root {
  return { type: 'root', children };
}

/** The blocks of `text`, reusing `previous` for the part of it that `text` still starts with. */
export function splitBlocks(text: string, previous: BlockSplit | null): BlockSplit {
  const keep = previous !== null && !previous.whole && text.startsWith(previous.finishedText);
  const from = keep ? previous.finishedText.length : 0;
  // Blocks finished by the previous text have been drawn since: their trees would only hold memory.
  const finished = keep ? previous.finished.map((block) => (block.tree ? { source: block.source } : block)) : [];
  const region = text.slice(from);
  const tree = parseMarkdown(region);
  if (tree.children.some(hasDefinition)) {
    return { finishedText: '', finished: [], open: { source: text, tree: from === 0 ? tree : parseMarkdown(text) }, whole: true };
  }
  const children = tree.children;
  let start = 0;
  let first = 0;
  for (let i = 0; i + 1 < children.length; i++) {
    const next = lineStart(region, children[i + 1].position?.start.offset ?? region.length);
    if (!settledBoundary(region, children[i], children[i + 1], next)) continue;
    finished.push({ source: region.slice(start, next), tree: single(children.slice(first, i + 1)) });
    start = next;
    first = i + 1;
  }
  return {
    finishedText: text.slice(0, from + start),
    finished,
    open: { source: region.slice(start), tree: single(children.slice(first)) },
    whole: false,
  };
}

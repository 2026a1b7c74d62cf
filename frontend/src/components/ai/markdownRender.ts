// One Markdown pipeline for every answer, built once: GitHub's extensions, raw HTML kept as text,
// link targets through react-markdown's own safe-protocol filter. Building the pipeline per
// drawing cost more than parsing a streamed answer's newest block.

import type { Element, Nodes as HastNodes, Root as HastRoot, RootContent as HastContent } from 'hast';
import { toJsxRuntime, type Components } from 'hast-util-to-jsx-runtime';
import { urlAttributes } from 'html-url-attributes';
import type { Root as MdastRoot } from 'mdast';
import type { ReactNode } from 'react';
import { Fragment, jsx, jsxs } from 'react/jsx-runtime';
import { defaultUrlTransform } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import remarkParse from 'remark-parse';
import remarkRehype from 'remark-rehype';
import { unified } from 'unified';

export type { Components };

const pipeline = unified().use(remarkParse).use(remarkGfm).use(remarkRehype, { allowDangerousHtml: true }).freeze();

export function parseMarkdown(source: string): MdastRoot {
  return pipeline.parse(source);
}

/** Raw HTML becomes its text and every URL attribute passes the safe-protocol filter, in place. */
function makeSafe(node: HastNodes): void {
  if (node.type === 'element') {
    const element = node as Element;
    for (const key in urlAttributes) {
      if (!Object.hasOwn(urlAttributes, key) || !Object.hasOwn(element.properties, key)) continue;
      const tags = urlAttributes[key];
      if (tags === null || tags.includes(element.tagName)) element.properties[key] = defaultUrlTransform(String(element.properties[key] || ''));
    }
  }
  if (!('children' in node)) return;
  const children = node.children as HastContent[];
  for (let i = 0; i < children.length; i++) {
    const child = children[i];
    if (child.type === 'raw') children[i] = { type: 'text', value: child.value };
    else makeSafe(child);
  }
}

/** The drawing of a parsed Markdown tree; empty when the tree shows nothing. */
export function renderMarkdown(tree: MdastRoot, components: Components): { node: ReactNode; empty: boolean } {
  const hast = pipeline.runSync(tree) as HastRoot;
  makeSafe(hast);
  return {
    node: toJsxRuntime(hast, { Fragment, components, ignoreInvalidStyle: true, jsx, jsxs, passKeys: true, passNode: true }),
    empty: hast.children.length === 0,
  };
}

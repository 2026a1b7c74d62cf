// The "redis" editor language: its definition and tokenizer (registered as soon as the editor
// loads), and the command completion and hover registered by the first Redis-capable editor.

import type { languages } from 'monaco-esm/editor/editor.api.js';
import { redisCommandDocs, redisCommands, redisDocsByName, redisOptions, redisSnippets } from './redisVocabulary';
import { wordRange, type CompletionItem, type CompletionList, type Hover, type LanguageApi, type Position, type TextModel } from './languageTypes';

export const redisLanguage: languages.ILanguageExtensionPoint = {
  id: 'redis',
  aliases: ['Redis', 'redis-cli'],
  mimetypes: ['text/x-redis'],
};

export const redisLanguageConfiguration: languages.LanguageConfiguration = {
  comments: { lineComment: '#' },
  brackets: [
    ['(', ')'],
    ['[', ']'],
    ['{', '}'],
  ],
  autoClosingPairs: [
    { open: '"', close: '"' },
    { open: "'", close: "'" },
    { open: '(', close: ')' },
    { open: '[', close: ']' },
    { open: '{', close: '}' },
  ],
  surroundingPairs: [
    { open: '"', close: '"' },
    { open: "'", close: "'" },
  ],
};

export const redisTokenizer: languages.IMonarchLanguage = {
  ignoreCase: true,
  commands: redisCommands,
  options: redisOptions,
  tokenizer: {
    root: [
      [/#.*$/, 'comment'],
      [/"/, { token: 'string.quote', next: '@doubleQuoted' }],
      [/'/, { token: 'string.quote', next: '@singleQuoted' }],
      [/-?\d+\.\d+/, 'number.float'],
      [/-?\d+/, 'number'],
      [/[+-]inf\b/, 'number'],
      [/[a-zA-Z_][\w:.-]*/, { cases: { '@commands': 'keyword', '@options': 'type', '@default': 'identifier' } }],
      [/\*/, 'operator'],
      [/\s+/, 'white'],
      [/./, 'identifier'],
    ],
    doubleQuoted: [
      [/[^\\"]+/, 'string'],
      [/\\./, 'string.escape'],
      [/"/, { token: 'string.quote', next: '@pop' }],
    ],
    singleQuoted: [
      [/[^\\']+/, 'string'],
      [/\\./, 'string.escape'],
      [/'/, { token: 'string.quote', next: '@pop' }],
    ],
  },
};

const CATEGORY_KINDS: Record<string, keyof LanguageApi['languages']['CompletionItemKind']> = {
  String: 'Method',
  Hash: 'Method',
  List: 'Method',
  Set: 'Method',
  'Sorted Set': 'Method',
  Key: 'Function',
  Server: 'Event',
  Connection: 'Event',
  Cluster: 'Event',
  Transaction: 'Keyword',
  Scripting: 'Keyword',
  Stream: 'Interface',
};

let items: Omit<CompletionItem, 'range'>[] | null = null;

function redisItems(api: LanguageApi): Omit<CompletionItem, 'range'>[] {
  if (items) return items;
  const kinds = api.languages.CompletionItemKind;
  items = [
    ...redisCommandDocs.map((doc) => ({
      label: { label: doc.name, description: doc.category },
      kind: kinds[CATEGORY_KINDS[doc.category] ?? 'Text'],
      insertText: doc.name,
      detail: doc.syntax,
      documentation: doc.description,
      sortText: `a${doc.category}${doc.name}`,
    })),
    ...redisSnippets.map((snippet) => ({
      label: { label: snippet.label, description: 'Snippet' },
      kind: kinds.Snippet,
      insertText: snippet.insertText,
      insertTextRules: api.languages.CompletionItemInsertTextRule.InsertAsSnippet,
      detail: 'Snippet',
      documentation: snippet.description,
      sortText: `b${snippet.label}`,
    })),
  ];
  return items;
}

export function redisCompletions(api: LanguageApi, model: TextModel, position: Position): CompletionList {
  const range = wordRange(model, position);
  const line = model.getLineContent(position.lineNumber).slice(0, position.column - 1);
  const trimmed = line.trim();
  const first = trimmed.split(/\s+/)[0]?.toUpperCase() ?? '';
  const firstEnd = line.indexOf(trimmed) + first.length;
  // Past a known command word the arguments are the user's own: nothing to offer there.
  if (trimmed && range.startColumn - 1 > firstEnd && redisDocsByName.has(first.toLowerCase())) return { suggestions: [], incomplete: false };
  return { suggestions: redisItems(api).map((item) => ({ ...item, range })), incomplete: false };
}

export function redisHover(model: TextModel, position: Position): Hover | null {
  const word = model.getWordAtPosition(position);
  const doc = word ? redisDocsByName.get(word.word.toLowerCase()) : undefined;
  if (!word || !doc) return null;
  return {
    range: { startLineNumber: position.lineNumber, endLineNumber: position.lineNumber, startColumn: word.startColumn, endColumn: word.endColumn },
    contents: [{ value: `**${doc.name}** — ${doc.category}` }, { value: `\`\`\`\n${doc.syntax}\n\`\`\`` }, { value: doc.description }],
  };
}

let registered = false;

export function registerRedisLanguageSupport(api: LanguageApi): void {
  if (registered) return;
  registered = true;
  api.languages.registerCompletionItemProvider('redis', {
    triggerCharacters: [' '],
    provideCompletionItems: (model, position) => redisCompletions(api, model, position),
  });
  api.languages.registerHoverProvider('redis', { provideHover: (model, position) => redisHover(model, position) });
}

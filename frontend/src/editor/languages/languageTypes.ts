// The slice of the code editor's programming interface the language providers use. Monaco's
// own objects fit it; the unit tests hand in small stand-ins of the same shape.

import type { IRange, languages } from 'monaco-esm/editor/editor.api.js';

export interface Position {
  lineNumber: number;
  column: number;
}

export interface WordAt {
  word: string;
  startColumn: number;
  endColumn: number;
}

export interface TextModel {
  getValue(): string;
  getValueInRange(range: IRange): string;
  getLineContent(lineNumber: number): string;
  getWordUntilPosition(position: Position): WordAt;
  getWordAtPosition(position: Position): WordAt | null;
  getFullModelRange(): IRange;
}

export type CompletionKinds = typeof languages.CompletionItemKind;

/** What registration needs of the editor: the enums and the three register calls. */
export interface LanguageApi {
  languages: {
    CompletionItemKind: CompletionKinds;
    CompletionItemInsertTextRule: typeof languages.CompletionItemInsertTextRule;
    register(language: languages.ILanguageExtensionPoint): void;
    setMonarchTokensProvider(id: string, tokens: languages.IMonarchLanguage): unknown;
    setLanguageConfiguration(id: string, configuration: languages.LanguageConfiguration): unknown;
    registerCompletionItemProvider(id: string, provider: languages.CompletionItemProvider): unknown;
    registerHoverProvider(id: string, provider: languages.HoverProvider): unknown;
    registerDocumentFormattingEditProvider(id: string, provider: languages.DocumentFormattingEditProvider): unknown;
  };
}

export type CompletionItem = languages.CompletionItem;
export type CompletionList = languages.CompletionList;
export type Hover = languages.Hover;
export type TextEdit = languages.TextEdit;
export type { IRange };

/** The whole-word range at the cursor (empty at the cursor when no word is there). */
export function wordRange(model: TextModel, position: Position): IRange {
  const word = model.getWordUntilPosition(position);
  return { startLineNumber: position.lineNumber, endLineNumber: position.lineNumber, startColumn: word.startColumn, endColumn: word.endColumn };
}

/** Text up to the cursor. */
export function textBefore(model: TextModel, position: Position): string {
  return model.getValueInRange({ startLineNumber: 1, startColumn: 1, endLineNumber: position.lineNumber, endColumn: position.column });
}

/**
 * Cuts a text into the parts a formatter may rewrite and the parts it must keep byte for byte
 * (quotes, comments): the kept parts are swapped for markers the formatter's rules never
 * match, and put back afterwards.
 */
export function protectSpans(text: string, spans: [number, number][], rewrite: (masked: string) => string): string {
  const open = '\uE000';
  const close = '\uE001';
  // A marker character typed by the user is kept as a span of its own, so that every marker
  // left in the masked text is one of ours.
  const all: [number, number][] = [];
  let next = 0;
  const addStrays = (from: number, to: number) => {
    for (let i = from; i < to; i++) if (text[i] === open || text[i] === close) all.push([i, i + 1]);
  };
  for (const span of spans) {
    addStrays(next, span[0]);
    all.push(span);
    next = span[1];
  }
  addStrays(next, text.length);
  if (all.length === 0) return rewrite(text);
  const kept: string[] = [];
  let masked = '';
  let at = 0;
  for (const [begin, end] of all) {
    masked += text.slice(at, begin) + open + String(kept.length) + close;
    kept.push(text.slice(begin, end));
    at = end;
  }
  masked += text.slice(at);
  return rewrite(masked).replace(/\uE000([0-9]+)\uE001/g, (_m, index: string) => kept[Number(index)] ?? '');
}

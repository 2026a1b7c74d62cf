// The editor's two colour themes. Token rules are listed once per token and repeated with the
// ".sql" suffix the SQL tokenizer adds, so the same colours reach every language.

import type { editor } from 'monaco-esm/editor/editor.api.js';

export const DARK_THEME = 'zentrova-dark';
export const LIGHT_THEME = 'zentrova-light';

type Palette = [tokens: string[], dark: string, light: string, fontStyle?: string][];

const TOKEN_PALETTE: Palette = [
  [['', 'identifier', 'white'], 'd5d5da', '2c2e36'],
  [['keyword', 'keyword.block', 'keyword.choice'], 'be8de4', '7c3aed'],
  [['predefined', 'type'], '82aaff', '2563eb'],
  [['operator'], '82ccdd', '0891b2'],
  [['number', 'number.float'], 'e89470', 'd4600e'],
  [['string'], 'b8dc8a', '16a34a'],
  [['string.double', 'identifier.quote'], 'dbb874', 'b87a04'],
  [['comment', 'comment.quote'], '5c6370', '9ca3af', 'italic'],
  [['delimiter', 'delimiter.parenthesis', 'delimiter.square', 'delimiter.bracket'], '9a9aa2', '5c5f6e'],
];

function rules(dark: boolean): editor.ITokenThemeRule[] {
  return TOKEN_PALETTE.flatMap(([tokens, darkColour, lightColour, fontStyle]) =>
    tokens.flatMap((token) =>
      (token === '' ? [''] : [token, `${token}.sql`]).map((name) => ({
        token: name,
        foreground: dark ? darkColour : lightColour,
        ...(fontStyle ? { fontStyle } : {}),
      })),
    ),
  );
}

const DARK_COLOURS: editor.IColors = {
  'editor.background': '#111113',
  'editorGutter.background': '#111113',
  'editor.foreground': '#d5d5da',
  'editorCursor.foreground': '#6b8afd',
  'editor.selectionBackground': '#6b8afd30',
  'editor.lineHighlightBackground': '#1f1f2350',
  'editor.lineHighlightBorder': '#00000000',
  'editorLineNumber.foreground': '#6b6b74',
  'editorLineNumber.activeForeground': '#9a9aa2',
  'editor.findMatchHighlightBackground': '#f5b94440',
  'editor.findMatchBackground': '#f5b94440',
  'editorSuggestWidget.background': '#18181b',
  'editorSuggestWidget.border': '#30303a',
  'editorSuggestWidget.highlightForeground': '#8ba3fd',
  'editorSuggestWidget.selectedBackground': '#26262c',
  'editorHoverWidget.background': '#18181b',
  'editorHoverWidget.border': '#30303a',
  'editorWidget.background': '#18181b',
  'editorWidget.border': '#30303a',
  'editorError.foreground': '#e87878',
  'editorWarning.foreground': '#f5b944',
  'editorInfo.foreground': '#7cc4fa',
  'input.background': '#111113',
  'input.border': '#30303a',
  'list.hoverBackground': '#1f1f23',
  'scrollbarSlider.background': '#30303a80',
  'scrollbarSlider.hoverBackground': '#3a3a46a0',
  'editorIndentGuide.background1': '#1f1f23',
  'editorBracketMatch.background': '#6b8afd20',
  'editorBracketMatch.border': '#6b8afd60',
  'editorWhitespace.foreground': '#30303a',
};

const LIGHT_COLOURS: editor.IColors = {
  'editor.background': '#f7f8fa',
  'editorGutter.background': '#f7f8fa',
  'editor.foreground': '#2c2e36',
  'editorCursor.foreground': '#4f6ddb',
  'editor.selectionBackground': '#4f6ddb28',
  'editor.lineHighlightBackground': '#f0f1f470',
  'editor.lineHighlightBorder': '#00000000',
  'editorLineNumber.foreground': '#8b8fa0',
  'editorLineNumber.activeForeground': '#5c5f6e',
  'editor.findMatchHighlightBackground': '#d9770640',
  'editor.findMatchBackground': '#d9770640',
  'editorSuggestWidget.background': '#ffffff',
  'editorSuggestWidget.border': '#d8dbe2',
  'editorSuggestWidget.highlightForeground': '#4f6ddb',
  'editorSuggestWidget.selectedBackground': '#eef0f6',
  'editorHoverWidget.background': '#ffffff',
  'editorHoverWidget.border': '#d8dbe2',
  'editorWidget.background': '#ffffff',
  'editorWidget.border': '#d8dbe2',
  'editorError.foreground': '#c93030',
  'editorWarning.foreground': '#d97706',
  'editorInfo.foreground': '#2563eb',
  'input.background': '#ffffff',
  'input.border': '#d8dbe2',
  'list.hoverBackground': '#f0f1f4',
  'scrollbarSlider.background': '#d8dbe280',
  'scrollbarSlider.hoverBackground': '#c4c8d2a0',
  'editorIndentGuide.background1': '#eceef2',
  'editorBracketMatch.background': '#4f6ddb18',
  'editorBracketMatch.border': '#4f6ddb50',
  'editorWhitespace.foreground': '#d8dbe2',
};

export const themeData: Record<typeof DARK_THEME | typeof LIGHT_THEME, editor.IStandaloneThemeData> = {
  [DARK_THEME]: { base: 'vs-dark', inherit: true, rules: rules(true), colors: DARK_COLOURS },
  [LIGHT_THEME]: { base: 'vs', inherit: true, rules: rules(false), colors: LIGHT_COLOURS },
};

/** Defining a theme again replaces it with the same data, so every mount may call this. */
export function defineThemes(define: (name: string, data: editor.IStandaloneThemeData) => void): void {
  define(DARK_THEME, themeData[DARK_THEME]);
  define(LIGHT_THEME, themeData[LIGHT_THEME]);
}

// Our own small mount of Monaco: one editor per element, created on mount and disposed on
// unmount. The text is the editor's own after the first render; the parent hears changes.
// Monaco itself is imported on first mount, so it stays a chunk of its own that the page
// loads only when a query tab opens.

import { useEffect, useRef } from 'react';
import type { monaco } from './monacoBundle';
import { defineThemes } from './themes';
import { passFrameKeys } from './frameKeys';

export type Monaco = typeof monaco;
export type CodeEditor = monaco.editor.IStandaloneCodeEditor;

export interface MonacoEditorProps {
  initialValue: string;
  language: string;
  theme: string;
  fontSize?: number;
  onChange?(text: string): void;
  onMount?(editor: CodeEditor, api: Monaco): void;
}

/** Tab in a list with no chosen item takes the first one, as it would after moving into it. */
function acceptFirstSuggestion(editor: CodeEditor): void {
  editor.trigger('keyboard', 'selectFirstSuggestion', null);
  editor.trigger('keyboard', 'acceptSelectedSuggestion', null);
}

export function MonacoEditor({ initialValue, language, theme, fontSize = 13, onChange, onMount }: MonacoEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  const editorRef = useRef<CodeEditor | null>(null);
  const handlers = useRef({ onChange, onMount });
  handlers.current = { onChange, onMount };

  const apiRef = useRef<Monaco | null>(null);
  const props = useRef({ initialValue, language, theme, fontSize });
  props.current = { initialValue, language, theme, fontSize };

  useEffect(() => {
    let disposed = false;
    let cleanup = () => {};
    void import('./monacoBundle').then(({ monaco }) => {
      if (disposed || !host.current) return;
      apiRef.current = monaco;
      const { initialValue, language, theme, fontSize } = props.current;
      defineThemes((name, data) => monaco.editor.defineTheme(name, data));
    const editor = monaco.editor.create(host.current, {
      value: initialValue,
      language,
      theme,
      automaticLayout: true,
      minimap: { enabled: false },
      fontFamily: 'JetBrains Mono, SF Mono, Fira Code, monospace',
      fontSize,
      lineNumbers: 'on',
      scrollBeyondLastLine: false,
      tabSize: 2,
      wordWrap: 'on',
      padding: { top: 12 },
      renderLineHighlight: 'line',
      suggestOnTriggerCharacters: true,
      quickSuggestions: { other: true, strings: true, comments: false },
      acceptSuggestionOnCommitCharacter: true,
      // A list that opened while typing has no item chosen: Enter stays a line break (and the
      // typed word stays as typed) until the user moves into the list; Tab takes the first item.
      suggest: { selectionMode: 'never' },
      wordBasedSuggestions: 'off',
      fixedOverflowWidgets: true,
    });
    editorRef.current = editor;
    editor.addCommand(monaco.KeyCode.Tab, () => acceptFirstSuggestion(editor), 'suggestWidgetVisible && !suggestWidgetHasFocusedSuggestion && textInputFocus');
    const subscription = editor.onDidChangeModelContent(() => handlers.current.onChange?.(editor.getValue()));
    handlers.current.onMount?.(editor, monaco);
    cleanup = () => {
      subscription.dispose();
      editor.getModel()?.dispose();
      editor.dispose();
      editorRef.current = null;
    };
    });
    return () => {
      disposed = true;
      cleanup();
    };
    // The editor is made once; later prop changes are applied below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => (host.current ? passFrameKeys(host.current) : undefined), []);

  useEffect(() => {
    apiRef.current?.editor.setTheme(theme);
  }, [theme]);

  useEffect(() => {
    editorRef.current?.updateOptions({ fontSize });
  }, [fontSize]);

  useEffect(() => {
    const model = editorRef.current?.getModel();
    if (model && model.getLanguageId() !== language) apiRef.current?.editor.setModelLanguage(model, language);
  }, [language]);

  return <div ref={host} className="h-full w-full" data-testid="code-editor" />;
}

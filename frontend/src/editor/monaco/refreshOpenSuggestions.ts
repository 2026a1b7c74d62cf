import type { CodeEditor } from './MonacoEditor';

/**
 * The code editor's completion controller, of which only this is used: its model's state (0 when
 * no list is open or on its way) and the call that asks for the list again. The editor's own
 * "trigger suggest" action does nothing while a list shows.
 */
interface SuggestController {
  model?: { state?: number };
  triggerSuggest(): void;
}

/**
 * A completion list is computed when it opens and then only filtered as the user types, so names
 * that come while it is open (a connection's columns, read after it opens) would be offered only
 * once the list is opened again: a column typed in a hurry would meet function names alone. An
 * open list of `editor` (or one on its way) is asked again each time `subscribe` says the names
 * changed. Returns the call that stops it; the editor's end stops it too.
 */
export function refreshOpenSuggestions(editor: CodeEditor, subscribe: (namesChanged: () => void) => () => void): () => void {
  const unsubscribe = subscribe(() => {
    const controller = editor.getContribution('editor.contrib.suggestController') as unknown as SuggestController | null;
    if (controller && (controller.model?.state ?? 0) !== 0) controller.triggerSuggest();
  });
  const disposal = editor.onDidDispose(unsubscribe);
  return () => {
    disposal.dispose();
    unsubscribe();
  };
}

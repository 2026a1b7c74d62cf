// Replacing the whole text of an editor as one edit. The editor's setValue would throw its undo
// history away with the old text, and a text that was never run is kept nowhere else.

import type { CodeEditor } from './MonacoEditor';

/** Puts `text` in place of everything, as one step that Ctrl+Z takes back; the cursor goes to the start. */
export function replaceAllText(editor: CodeEditor, text: string): void {
  const model = editor.getModel();
  if (!model) {
    editor.setValue(text);
    return;
  }
  editor.pushUndoStop();
  editor.executeEdits('replace-all', [{ range: model.getFullModelRange(), text, forceMoveMarkers: true }]);
  editor.pushUndoStop();
  editor.setPosition({ lineNumber: 1, column: 1 });
}

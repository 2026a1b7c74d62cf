// Replacing the whole text of a code editor as one edit. The editor's setValue would throw its
// undo history away with the old text, and a text that was never run is kept nowhere else.

/** The part of a code editor a whole-text edit needs (the code editor's own API fits it). */
export interface WholeTextEditable<Range = unknown> {
  setValue(text: string): void;
  executeEdits(source: string, edits: { range: Range; text: string; forceMoveMarkers?: boolean }[]): unknown;
  getModel(): { getFullModelRange(): Range } | null;
  pushUndoStop(): unknown;
}

/** Puts `text` in place of everything, as one step that Ctrl+Z takes back. */
export function replaceWholeText<Range>(editor: WholeTextEditable<Range>, text: string, source: string): void {
  const model = editor.getModel();
  if (!model) {
    editor.setValue(text);
    return;
  }
  editor.pushUndoStop();
  editor.executeEdits(source, [{ range: model.getFullModelRange(), text, forceMoveMarkers: true }]);
  editor.pushUndoStop();
}

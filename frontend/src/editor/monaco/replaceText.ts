// Putting another text in an editor in place of its own, the way a text from history comes in.

import { replaceWholeText } from '../../lib/wholeTextEdit';
import type { CodeEditor } from './MonacoEditor';

/** Puts `text` in place of everything, as one step that Ctrl+Z takes back; the cursor goes to the start. */
export function replaceAllText(editor: CodeEditor, text: string): void {
  replaceWholeText(editor, text, 'replace-all');
  editor.setPosition({ lineNumber: 1, column: 1 });
}

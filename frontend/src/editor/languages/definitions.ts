// Registers the Redis and MongoDB languages with the editor as soon as the editor's chunk
// loads, so that a model may be given either language before any provider exists.

import * as monaco from 'monaco-esm/editor/editor.api.js';
import { defineEditorLanguages } from './registration';

defineEditorLanguages(monaco);

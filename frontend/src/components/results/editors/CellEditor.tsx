// The editor that opens in a grid cell. It picks its form from the column: enumeration
// values, then the type class (boolean, date, JSON or long text, numeric, UUID), else a
// one-line field. It floats over the cell in a layer of its own.

import { useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { classifyColumnType, parseJsonText, type TypeClass } from '../../../sql';
import type { ColumnInfo } from '../../../types';
import { useCellEditState, useFloatingEditor, type CellEditState } from './useCellEditState';
import { BooleanCellEditor, EnumCellEditor } from './ChoiceEditors';
import { DateCellEditor, NumberCellEditor, PlainCellEditor } from './LineEditors';
import { TextCellEditor, isJsonEdit, jsonCheck } from './TextCellEditor';
import { UuidCellEditor } from './UuidCellEditor';
import { TooLargeToEdit } from './TooLargeToEdit';
import { isTooLargeToEdit } from '../largeText';

export interface CellEditorProps {
  value: unknown;
  dataType: string;
  columnInfo?: ColumnInfo;
  onSave: (value: unknown) => void;
  onCancel: () => void;
  /** Text typed earlier into this cell's editor, to start from instead of the value. */
  draft?: string;
  onDraft?: (text: string) => void;
  /** The text is saved exactly as typed, not read as a value of the column's type (a Redis string). */
  asTyped?: boolean;
  /**
   * Tab (1) or Shift+Tab (-1): what opens the next or previous editable cell, run once the cell is
   * saved or kept, or null when there is none that way (the editor then stays as it is).
   */
  onMove?: CellMoveSink;
}

export type CellMoveSink = (step: 1 | -1) => (() => void) | null;

export type EditorForm = 'enum' | 'boolean' | 'date' | 'text' | 'numeric' | 'uuid' | 'plain';

export function editorFormOf(value: unknown, typeClass: TypeClass, columnInfo?: ColumnInfo): EditorForm {
  if (columnInfo?.enumValues && columnInfo.enumValues.length > 0) return 'enum';
  if (typeClass === 'boolean') return 'boolean';
  if (typeClass === 'date') return 'date';
  // A one-line field drops the line breaks of its value (a lone "\r" too): a text that holds one is edited in the text area.
  if (typeClass === 'json' || (typeof value === 'string' && (parseJsonText(value) !== null || value.length > 50 || /[\r\n]/.test(value)))) return 'text';
  if (typeClass === 'numeric') return 'numeric';
  if (typeClass === 'uuid') return 'uuid';
  return 'plain';
}

/** List and button forms never change a text: pressing outside them cancels. */
const CANCELS_OUTSIDE: EditorForm[] = ['enum', 'boolean'];

export interface FormProps {
  state: CellEditState;
  dataType: string;
  typeClass: TypeClass;
  nullable: boolean;
  value: unknown;
  columnInfo?: ColumnInfo;
}

export function CellEditor({ value, dataType, columnInfo, onSave, onCancel, draft, onDraft, asTyped = false, onMove }: CellEditorProps) {
  const typeClass = classifyColumnType(dataType);
  const nullable = columnInfo ? columnInfo.isNullable : true;
  // A text beyond what a text area holds is never copied into one: it can only be viewed.
  const tooLarge = isTooLargeToEdit(value);
  const form = tooLarge ? 'enum' : editorFormOf(value, typeClass, columnInfo);
  const state = useCellEditState(tooLarge ? null : value, typeClass, nullable, onSave, onCancel, draft, onDraft, asTyped, onMove);
  const anchor = useRef<HTMLSpanElement>(null);
  const box = useRef<HTMLDivElement>(null);
  // A press outside commits like Save does, so text that is not JSON keeps the editor open
  // with its error shown instead of reaching the pending edits.
  const jsonForm = useRef(form === 'text' && isJsonEdit(typeClass, value)).current;
  const style = useFloatingEditor(anchor, box, () => {
    if (CANCELS_OUTSIDE.includes(form)) return state.cancel();
    if (jsonForm && !jsonCheck(state.text).valid) return;
    state.save();
  });
  const props: FormProps = { state, dataType, typeClass, nullable, value, columnInfo };
  let body: ReactNode;
  if (tooLarge) body = <TooLargeToEdit text={value} onCancel={() => state.cancel()} onMove={(step) => state.move(step, true)} />;
  else switch (form) {
    case 'enum':
      body = <EnumCellEditor {...props} />;
      break;
    case 'boolean':
      body = <BooleanCellEditor {...props} />;
      break;
    case 'date':
      body = <DateCellEditor {...props} />;
      break;
    case 'text':
      body = <TextCellEditor {...props} />;
      break;
    case 'numeric':
      body = <NumberCellEditor {...props} />;
      break;
    case 'uuid':
      body = <UuidCellEditor {...props} />;
      break;
    default:
      body = <PlainCellEditor {...props} />;
  }
  return (
    <>
      <span ref={anchor} className="block h-full w-full" />
      {createPortal(
        <div ref={box} style={style} data-cell-editor={form} onMouseDown={(e) => e.stopPropagation()} onDoubleClick={(e) => e.stopPropagation()}>
          {body}
        </div>,
        document.body,
      )}
    </>
  );
}

export const editorPanelClass = 'rounded-lg border border-accent-primary/60 bg-bg-elevated text-xs text-text-primary shadow-xl';

// Texts too long to draw whole. A cell, a tooltip or a detail card shows a bounded prefix and
// the full length; laying out millions of characters would hold the page for seconds. The
// full text stays in the row: the read-only viewer draws only the lines in view, and an
// editor is offered only up to a size a text area holds comfortably.

/** At most this many characters of a text are drawn in a cell, a tooltip or a card. */
export const DISPLAY_CHARS = 10_000;
/** Texts up to this length open in the cell editor; longer ones only in the viewer. */
export const EDIT_CHARS = 1_000_000;
/** The viewer breaks a line without line feeds after this many characters. */
export const VIEWER_LINE_CHARS = 200;

export const isLongText = (value: unknown): value is string => typeof value === 'string' && value.length > DISPLAY_CHARS;
export const isTooLargeToEdit = (value: unknown): value is string => typeof value === 'string' && value.length > EDIT_CHARS;

/** The drawn prefix of a text: the whole text when it is short enough. */
export function displayPrefix(text: string): string {
  return text.length > DISPLAY_CHARS ? text.slice(0, DISPLAY_CHARS) : text;
}

/** The size of a text in decimal units, as a user reads it ("20 MB", "1.5 MB", "12 KB"). */
export function sizeLabel(chars: number): string {
  const unit = chars >= 1_000_000 ? ['MB', 1_000_000] : chars >= 1_000 ? ['KB', 1_000] : ['characters', 1];
  const amount = chars / (unit[1] as number);
  const shown = amount >= 10 || unit[1] === 1 ? Math.round(amount).toLocaleString() : (Math.round(amount * 10) / 10).toLocaleString();
  return `${shown} ${unit[0]}`;
}

export const tooLargeToEditText = (chars: number): string => `Too large to edit here (${sizeLabel(chars)})`;

/**
 * Where each line of the viewer starts: after every line feed, and every `width` characters
 * within a longer line. One pass over the text; the lines themselves are cut only when drawn.
 */
export function viewerLineStarts(text: string, width = VIEWER_LINE_CHARS): Uint32Array {
  let starts = new Uint32Array(Math.max(16, Math.ceil(text.length / width) + 16));
  let count = 0;
  const push = (at: number) => {
    if (count === starts.length) {
      const grown = new Uint32Array(starts.length * 2);
      grown.set(starts);
      starts = grown;
    }
    starts[count++] = at;
  };
  let lineStart = 0;
  push(0);
  while (lineStart <= text.length) {
    const feed = text.indexOf('\n', lineStart);
    const lineEnd = feed < 0 ? text.length : feed;
    for (let at = lineStart + width; at < lineEnd; at += width) push(at);
    if (feed < 0) break;
    lineStart = feed + 1;
    push(lineStart);
  }
  return starts.subarray(0, count);
}

/** The text of viewer line `index` (without its line feed). */
export function viewerLine(text: string, starts: Uint32Array, index: number): string {
  const start = starts[index];
  const next = index + 1 < starts.length ? starts[index + 1] : text.length;
  const end = next > start && text.charCodeAt(next - 1) === 10 ? next - 1 : next;
  return text.slice(start, end);
}

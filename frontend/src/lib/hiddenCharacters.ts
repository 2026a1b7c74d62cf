// Characters a statement may hold that are drawn otherwise than the engine reads them: control
// characters (a lone carriage return ends a PostgreSQL "--" comment but is drawn as a blank),
// the marks, embeddings, overrides and isolates that reorder the text drawn after them, and
// characters of no width (the tag characters among them, which spell a hidden text). A confirmation shows each of them as its code point, so what the user
// approves reads in the order, and with the characters, that will run. Tabs, line feeds and the
// carriage return of a CR LF line end are drawn as what they are and stay.

const HIDDEN = /\r(?!\n)|[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f\u00ad\u061c\u115f\u1160\u17b4\u17b5\u180e\u200b-\u200f\u2028-\u202e\u2060-\u206f\u3164\ufeff\uffa0\ufff9-\ufffb\u{e0000}-\u{e007f}]/gu;

export interface TextPart {
  text: string;
  /** The part names one hidden character by its code point ("⟨U+202E⟩"). */
  hidden: boolean;
}

const codePointLabel = (ch: string): string => `⟨U+${ch.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')}⟩`;

/** The text in parts: the plain runs as they are, each hidden character as its code point. */
export function withHiddenCharactersNamed(text: string): TextPart[] {
  const parts: TextPart[] = [];
  let at = 0;
  for (const match of text.matchAll(HIDDEN)) {
    if (match.index > at) parts.push({ text: text.slice(at, match.index), hidden: false });
    parts.push({ text: codePointLabel(match[0]), hidden: true });
    at = match.index + match[0].length;
  }
  if (at < text.length || parts.length === 0) parts.push({ text: text.slice(at), hidden: false });
  return parts;
}

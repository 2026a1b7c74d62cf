// Lossless JSON parsing of big texts in slices, so the page keeps painting while a reply of
// many megabytes is read.
//
// The text is walked with an explicit stack: containers larger than SMALL_VALUE characters are
// opened and their members read in runs; each run of small members (at most RUN_CHARS of text)
// is handed to `parseJsonLossless` in one piece, wrapped in the brackets of its container. So
// the values, the bigints and the property order are exactly those `parseJsonLossless` gives
// for the whole text. Between runs the walk checks its time and, once a slice is spent, waits
// for the next task, which lets the browser render a frame.
//
// Malformed text is not diagnosed here: at the first doubt the whole text goes through
// `parseJsonLossless`, which throws the error it always throws (or, should the walk have been
// wrong, returns the value).

import { parseJsonLossless } from './losslessJson';

/** Texts shorter than this are parsed in one go. */
export const SLICED_PARSE_MIN_CHARS = 1 << 20;

const SMALL_VALUE = 16 * 1024;
const RUN_CHARS = 64 * 1024;

export interface SlicedParseOptions {
  /** Time one slice may take before the walk waits, in ms (default 8). */
  sliceMs?: number;
  /** Resolves when the walk may go on (default: the next task). */
  pause?: () => Promise<void>;
  /** Clock in ms (default performance.now). */
  now?: () => number;
}

class Malformed extends Error {}

interface ArrayFrame {
  kind: 'array';
  value: unknown[];
  /** The parent's property name this container goes to (objects only). */
  key: string | null;
  started: boolean;
}

interface ObjectFrame {
  kind: 'object';
  value: Record<string, unknown>;
  key: string | null;
  started: boolean;
}

type Frame = ArrayFrame | ObjectFrame;

/** `parseJsonLossless` for big texts, giving way to the browser between slices. */
export async function parseJsonLosslessSliced(text: string, options: SlicedParseOptions = {}): Promise<unknown> {
  if (text.length < SLICED_PARSE_MIN_CHARS) return parseJsonLossless(text);
  const sliceMs = options.sliceMs ?? 8;
  const pause = options.pause ?? nextTask;
  const now = options.now ?? (() => performance.now());
  try {
    const walk = new SlicedWalk(text);
    for (;;) {
      const until = now() + sliceMs;
      while (!walk.done && now() < until) walk.step();
      if (walk.done) return walk.result();
      await pause();
    }
  } catch (error) {
    if (!(error instanceof Malformed)) throw error;
    return parseJsonLossless(text);
  }
}

function nextTask(): Promise<void> {
  // A message task is not clamped like nested timers are, and rendering may run before it.
  if (typeof MessageChannel === 'undefined') return new Promise((resolve) => setTimeout(resolve, 0));
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/** A string member long enough to be read apart from its neighbours. */
function isBigString(t: string, start: number, end: number): boolean {
  return end - start > SMALL_VALUE && t.charCodeAt(start) === 34; /* " */
}

function isSpace(c: number): boolean {
  return c === 32 || c === 10 || c === 13 || c === 9;
}

class SlicedWalk {
  private pos = 0;
  private readonly stack: Frame[] = [];
  private root: unknown = undefined;
  private finished = false;

  constructor(private readonly text: string) {
    this.skipSpace();
    const end = this.valueEnd(this.pos);
    if (end >= 0) {
      // A small value, or a big string or number: nothing to slice.
      this.root = parseJsonLossless(text);
      this.finished = true;
    } else {
      this.open();
    }
  }

  get done(): boolean {
    return this.finished;
  }

  result(): unknown {
    return this.root;
  }

  /** Reads one run of members, or opens or closes one big container. */
  step(): void {
    const frame = this.stack[this.stack.length - 1];
    const t = this.text;
    const runStart = this.peekMemberStart(frame);
    if (runStart < 0) {
      this.close();
      return;
    }
    let runEnd = runStart;
    for (;;) {
      // At a member's start (after "[" or "{" or a ",").
      const memberStart = this.pos;
      let valueStart = this.pos;
      if (frame.kind === 'object') {
        if (t.charCodeAt(this.pos) !== 34 /* " */) throw new Malformed();
        const keyEnd = this.stringEnd(this.pos);
        this.pos = keyEnd;
        this.skipSpace();
        if (t.charCodeAt(this.pos) !== 58 /* : */) throw new Malformed();
        this.pos++;
        this.skipSpace();
        valueStart = this.pos;
        const end = this.valueEnd(valueStart);
        if (end < 0) {
          this.flush(frame, runStart, runEnd);
          this.open(this.parsePiece(t.slice(memberStart, keyEnd)) as string);
          return;
        }
        if (isBigString(t, valueStart, end)) {
          this.flush(frame, runStart, runEnd);
          define(frame.value as Record<string, unknown>, this.parsePiece(t.slice(memberStart, keyEnd)) as string, this.bigString(valueStart, end));
          this.pos = end;
          frame.started = true;
          return;
        }
        this.pos = end;
      } else {
        const end = this.valueEnd(valueStart);
        if (end < 0) {
          this.flush(frame, runStart, runEnd);
          this.open();
          return;
        }
        if (isBigString(t, valueStart, end)) {
          this.flush(frame, runStart, runEnd);
          (frame.value as unknown[]).push(this.bigString(valueStart, end));
          this.pos = end;
          frame.started = true;
          return;
        }
        this.pos = end;
      }
      runEnd = this.pos;
      frame.started = true;
      this.skipSpace();
      const c = t.charCodeAt(this.pos);
      if (c === 44 /* , */) {
        if (runEnd - runStart >= RUN_CHARS) {
          this.flush(frame, runStart, runEnd);
          return;
        }
        this.pos++;
        this.skipSpace();
        continue;
      }
      this.flush(frame, runStart, runEnd);
      return;
    }
  }

  /**
   * Where the next member starts, moving past the "," that leads to it; -1 when the container
   * ends here (the closing bracket is at pos).
   */
  private peekMemberStart(frame: Frame): number {
    const t = this.text;
    this.skipSpace();
    const c = t.charCodeAt(this.pos);
    const closing = frame.kind === 'array' ? 93 /* ] */ : 125; /* } */
    if (c === closing) return -1;
    if (frame.started) {
      if (c !== 44 /* , */) throw new Malformed();
      this.pos++;
      this.skipSpace();
    }
    if (this.pos >= t.length) throw new Malformed();
    return this.pos;
  }

  /** Parses members [start, end) of the open container in one piece and adds them to it. */
  private flush(frame: Frame, start: number, end: number): void {
    if (end <= start) return;
    const body = this.text.slice(start, end);
    if (frame.kind === 'array') {
      const items = this.parsePiece(`[${body}]`) as unknown[];
      const target = frame.value;
      for (let i = 0; i < items.length; i++) target.push(items[i]);
    } else {
      const members = this.parsePiece(`{${body}}`) as Record<string, unknown>;
      const target = frame.value;
      for (const key of Object.keys(members)) define(target, key, members[key]);
    }
  }

  /**
   * A big string member on its own: without escapes it is the text between its quotes (no
   * copy, no scan beyond finding a backslash); with them the native parser reads just it.
   */
  private bigString(start: number, end: number): string {
    const t = this.text;
    const slash = t.indexOf('\\', start + 1);
    if (slash < 0 || slash >= end - 1) return t.slice(start + 1, end - 1);
    try {
      return JSON.parse(t.slice(start, end)) as string;
    } catch {
      throw new Malformed();
    }
  }

  private parsePiece(piece: string): unknown {
    try {
      return parseJsonLossless(piece);
    } catch {
      throw new Malformed();
    }
  }

  /** Opens the big container at pos. */
  private open(key: string | null = null): void {
    const c = this.text.charCodeAt(this.pos);
    this.pos++;
    if (c === 91 /* [ */) this.stack.push({ kind: 'array', value: [], key, started: false });
    else if (c === 123 /* { */) this.stack.push({ kind: 'object', value: {}, key, started: false });
    else throw new Malformed();
  }

  /** Closes the container whose closing bracket is at pos. */
  private close(): void {
    const frame = this.stack.pop() as Frame;
    this.pos++;
    const parent = this.stack[this.stack.length - 1];
    if (!parent) {
      this.skipSpace();
      if (this.pos < this.text.length) throw new Malformed();
      this.root = frame.value;
      this.finished = true;
      return;
    }
    if (parent.kind === 'array') parent.value.push(frame.value);
    else define(parent.value, frame.key as string, frame.value);
    parent.started = true;
  }

  private skipSpace(): void {
    const t = this.text;
    while (this.pos < t.length && isSpace(t.charCodeAt(this.pos))) this.pos++;
  }

  /**
   * The end of the value at start when it is a scalar or a container of at most SMALL_VALUE
   * characters; -1 for a bigger container.
   */
  private valueEnd(start: number): number {
    const t = this.text;
    const c = t.charCodeAt(start);
    if (c === 34 /* " */) return this.stringEnd(start);
    if (c === 91 /* [ */ || c === 123 /* { */) return this.containerEnd(start);
    let i = start;
    while (i < t.length) {
      const d = t.charCodeAt(i);
      if (d === 44 || d === 93 || d === 125 || isSpace(d)) break;
      if (d === 34 || d === 91 || d === 123 || d === 58) throw new Malformed();
      i++;
    }
    if (i === start) throw new Malformed();
    return i;
  }

  /** The index after the closing quote of the string at start. */
  private stringEnd(start: number): number {
    const t = this.text;
    let i = start + 1;
    for (;;) {
      const q = t.indexOf('"', i);
      if (q < 0) throw new Malformed();
      let slashes = 0;
      for (let j = q - 1; j > start && t.charCodeAt(j) === 92; j--) slashes++;
      if (slashes % 2 === 0) return q + 1;
      i = q + 1;
    }
  }

  private containerEnd(start: number): number {
    const t = this.text;
    const limit = Math.min(t.length, start + SMALL_VALUE);
    let depth = 0;
    let i = start;
    while (i < limit) {
      const c = t.charCodeAt(i);
      if (c === 34) {
        i = this.stringEnd(i);
        continue;
      }
      if (c === 91 || c === 123) depth++;
      else if (c === 93 || c === 125) {
        depth--;
        if (depth === 0) return i + 1;
      }
      i++;
    }
    return -1;
  }
}

function define(target: Record<string, unknown>, key: string, value: unknown): void {
  // An own data property even for "__proto__", as JSON.parse makes it.
  Object.defineProperty(target, key, { value, writable: true, enumerable: true, configurable: true });
}

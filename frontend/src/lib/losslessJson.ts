// Lossless JSON for the bridge.
//
// The back end writes 64-bit integers (primary keys, counts) as plain JSON numbers. A JavaScript
// number holds integers exactly only up to ±2^53, so `JSON.parse` would silently turn the key
// 9007199254740993 into 9007199254740992 — another row's key. This module parses every integer
// literal outside the safe range into a `bigint` (which keeps every digit and whose text form is
// the exact decimal text), and writes `bigint` values back as bare digits. Every other value comes
// out exactly as `JSON.parse` gives it: fractions and exponents stay numbers (the back end's
// doubles round-trip through the shortest decimal form), safe integers stay numbers.
//
// Fast path: an unsafe integer has at least 16 digits (2^53 has 16), and a number token starts
// the text or follows ":", "," or "[" (white space between). A text with no such place goes
// straight to the native parser; digits inside strings (long decimals, which arrive as text,
// hashes) do not count. A string that happens to hold such a place only costs the slower path.

const UNSAFE_DIGITS = /(?:^|[:,[])\s*-?\d{16}/;

export class JsonSyntaxError extends SyntaxError {
  constructor(message: string, readonly position: number) {
    super(`${message} at position ${position}`);
    this.name = 'JsonSyntaxError';
  }
}

/** Parses JSON text; integers beyond ±(2^53 − 1) become `bigint`, everything else as `JSON.parse`. */
export function parseJsonLossless(text: string): unknown {
  if (!UNSAFE_DIGITS.test(text)) return JSON.parse(text);
  return new LosslessParser(text).parseDocument();
}

/** True for a number token that `Number()` cannot hold exactly as an integer. */
function isUnsafeIntegerToken(token: string): boolean {
  const digits = token.charCodeAt(0) === 45 /* - */ ? token.length - 1 : token.length;
  if (digits < 16) return false;
  return !Number.isSafeInteger(Number(token));
}

function isDigit(c: string | undefined): boolean {
  return c !== undefined && c >= '0' && c <= '9';
}

class LosslessParser {
  private pos = 0;

  constructor(private readonly text: string) {}

  parseDocument(): unknown {
    this.skipWhitespace();
    const value = this.parseValue();
    this.skipWhitespace();
    if (this.pos < this.text.length) this.fail('Unexpected trailing character');
    return value;
  }

  private fail(message: string): never {
    throw new JsonSyntaxError(message, this.pos);
  }

  private skipWhitespace(): void {
    const t = this.text;
    while (this.pos < t.length) {
      const c = t.charCodeAt(this.pos);
      if (c === 32 || c === 10 || c === 13 || c === 9) this.pos++;
      else break;
    }
  }

  private parseValue(): unknown {
    const c = this.text[this.pos];
    switch (c) {
      case '{':
        return this.parseObject();
      case '[':
        return this.parseArray();
      case '"':
        return this.parseString();
      case 't':
        return this.parseLiteral('true', true);
      case 'f':
        return this.parseLiteral('false', false);
      case 'n':
        return this.parseLiteral('null', null);
      default:
        if (c === '-' || isDigit(c)) return this.parseNumber();
        return this.fail(c === undefined ? 'Unexpected end of JSON input' : `Unexpected character ${JSON.stringify(c)}`);
    }
  }

  private parseLiteral<T>(word: string, value: T): T {
    if (this.text.startsWith(word, this.pos)) {
      this.pos += word.length;
      return value;
    }
    return this.fail('Invalid literal');
  }

  private parseObject(): Record<string, unknown> {
    const result: Record<string, unknown> = {};
    this.pos++; // {
    this.skipWhitespace();
    if (this.text[this.pos] === '}') {
      this.pos++;
      return result;
    }
    for (;;) {
      if (this.text[this.pos] !== '"') this.fail('Expected a property name');
      const key = this.parseString();
      this.skipWhitespace();
      if (this.text[this.pos] !== ':') this.fail("Expected ':'");
      this.pos++;
      this.skipWhitespace();
      const value = this.parseValue();
      // Own data property even for "__proto__", as JSON.parse does.
      Object.defineProperty(result, key, { value, writable: true, enumerable: true, configurable: true });
      this.skipWhitespace();
      const c = this.text[this.pos];
      if (c === ',') {
        this.pos++;
        this.skipWhitespace();
        continue;
      }
      if (c === '}') {
        this.pos++;
        return result;
      }
      this.fail("Expected ',' or '}'");
    }
  }

  private parseArray(): unknown[] {
    const result: unknown[] = [];
    this.pos++; // [
    this.skipWhitespace();
    if (this.text[this.pos] === ']') {
      this.pos++;
      return result;
    }
    for (;;) {
      result.push(this.parseValue());
      this.skipWhitespace();
      const c = this.text[this.pos];
      if (c === ',') {
        this.pos++;
        this.skipWhitespace();
        continue;
      }
      if (c === ']') {
        this.pos++;
        return result;
      }
      this.fail("Expected ',' or ']'");
    }
  }

  private parseString(): string {
    // Find the closing quote, then let the native parser decode escapes exactly.
    const t = this.text;
    const start = this.pos;
    let i = start + 1;
    let escaped = false;
    for (; i < t.length; i++) {
      const c = t.charCodeAt(i);
      if (c === 92 /* \ */) {
        escaped = true;
        i++;
      } else if (c === 34 /* " */) {
        break;
      } else if (c < 32) {
        this.pos = i;
        this.fail('Bad control character in string literal');
      }
    }
    if (i >= t.length) {
      this.pos = t.length;
      this.fail('Unterminated string');
    }
    this.pos = i + 1;
    if (!escaped) return t.slice(start + 1, i);
    try {
      return JSON.parse(t.slice(start, i + 1)) as string;
    } catch {
      this.pos = start;
      return this.fail('Bad escape in string literal');
    }
  }

  private parseNumber(): number | bigint {
    const t = this.text;
    const start = this.pos;
    let i = start;
    let integer = true;
    if (t[i] === '-') i++;
    if (t[i] === '0') {
      i++;
    } else if (isDigit(t[i])) {
      while (isDigit(t[i])) i++;
    } else {
      this.pos = i;
      this.fail('No number after minus sign');
    }
    if (t[i] === '.') {
      integer = false;
      i++;
      const d = i;
      while (isDigit(t[i])) i++;
      if (i === d) {
        this.pos = i;
        this.fail('Unterminated fractional number');
      }
    }
    if (t[i] === 'e' || t[i] === 'E') {
      integer = false;
      i++;
      if (t[i] === '+' || t[i] === '-') i++;
      const d = i;
      while (isDigit(t[i])) i++;
      if (i === d) {
        this.pos = i;
        this.fail('Exponent part is missing a number');
      }
    }
    this.pos = i;
    const token = t.slice(start, i);
    if (integer && isUnsafeIntegerToken(token)) return BigInt(token);
    return Number(token);
  }
}

/**
 * `JSON.stringify` that writes `bigint` values as bare decimal digits (the exact number), so a
 * value parsed losslessly is written back unchanged. Same arguments as `JSON.stringify`.
 */
export function stringifyJsonLossless(value: unknown, space?: number | string): string {
  if (!containsBigInt(value, 0)) return JSON.stringify(value, null, space) as string;
  // Replace each bigint by a unique marker string, then put the digits back unquoted.
  const marker = `\u0000bigint${Math.random().toString(36).slice(2)}:`;
  const text = JSON.stringify(
    value,
    (_key, v: unknown) => (typeof v === 'bigint' ? `${marker}${v.toString()}` : v),
    space,
  ) as string;
  const quoted = new RegExp(`"${escapeRegExp(JSON.stringify(marker).slice(1, -1))}(-?\\d+)"`, 'g');
  return text.replace(quoted, '$1');
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

function containsBigInt(value: unknown, depth: number): boolean {
  if (typeof value === 'bigint') return true;
  if (depth > 64) return true; // too deep to check cheaply: take the general path
  if (value === null || typeof value !== 'object') return false;
  if (Array.isArray(value)) return value.some((v) => containsBigInt(v, depth + 1));
  if (typeof (value as { toJSON?: unknown }).toJSON === 'function') return true;
  for (const key of Object.keys(value)) if (containsBigInt((value as Record<string, unknown>)[key], depth + 1)) return true;
  return false;
}

// A name inside a plain text (a notification's title or message) that holds a direction control
// is wrapped in an isolate, as <bdi> does in markup: "\u202Eevil.exe" in 'Deleted "…"' would
// otherwise reverse the quote after it too, drawn as 'Deleted ""exe.live'. Other names stay as
// they are, so that the text reads and copies unchanged.
const DIRECTION_CONTROL = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/;

export function isolatedName(name: string): string {
  return DIRECTION_CONTROL.test(name) ? `\u2068${name}\u2069` : name;
}

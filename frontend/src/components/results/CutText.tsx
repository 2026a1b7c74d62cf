// A long text drawn as its bounded prefix, an ellipsis and its full length.

import { DISPLAY_CHARS } from './largeText';

export function CutText({ text }: { text: string }) {
  return (
    <>
      {text.slice(0, DISPLAY_CHARS)}…
      <span className="ml-1 text-[10px] text-text-muted" data-testid="cut-text-length">
        ({text.length.toLocaleString()} characters)
      </span>
    </>
  );
}

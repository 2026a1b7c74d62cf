import { withHiddenCharactersNamed } from '../../lib/hiddenCharacters';

/** A statement as a confirmation shows it: every character drawn otherwise than it reads is named. */
export function StatementText({ text }: { text: string }) {
  return (
    <>
      {withHiddenCharactersNamed(text).map((part, i) =>
        part.hidden ? (
          <span key={i} className="rounded-sm bg-accent-warning-muted px-0.5 text-accent-warning" title="A character that is not shown as it reads">
            {part.text}
          </span>
        ) : (
          part.text
        ),
      )}
    </>
  );
}

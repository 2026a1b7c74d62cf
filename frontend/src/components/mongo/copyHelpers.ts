// Copying from the MongoDB views: the clipboard, then the copy pill with what was copied.

import { copyText } from '../../sql/copy';
import { useCopyPillStore } from '../../stores/copyPillStore';

export async function copyWithPill(text: string, pill: string): Promise<void> {
  try {
    await copyText(text);
    useCopyPillStore.getState().showCopied(pill);
  } catch {
    useCopyPillStore.getState().showCopyFailed('Could not access clipboard');
  }
}

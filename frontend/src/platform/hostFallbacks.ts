// The native clipboard, image and dialog plugins, with the browser's own means standing in where
// the host cannot serve them. The window's host always can; the served page's host may run
// without a display, and then rejects those calls. The native path is always tried first, so the
// window keeps its own dialogs and clipboard.

import { clipboard, dialog, fs, image, type OpenDialogOptions, type SaveDialogOptions } from './bridge';

function browserClipboard(): Clipboard | null {
  return typeof navigator !== 'undefined' && navigator.clipboard ? navigator.clipboard : null;
}

/** Puts the text on the host's clipboard, else on the browser's. Rejects when neither takes it. */
export async function writeClipboardText(text: string): Promise<void> {
  try {
    await clipboard.writeText(text);
  } catch (nativeFailure) {
    const own = browserClipboard();
    if (!own) throw nativeFailure;
    await own.writeText(text);
  }
}

/**
 * Puts a picture on the host's clipboard (made from its RGBA pixels; the native resource is
 * always released again), else the PNG on the browser's.
 */
export async function writeClipboardImage(png: () => Promise<Blob>, pixels: () => Promise<{ rgba: Uint8Array; width: number; height: number }>): Promise<void> {
  try {
    const { rgba, width, height } = await pixels();
    const rid = await image.fromRgba(rgba, width, height);
    try {
      await clipboard.writeImage(rid);
    } finally {
      // The native side keeps the pixels until the resource is closed; a failed close changes nothing for the user.
      await image.close(rid).catch(() => undefined);
    }
  } catch (nativeFailure) {
    const own = browserClipboard();
    if (!own || typeof ClipboardItem === 'undefined') throw nativeFailure;
    await own.write([new ClipboardItem({ 'image/png': png() })]);
  }
}

/** Offers the bytes as the browser's own download under `name`. */
export function downloadFile(name: string, contents: Blob): void {
  const url = URL.createObjectURL(contents);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  // The download has taken its copy of the blob by the next turn; keep it a little longer.
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}

export interface FileToSave {
  /** The file's name, also the dialog's default path. */
  name: string;
  mimeType: string;
  /** Made only once there is somewhere to put it. */
  contents: () => Promise<string | Uint8Array>;
}

/**
 * Asks for a path with the host's save dialog and writes the file there, or, when the host
 * cannot show a dialog, offers the file as a download. Resolves with the path (or the
 * downloaded name), or null when the dialog was cancelled. A failed write rejects.
 */
export async function saveFile(options: SaveDialogOptions, file: FileToSave): Promise<string | null> {
  let path: string | null;
  try {
    path = await dialog.save({ ...options, defaultPath: options.defaultPath ?? file.name });
  } catch {
    const contents = await file.contents();
    downloadFile(file.name, new Blob([contents as BlobPart], { type: file.mimeType }));
    return file.name;
  }
  if (!path) return null;
  const contents = await file.contents();
  if (typeof contents === 'string') await fs.writeTextFile(path, contents);
  else await fs.writeFile(path, contents);
  return path;
}

export type FileChoice = { kind: 'chosen'; path: string } | { kind: 'cancelled' } | { kind: 'unavailable' };

/** One file chosen with the host's open dialog; `unavailable` when the host cannot show one. */
export async function chooseFile(options: OpenDialogOptions): Promise<FileChoice> {
  let chosen: string | string[] | null;
  try {
    chosen = await dialog.open({ ...options, multiple: false });
  } catch {
    return { kind: 'unavailable' };
  }
  const path = Array.isArray(chosen) ? chosen[0] : chosen;
  return typeof path === 'string' && path !== '' ? { kind: 'chosen', path } : { kind: 'cancelled' };
}

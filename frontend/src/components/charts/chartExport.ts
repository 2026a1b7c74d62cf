// The selected chart as a picture: rendered by the element-to-image exporter, written through the
// save dialog and the file plugin (a download where the host has no dialog), or put on the
// clipboard (the host's as an image resource, else the browser's as PNG).

import { toBlob, toPng, toSvg } from 'html-to-image';
import { saveFile, writeClipboardImage } from '../../platform/hostFallbacks';
import { notifyError, notifySuccess } from '../../stores/notificationStore';
import { useCopyPillStore } from '../../stores/copyPillStore';
import type { ChartCard } from './chartModel';

type Options = NonNullable<Parameters<typeof toPng>[1]>;

/** Leaves out the drag handle and the hover-only buttons. */
export function keepInImage(node: HTMLElement): boolean {
  const cls = typeof node.getAttribute === 'function' ? node.getAttribute('class') ?? '' : '';
  return !cls.includes('cursor-grab') && !cls.includes('opacity-0');
}

export const IMAGE_OPTIONS: Options = {
  pixelRatio: 2,
  skipAutoScale: true,
  cacheBust: true,
  style: { margin: '0' },
  filter: keepInImage,
};

/** The chart inside the card (the chart container's parent), else the chart itself, else the card. */
export function imageElement(card: HTMLElement): HTMLElement {
  const container = card.querySelector<HTMLElement>('.recharts-responsive-container');
  if (container) return container.parentElement ?? container;
  return card.querySelector<HTMLElement>('[data-testid="number-tiles"]') ?? card;
}

const lastSegment = (path: string) => path.split(/[/\\]/).pop() ?? path;
const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function base64ToBytes(base64: string): Uint8Array {
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

async function saveAs(card: ChartCard | null, element: HTMLElement | null, kind: 'png' | 'svg'): Promise<void> {
  if (!card || !element) {
    notifyError('Export failed', 'No chart selected');
    return;
  }
  const upper = kind.toUpperCase();
  const name = `${card.title || 'chart'}.${kind}`;
  try {
    const saved = await saveFile(
      { title: `Export Chart as ${upper}`, defaultPath: name, filters: [{ name: `${upper} Image`, extensions: [kind] }] },
      {
        name,
        mimeType: kind === 'png' ? 'image/png' : 'image/svg+xml',
        contents: async () => {
          const target = imageElement(element);
          if (kind === 'png') {
            const url = await toPng(target, IMAGE_OPTIONS);
            return base64ToBytes(url.slice(url.indexOf(',') + 1));
          }
          const url = await toSvg(target, IMAGE_OPTIONS);
          return decodeURIComponent(url.slice(url.indexOf(',') + 1));
        },
      },
    );
    if (saved) notifySuccess('Chart exported', `Saved as ${lastSegment(saved)}`);
  } catch (e) {
    notifyError('Export failed', message(e));
  }
}

export const downloadPng = (card: ChartCard | null, element: HTMLElement | null) => saveAs(card, element, 'png');
export const downloadSvg = (card: ChartCard | null, element: HTMLElement | null) => saveAs(card, element, 'svg');

async function pixelsOf(url: string): Promise<{ rgba: Uint8Array; width: number; height: number }> {
  const img = new Image();
  await new Promise<void>((resolve, reject) => {
    img.onload = () => resolve();
    img.onerror = () => reject(new Error('Could not decode the chart image'));
    img.src = url;
  });
  const canvas = document.createElement('canvas');
  canvas.width = img.naturalWidth;
  canvas.height = img.naturalHeight;
  const context = canvas.getContext('2d');
  if (!context) throw new Error('Could not create canvas context');
  context.drawImage(img, 0, 0);
  const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
  return { rgba: new Uint8Array(data.buffer, data.byteOffset, data.byteLength), width: canvas.width, height: canvas.height };
}

/** Resolves true once the image is on the clipboard. */
export async function copyChart(card: ChartCard | null, element: HTMLElement | null): Promise<boolean> {
  if (!card || !element) {
    notifyError('Copy failed', 'No chart selected');
    return false;
  }
  try {
    const target = imageElement(element);
    await writeClipboardImage(
      async () => {
        const blob = await toBlob(target, IMAGE_OPTIONS);
        if (!blob) throw new Error('Could not render the chart image');
        return blob;
      },
      async () => pixelsOf(await toPng(target, IMAGE_OPTIONS)),
    );
    useCopyPillStore.getState().showPill('Copied to clipboard');
    return true;
  } catch (e) {
    notifyError('Copy failed', message(e));
    return false;
  }
}

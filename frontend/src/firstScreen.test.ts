// @vitest-environment node
// The first screen is drawn from the entry's static imports alone; the libraries of what comes
// later (menus, dialogs, tooltips, drag and drop, virtual lists, the code editor, the charts)
// must stay behind a dynamic import, or every start-up pays for evaluating them.

import { describe, expect, it } from 'vitest';
import { build, type Metafile } from 'esbuild';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const root = fileURLToPath(new URL('..', import.meta.url));

/** Every input reached from the entry through static imports only. */
async function staticallyReached(entry: string): Promise<Set<string>> {
  const result = await build({
    absWorkingDir: root,
    entryPoints: [entry],
    bundle: true,
    write: false,
    metafile: true,
    logLevel: 'silent',
    format: 'esm',
    jsx: 'automatic',
    outdir: 'unused',
    alias: { 'monaco-esm': path.join(root, 'node_modules/monaco-editor/esm/vs') },
    loader: { '.css': 'empty', '.woff2': 'empty', '.woff': 'empty', '.ttf': 'empty', '.svg': 'empty', '.png': 'empty' },
  });
  const inputs = (result.metafile as Metafile).inputs;
  const reached = new Set<string>([entry]);
  const queue = [entry];
  while (queue.length > 0) {
    const next = queue.pop()!;
    for (const imported of inputs[next]?.imports ?? []) {
      if (imported.kind !== 'import-statement' || reached.has(imported.path)) continue;
      reached.add(imported.path);
      queue.push(imported.path);
    }
  }
  return reached;
}

describe('the entry of the page', () => {
  it('reaches none of the later screens or their libraries through static imports', async () => {
    const reached = await staticallyReached('src/main.tsx');
    // Sanity: the walk follows the first screen's own modules.
    expect(reached).toContain('src/components/sidebar/Sidebar.tsx');
    expect([...reached].some((p) => p.includes('node_modules/react-dom/'))).toBe(true);

    const later = [
      /node_modules\/@radix-ui\//,
      /node_modules\/@floating-ui\//,
      /node_modules\/@dnd-kit\//,
      /node_modules\/@tanstack\//,
      /node_modules\/tailwind-merge\//,
      /node_modules\/monaco-editor\//,
      /node_modules\/recharts\//,
      /node_modules\/react-markdown\//,
      /node_modules\/react-remove-scroll\//,
      /src\/components\/structure\/DatabaseStructureTree\.tsx$/,
      /src\/components\/sidebar\/ConnectionRow\.tsx$/,
      /src\/components\/tabs\/TabHost\.tsx$/,
      /src\/components\/ui\/(ContextMenu|Dialog|Tooltip|Select)\.tsx$/,
    ];
    expect([...reached].filter((p) => later.some((pattern) => pattern.test(p))).sort()).toEqual([]);
  }, 60_000);
});

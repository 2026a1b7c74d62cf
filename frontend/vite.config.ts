import { defineConfig } from 'vitest/config';
import tailwindcss from '@tailwindcss/vite';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';
import path from 'node:path';
import { FIRST_SCREEN_FACES, faceQuery } from './src/firstScreenFonts';

// The fonts the first screen draws its text with: fetched with the scripts instead of after the
// first layout asks for them, and asked for as soon as the style sheet is in (a classic script
// after the style sheet runs once it is), so that they are ready before the first layout.
function firstScreenFonts(): Plugin {
  return {
    name: 'first-screen-fonts',
    apply: 'build',
    transformIndexHtml(_html, context) {
      const files = Object.keys(context.bundle ?? {})
        .filter((file) => file.endsWith('.woff2') && FIRST_SCREEN_FACES.some((face) => path.basename(file).startsWith(`${face.file}-`)))
        .sort();
      const load = `for (const face of ${JSON.stringify(FIRST_SCREEN_FACES.map(faceQuery))}) document.fonts.load(face).catch(() => {});`;
      return [
        ...files.map((file) => ({ tag: 'link', attrs: { rel: 'preload', as: 'font', type: 'font/woff2', href: `/${file}`, crossorigin: '' }, injectTo: 'head' as const })),
        { tag: 'script', children: load, injectTo: 'body-prepend' as const },
      ];
    },
  };
}

// The page is served from the embedded asset table of the executable (and by
// `zentrova --serve`), always from the origin's root, so absolute asset paths are fine.
export default defineConfig({
  plugins: [tailwindcss(), firstScreenFonts()],
  // Monaco's ESM sources by their path inside the package (its export map hides the style sheets).
  resolve: {
    alias: [{ find: /^monaco-esm\//, replacement: fileURLToPath(new URL('./node_modules/monaco-editor/esm/vs/', import.meta.url)) }],
  },
  // JSX is compiled by Vite's own esbuild step; no React plugin is needed for a build.
  esbuild: { jsx: 'automatic' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    chunkSizeWarningLimit: 1500,
    // The document preloads the entry's own imports. What is imported later is left to the
    // browser's module loader, which fetches each chunk's imports itself: a preload link per
    // dependency, added all at once right after the first paint, cost a long task of its own.
    // Style sheets stay, as a chunk's styles must be there before it draws.
    modulePreload: { resolveDependencies: (_file, deps, { hostType }) => (hostType === 'html' ? deps : deps.filter((dep) => dep.endsWith('.css'))) },
    rollupOptions: {
      onwarn(warning, warn) {
        // The UI primitives carry "use client" directives meant for server rendering; harmless here.
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
      output: {
        // React in a bundle of its own, preloaded by the entry document. The UI primitives go
        // with the code that uses them: those of the dialogs, menus and pickers opened later
        // load with them, not before the first screen.
        manualChunks(id) {
          if (!id.includes('node_modules')) return undefined;
          if (/node_modules\/(react|react-dom|scheduler|zustand)\//.test(id)) return 'react';
          return undefined;
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    restoreMocks: true,
  },
});

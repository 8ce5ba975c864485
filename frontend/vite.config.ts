import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { defineConfig, type Plugin } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// The faces the first screen draws with (the interface's sans and the reading serif, upright
// and italic, Latin letters): each as the stylesheet names it and as the build names its
// file. They come with the page (preloaded), are asked for as soon as the stylesheet is in
// (a script after it, which waits for it) and are waited for before the first screen is
// built (main.ts), so the screen is laid out once, in its own faces. Every other face and
// script loads when text needs it.
const FIRST_SCREEN_FACES = [
  { css: '400 1em "Inter Variable"', file: /^inter-latin-wght-normal-.*\.woff2$/ },
  { css: '400 1em "Source Serif 4 Variable"', file: /^source-serif-4-latin-wght-normal-.*\.woff2$/ },
  { css: 'italic 400 1em "Source Serif 4 Variable"', file: /^source-serif-4-latin-wght-italic-.*\.woff2$/ },
];

// Asks for the faces and leaves the promise where main.ts finds it.
const askForFaces = `window.__dovarenFaces = {
  ready: Promise.all(${JSON.stringify(FIRST_SCREEN_FACES.map((f) => f.css))}.map(function (f) {
    return document.fonts ? document.fonts.load(f).catch(function () {}) : null;
  })),
};`;

function firstScreenFaces(): Plugin {
  return {
    name: 'dovaren-first-screen-faces',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const files = Object.keys(ctx.bundle ?? {}).filter((f) =>
          FIRST_SCREEN_FACES.some((face) => face.file.test(f.split('/').pop() ?? '')),
        );
        return [
          ...files.map((f) => ({
            tag: 'link',
            attrs: { rel: 'preload', href: '/' + f, as: 'font', type: 'font/woff2', crossorigin: '' },
            injectTo: 'head' as const,
          })),
          { tag: 'script', children: askForFaces, injectTo: 'body' as const },
        ];
      },
    },
  };
}

// A gzip copy beside every text file of the build, which the program serves to a page that
// accepts it; compressed once here, not on every request.
function gzipCopies(): Plugin {
  return {
    name: 'dovaren-gzip-copies',
    apply: 'build',
    // Once the files are written: earlier, chunks still hold placeholders that later
    // steps of the build fill in.
    writeBundle(options, bundle) {
      for (const name of Object.keys(bundle)) {
        // index.html is not among them: the program adds a line to it as it serves it.
        if (!/\.(js|css|svg|json)$/.test(name)) continue;
        const file = join(options.dir ?? 'dist', name);
        const bytes = readFileSync(file);
        if (bytes.length < 1024) continue;
        const packed = gzipSync(bytes, { level: 9 });
        if (packed.length < bytes.length * 0.9) writeFileSync(file + '.gz', packed);
      }
    },
  };
}

export default defineConfig({
  plugins: [svelte(), firstScreenFaces(), gzipCopies()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2000,
  },
  test: {
    include: ['src/**/*.test.ts'],
  },
});

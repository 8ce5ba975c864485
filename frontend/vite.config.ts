import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { defineConfig, type Plugin } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// The faces the first screen draws with (the interface's sans and the reading serif, upright
// and italic, Latin letters). They are asked for with the page instead of after its
// stylesheet has been read and laid out, decoded as soon as the stylesheet is in (index.html)
// and waited for before the first screen is built (main.ts); every other face and script
// loads when text needs it.
const FIRST_SCREEN_FONTS = [
  /^inter-latin-wght-normal-.*\.woff2$/,
  /^source-serif-4-latin-wght-normal-.*\.woff2$/,
  /^source-serif-4-latin-wght-italic-.*\.woff2$/,
];

function preloadFirstScreenFonts(): Plugin {
  return {
    name: 'dovaren-preload-fonts',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const files = Object.keys(ctx.bundle ?? {}).filter((f) =>
          FIRST_SCREEN_FONTS.some((re) => re.test(f.split('/').pop() ?? '')),
        );
        return files.map((f) => ({
          tag: 'link',
          attrs: { rel: 'preload', href: '/' + f, as: 'font', type: 'font/woff2', crossorigin: '' },
          injectTo: 'head' as const,
        }));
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
  plugins: [svelte(), preloadFirstScreenFonts(), gzipCopies()],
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

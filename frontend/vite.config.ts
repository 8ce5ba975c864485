import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { defineConfig, type Plugin } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// The faces the first screen draws with (the interface's sans and the reading serif, Latin
// letters). They are asked for with the page instead of after its stylesheet has been read
// and laid out; every other face and script loads when text needs it.
const FIRST_SCREEN_FONTS = [/^inter-latin-wght-normal-.*\.woff2$/, /^source-serif-4-latin-wght-normal-.*\.woff2$/];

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

// The library's view (the tab most often opened first after the companion, which comes
// with the start script), with the chunks it imports, is fetched and compiled beside the
// start script rather than after it has run and asked for it. Other views still load when
// they are first shown.
const FIRST_VIEWS = [/\/LibraryView\.svelte$/];

function preloadFirstViews(): Plugin {
  return {
    name: 'dovaren-preload-views',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const bundle = ctx.bundle ?? {};
        const entry = Object.values(bundle).find((c) => c.type === 'chunk' && c.isEntry);
        const files = new Set<string>();
        const add = (name: string) => {
          const chunk = bundle[name];
          if (!chunk || chunk.type !== 'chunk' || chunk === entry || files.has(name)) return;
          files.add(name);
          chunk.imports.forEach(add);
        };
        for (const chunk of Object.values(bundle))
          if (chunk.type === 'chunk' && FIRST_VIEWS.some((re) => re.test(chunk.facadeModuleId ?? ''))) add(chunk.fileName);
        // Their stylesheets too: the view waits for them before it is shown.
        const styles = [...files].flatMap((f) => {
          const chunk = bundle[f];
          return chunk.type === 'chunk' ? [...(chunk.viteMetadata?.importedCss ?? [])] : [];
        });
        return [
          ...[...files].map((f) => ({ rel: 'modulepreload', crossorigin: '', href: '/' + f })),
          ...styles.map((f) => ({ rel: 'preload', as: 'style', crossorigin: '', href: '/' + f })),
        ].map((attrs) => ({ tag: 'link', attrs, injectTo: 'head' as const }));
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
  plugins: [svelte(), preloadFirstScreenFonts(), preloadFirstViews(), gzipCopies()],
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

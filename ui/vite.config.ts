import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defineConfig, type Plugin } from 'vite';

// The two variable fonts come from the pinned geist package and keep their
// names, so the stylesheet can name them by absolute path.
const fonts: Record<string, string> = {
  'Geist-Variable.woff2': 'geist/dist/fonts/geist-sans/Geist-Variable.woff2',
  'GeistMono-Variable.woff2': 'geist/dist/fonts/geist-mono/GeistMono-Variable.woff2',
};

function fontPath(file: string): string {
  return fileURLToPath(new URL(`./node_modules/${fonts[file]}`, import.meta.url));
}

function geistFonts(): Plugin {
  return {
    name: 'orvalis-geist-fonts',
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const m = /^\/fonts\/([^/?#]+)/.exec(req.url ?? '');
        if (!m || !(m[1] in fonts)) return next();
        res.setHeader('Content-Type', 'font/woff2');
        res.end(readFileSync(fontPath(m[1])));
      });
    },
    // Fetched beside the entry script and stylesheet (after them, which come
    // first), so the first layout has the faces at hand: no fallback face
    // looked up for the boot view's text and no second layout when they come.
    transformIndexHtml: {
      order: 'post',
      handler: () =>
        Object.keys(fonts).map((file) => ({
          tag: 'link',
          attrs: { rel: 'preload', href: `/fonts/${file}`, as: 'font', type: 'font/woff2', crossorigin: '' },
          injectTo: 'head' as const,
        })),
    },
    generateBundle() {
      for (const file of Object.keys(fonts)) {
        this.emitFile({ type: 'asset', fileName: `fonts/${file}`, source: readFileSync(fontPath(file)) });
      }
    },
  };
}

export default defineConfig({
  plugins: [svelte(), geistFonts()],
  // The community site's address is a build setting (ORVALIS_COMMUNITY_SITE_URL).
  envPrefix: ['VITE_', 'ORVALIS_COMMUNITY_'],
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  preview: { host: '127.0.0.1', port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    chunkSizeWarningLimit: 600,
    sourcemap: false,
    assetsInlineLimit: 0,
    modulePreload: false,
    // Each view's component rules travel with its chunk: the boot window's
    // render-blocking stylesheet holds the shared rules and the boot view's
    // alone, and the main and updater views load theirs with their scripts.
    cssCodeSplit: true,
    rollupOptions: {
      // The skin viewer is a chunk of its own from the start, whether or not a
      // screen that renders skins is built in yet; the page loads it only
      // through `import('skinview3d')` (lib/skin-viewer.ts).
      input: {
        index: fileURLToPath(new URL('./index.html', import.meta.url)),
        skinview3d: 'skinview3d',
      },
      preserveEntrySignatures: 'allow-extension',
      output: {
        entryFileNames: 'assets/[name]-[hash:8].js',
        chunkFileNames: 'assets/[name]-[hash:8].js',
        // The entry's stylesheet is named after it, like the app bundle; a
        // view's after its chunk.
        assetFileNames: 'assets/[name]-[hash:8][extname]',
      },
    },
  },
});

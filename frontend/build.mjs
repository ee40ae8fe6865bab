// Builds the page into dist/: index.html, assets/app.js (the start-up script), assets/chunks/
// (code the page loads with import() when a feature is first used) and assets/app.css (one sheet).
// `node build.mjs --dev` keeps the output readable and adds source maps.

import { build } from 'esbuild';
import { copyFile, mkdir, rm } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = dirname(fileURLToPath(import.meta.url));
const dist = join(root, 'dist');
const assets = join(dist, 'assets');
const dev = process.argv.includes('--dev');

const common = {
  bundle: true,
  minify: !dev,
  sourcemap: dev ? 'linked' : false,
  logLevel: 'warning',
  absWorkingDir: root,
};

await rm(dist, { recursive: true, force: true });
await mkdir(assets, { recursive: true });

await build({
  ...common,
  entryPoints: { app: 'src/shell/main.js' },
  outdir: assets,
  // A dynamic import() becomes a chunk of its own, so what is not needed at start-up is
  // neither downloaded nor parsed before the first page.
  splitting: true,
  chunkNames: 'chunks/[name]-[hash]',
  format: 'esm',
  platform: 'browser',
  target: ['es2020'],
  // jsonlint carries a command-line entry that reaches for these; the page never calls it.
  external: ['fs', 'path', 'file', 'system'],
  // Libraries written for Node and browsers alike that still name Node's Buffer.
  inject: ['src/shims/node-buffer.js'],
});

await build({
  ...common,
  entryPoints: ['styles/index.css'],
  outfile: join(assets, 'app.css'),
  // The editor's sheets only reference inline images; anything else stays out of the bundle.
  loader: { '.png': 'dataurl', '.svg': 'dataurl' },
});

for (const file of ['index.html', 'favicon.svg']) await copyFile(join(root, file), join(dist, file));

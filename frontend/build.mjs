// Builds the page into dist/: index.html, assets/app.js (the start-up script), assets/chunks/
// (code the page loads with import() when a feature is first used) and assets/app.css (one sheet).
// `node build.mjs --dev` keeps the output readable and adds source maps.

import { build } from 'esbuild';
import { copyFile, mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import { dirname, join, relative } from 'node:path';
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

const page = await build({
  ...common,
  // The worker that parses YAML imports off the page's thread is a script of its own.
  entryPoints: { app: 'src/shell/main.js', 'yaml-worker': 'src/api/import/yaml-worker.js' },
  metafile: true,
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

await copyFile(join(root, 'favicon.svg'), join(dist, 'favicon.svg'));

// The chunks that the start-up script imports statically are named in the document's head as
// module preloads: they are fetched alongside the script instead of after it has been parsed.
const script = Object.entries(page.metafile.outputs).find(([, output]) => output.entryPoint === 'src/shell/main.js');
const preloads = script[1].imports
  .filter((imported) => imported.kind === 'import-statement')
  .map((imported) => relative(dist, join(root, imported.path)).split('\\').join('/'));
const tag = '<script type="module" src="assets/app.js"></script>';
const html = await readFile(join(root, 'index.html'), 'utf8');
if (!html.includes(tag)) throw new Error(`index.html no longer loads the page's script as ${tag}`);
const links = preloads.map((path) => `<link rel="modulepreload" href="${path}">\n  `).join('');
await writeFile(join(dist, 'index.html'), html.replace(tag, links + tag));

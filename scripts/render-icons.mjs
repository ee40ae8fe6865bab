// Renders data/icons/com.mervale.Tulvar.svg into the PNG sizes the desktop expects
// (data/icons/<size>/com.mervale.Tulvar.png), through Debian's Chromium. Run it after
// changing the SVG and commit the PNGs: the build itself needs no SVG renderer.
//   node scripts/render-icons.mjs
import { readFile, mkdir } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const { chromium } = createRequire(join(root, 'frontend', 'package.json'))('playwright-core');
const icons = join(root, 'data', 'icons');
const name = 'com.mervale.Tulvar';
const sizes = [16, 24, 32, 48, 64, 128, 256, 512];

const svg = await readFile(join(icons, `${name}.svg`), 'utf8');
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--headless', '--no-sandbox', '--disable-gpu'] });
try {
  const page = await browser.newPage();
  for (const size of sizes) {
    await page.setViewportSize({ width: size, height: size });
    const sized = svg.replace(/width="128" height="128"/, `width="${size}" height="${size}"`);
    await page.setContent(`<style>html,body{margin:0;background:transparent}svg{display:block}</style>${sized}`);
    await mkdir(join(icons, String(size)), { recursive: true });
    await page.screenshot({ path: join(icons, String(size), `${name}.png`), omitBackground: true });
  }
} finally {
  await browser.close();
}

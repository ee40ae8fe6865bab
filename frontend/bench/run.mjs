// Runs every page benchmark (bench/*.bench.mjs) one after another against serve mode in Chromium,
// each in a process of its own. TULVAR_SERVE names the serve executable, as for the page tests.

import { spawnSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const benches = readdirSync(here).filter((name) => name.endsWith('.bench.mjs')).sort();
let failed = false;
for (const name of benches) {
  console.log(`== page ${name}`);
  const run = spawnSync(process.execPath, [join(here, name)], { stdio: 'inherit' });
  if (run.status !== 0) failed = true;
}
process.exit(failed ? 1 : 0);

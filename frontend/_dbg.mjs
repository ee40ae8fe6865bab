import { writeFile } from 'node:fs/promises';
import { openSession } from './tests/harness.mjs';
import { largeOpenApi } from './tests/fixtures/import/large-openapi.mjs';
await writeFile('/tmp/b30/large.json', JSON.stringify(largeOpenApi(1000), null, 2));
const s = await openSession({ allowErrors: [/.*/] });
const { page } = s;
for (let i = 0; i < 3; i++) {
await page.evaluate(() => localStorage.clear()); await s.reload();
await page.click('.app-main-tab[data-view="api"]');
await page.waitForSelector('#api-tabs .api-tab');
s.console.length = 0;
await page.setInputFiles('#api-collection-import-file', '/tmp/b30/large.json');
await page.waitForFunction(() => document.querySelectorAll('.api-tree-item').length >= 1000);
await page.waitForTimeout(500);
console.log(s.console.filter((m) => m.text.startsWith('PHASE')).map((m) => m.text.slice(6)).join(' | '));
}
await s.close().catch(() => {});

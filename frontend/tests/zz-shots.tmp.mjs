import { openSession, startTargetServer } from './harness.mjs';
import { edge, loadFlow, node, scratchFolder } from './builder-helpers.mjs';
const target = await startTargetServer();
const scratch = await scratchFolder();
const session = await openSession({ language: 'es' });
const { page } = session;
for (const theme of ['dark', 'light']) {
  if ((await page.getAttribute('html', 'data-theme')) !== theme) await page.click('#theme-toggle');
  await loadFlow(session, scratch.dir, { name: 'S', nodes: [node('s','Start'), node('ep','EndPoint',{x:300,config:{method:'GET',url:target.url,checks:[
    {enabled:true,target:'status',name:'',op:'eq',value:'200'},{enabled:false,target:'header',name:'Content-Type',op:'contains',value:'json'},{enabled:true,target:'json',name:'$.order.id',op:'exists',value:''}]}}), node('e','End',{x:600})], edges:[edge('1','s','ep'),edge('2','ep','e')] });
  await page.dblclick('#canvas .node[data-id="ep"] .node-header');
  await page.click('.ep-tab-btn[data-tab="ep-checks-panel"]');
  await page.screenshot({ path: `/tmp/w25p-shots/dialog-${theme}.png` });
  await page.click('#node-modal-cancel');
  await page.click('.app-main-tab[data-view="api"]');
  await page.waitForSelector('.api-tab.active');
  await page.fill('#api-ep-url', target.url);
  await page.click('.ep-tab-btn[data-tab="api-ep-checks"]');
  if (theme === 'dark') { await page.click('#api-checks-add'); await page.click('#api-checks-add'); }
  await page.screenshot({ path: `/tmp/w25p-shots/api-${theme}.png` });
  await page.click('.app-main-tab[data-view="builder"]');
}
await session.close(); await scratch.cleanup(); await target.close();

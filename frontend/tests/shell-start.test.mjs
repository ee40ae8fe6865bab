// Start-up when the shell already knows the configured language (the desktop window hands it over
// as window.tulvarStart and holds the content back with data-starting): the first frame that shows
// content is already in that language, the choice is stored, and the configuration call that
// follows makes no second translation pass.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openSession } from './harness.mjs';

// What a shell does before the page's own script: the hints, the hold, and a record of the first
// frame in which content is shown and of every language change.
function shellAtDocumentStart(language) {
  Object.defineProperty(window, 'tulvarStart', { value: Object.freeze({ language, theme: 'dark' }) });
  window.__languageChanges = 0;
  document.addEventListener('language:changed', () => { window.__languageChanges += 1; });
  // The root element does not exist yet at document start: hold it as soon as it does.
  new MutationObserver((_, observer) => {
    if (document.documentElement) {
      document.documentElement.setAttribute('data-starting', '');
      observer.disconnect();
    }
  }).observe(document, { childList: true });
  const frame = () => {
    const root = document.documentElement;
    if (!document.body || !document.body.firstElementChild || root.hasAttribute('data-starting')) {
      requestAnimationFrame(frame);
      return;
    }
    window.__firstFrame = {
      lang: root.getAttribute('lang'),
      title: document.querySelector('[data-view="configuration"]').textContent,
    };
  };
  requestAnimationFrame(frame);
}

test('the configured language handed over by the shell is the first one shown, and only once', async () => {
  // Serve mode's fresh settings name English; the shell would hand over the same.
  const session = await openSession({ prepare: (page) => page.addInitScript(shellAtDocumentStart, 'pt') });
  try {
    const { page } = session;
    await page.waitForFunction(() => window.__firstFrame);
    assert.deepEqual(await page.evaluate(() => window.__firstFrame), { lang: 'pt', title: 'Configuração' });
    assert.equal(await page.evaluate(() => document.documentElement.hasAttribute('data-starting')), false);
    // The configuration call has settled by now (the header is wired after it): it named
    // English, which differs, so it wins with exactly one more pass, and is stored.
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    assert.equal(await page.evaluate(() => localStorage.getItem('tulvar-language')), 'en');
    assert.equal(await page.evaluate(() => window.__languageChanges), 2);
  } finally {
    await session.close();
  }
});

test('a hint equal to the configured language makes one translation pass in all', async () => {
  const session = await openSession({ prepare: (page) => page.addInitScript(shellAtDocumentStart, 'en') });
  try {
    const { page } = session;
    await page.waitForFunction(() => window.__firstFrame);
    assert.deepEqual(await page.evaluate(() => window.__firstFrame), { lang: 'en', title: 'Configuration' });
    assert.equal(await page.evaluate(() => window.__languageChanges), 1);
    assert.equal(await page.evaluate(() => localStorage.getItem('tulvar-language')), 'en');
  } finally {
    await session.close();
  }
});

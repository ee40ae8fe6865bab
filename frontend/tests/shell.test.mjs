// The page shell against serve mode in Chromium: start-up order and language choice, the theme,
// translations, view switching and the narrow-window layout.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openSession, saveArtifact } from './harness.mjs';

const TIMEOUT = { timeout: 120_000 };

function pageState(page) {
  return page.evaluate(() => ({
    lang: document.documentElement.getAttribute('lang'),
    theme: document.documentElement.getAttribute('data-theme'),
    storedLanguage: localStorage.getItem('tulvar-language'),
    storedTheme: localStorage.getItem('tulvar-theme'),
    apiTab: document.querySelector('.app-main-tab[data-view="api"]').textContent,
    configurationTab: document.querySelector('.app-main-tab[data-view="configuration"]').textContent,
  }));
}


describe('start-up with the backend', TIMEOUT, () => {
  let session;
  before(async () => { session = await openSession(); });
  after(async () => { if (session) await session.close(); });

  test('first start ends in English from the configuration, dark, and stored', async () => {
    const { page } = session;
    assert.deepEqual(await pageState(page), {
      lang: 'en',
      theme: 'dark',
      storedLanguage: 'en',
      storedTheme: 'dark',
      apiTab: 'API Client',
      configurationTab: 'Configuration',
    });
    assert.equal(await page.textContent('.logo-subtitle'), 'Start payload · Transform · EndPoint · WritePython');
    assert.equal(await page.getAttribute('#theme-toggle', 'aria-label'), 'Switch theme');
    assert.equal(await page.isVisible('#view-builder'), true);
    assert.equal(await page.isVisible('#view-api'), false);
    assert.equal(await page.isVisible('#view-configuration'), false);
    assert.deepEqual(await page.evaluate(() => window.__cspViolations), []);
    assert.deepEqual(session.pageErrors, []);
    assert.deepEqual(session.console.filter((m) => m.type === 'error' || m.type === 'warning'), []);
  });

  test('page-wide objects: the language operations, 22 colour references and the JSON linter', async () => {
    const globals = await session.page.evaluate(() => ({
      i18n: Object.keys(window.tulvarI18n).sort(),
      colors: window.tulvarThemeColors,
      jsonlint: typeof window.jsonlint?.parse,
    }));
    assert.deepEqual(globals.i18n, ['applyTranslations', 'getLanguage', 'setLanguage', 't']);
    assert.equal(Object.keys(globals.colors).length, 22);
    assert.equal(globals.colors.border, 'var(--border-color)');
    assert.equal(globals.colors.backgroundElevated, 'var(--bg-elevated)');
    for (const [name, value] of Object.entries(globals.colors)) assert.match(value, /^var\(--[a-z-]+\)$/, name);
    assert.equal(globals.jsonlint, 'function');
  });

  // Each row: what local storage holds and what the settings say before a reload, and where the
  // page must end. The configured language wins and is stored; an unknown stored language is
  // ignored but left in storage when nothing replaces it; an unknown theme becomes dark.
  const scenarios = [
    { name: 'stored pt, configured en', stored: { language: 'pt', theme: 'light' }, configured: 'en',
      expect: { lang: 'en', storedLanguage: 'en', theme: 'light', storedTheme: 'light', apiTab: 'API Client' } },
    { name: 'stored pt, configured pt', stored: { language: 'pt', theme: 'dark' }, configured: 'pt',
      expect: { lang: 'pt', storedLanguage: 'pt', theme: 'dark', storedTheme: 'dark', apiTab: 'Cliente API' } },
    { name: 'unknown stored language and theme, configured es', stored: { language: 'fr', theme: 'sepia' }, configured: 'es',
      expect: { lang: 'es', storedLanguage: 'fr', theme: 'dark', storedTheme: 'dark', apiTab: 'API Client' } },
    { name: 'stored en, configured language unknown', stored: { language: 'en', theme: 'dark' }, configured: 'de',
      expect: { lang: 'en', storedLanguage: 'en', theme: 'dark', storedTheme: 'dark', apiTab: 'API Client' } },
    { name: 'nothing stored, configured pt', stored: {}, configured: 'pt',
      expect: { lang: 'pt', storedLanguage: 'pt', theme: 'dark', storedTheme: 'dark', apiTab: 'Cliente API' } },
  ];
  for (const scenario of scenarios) {
    test(`reload: ${scenario.name}`, async () => {
      const { page } = session;
      await page.evaluate(async ({ stored, configured }) => {
        const configuration = await window.tulvar.GetConfiguration();
        await window.tulvar.SaveConfiguration({ ...configuration, Lenguaje: configured });
        localStorage.clear();
        if (stored.language) localStorage.setItem('tulvar-language', stored.language);
        if (stored.theme) localStorage.setItem('tulvar-theme', stored.theme);
      }, scenario);
      await session.reload();
      const state = await pageState(page);
      delete state.configurationTab;
      assert.deepEqual(state, scenario.expect);
    });
  }
});

describe('start-up when the backend cannot answer', TIMEOUT, () => {
  test('a failed GetConfiguration keeps the stored language and warns', async () => {
    const session = await openSession({
      // The configuration view's own load reports the same failure.
      allowErrors: [/^Error obteniendo configuración actual:/],
      prepare: async (page) => {
        await page.addInitScript(() => localStorage.setItem('tulvar-language', 'pt'));
        await page.route('**/bridge/GetConfiguration', (route) => route.fulfill({
          status: 200,
          contentType: 'application/json',
          body: JSON.stringify({ ok: false, error: 'no se pudo leer config.json' }),
        }));
      },
    });
    try {
      const { page } = session;
      const state = await pageState(page);
      assert.equal(state.lang, 'pt');
      assert.equal(state.apiTab, 'Cliente API');
      const warnings = session.console.filter((m) => m.type === 'warning');
      assert.equal(warnings.length, 1);
      assert.match(warnings[0].text, /^No se pudo obtener el idioma desde backend: .*no se pudo leer config\.json/);
      // The header is wired all the same.
      await page.click('.app-main-tab[data-view="api"]');
      assert.equal(await page.isVisible('#view-api'), true);
    } finally {
      await session.close();
    }
  });

  test('without a bridge the page starts in Spanish, silently, and still works', async () => {
    const session = await openSession({
      prepare: (page) => page.route('**/bridge.js', (route) => route.fulfill({ status: 404, body: '' })),
      allowErrors: [/Failed to load resource: .*404/],
    });
    try {
      const { page } = session;
      assert.equal(await page.evaluate(() => typeof window.tulvar), 'undefined');
      const state = await pageState(page);
      assert.equal(state.lang, 'es');
      assert.equal(state.storedLanguage, null);
      assert.equal(state.storedTheme, 'dark');
      assert.equal(await page.textContent('.logo-subtitle'), 'Payload de Start · Transform · EndPoint · WritePython');
      assert.deepEqual(session.console.filter((m) => m.type === 'warning'), []);
      assert.deepEqual(session.pageErrors, []);
      await page.click('#theme-toggle');
      assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
    } finally {
      await session.close();
    }
  });
});

describe('theme', TIMEOUT, () => {
  let session;
  before(async () => { session = await openSession(); });
  after(async () => { if (session) await session.close(); });

  const readTheme = (page) => page.evaluate(() => {
    const button = document.getElementById('theme-toggle');
    return {
      events: window.__themeEvents.slice(),
      theme: document.documentElement.getAttribute('data-theme'),
      stored: localStorage.getItem('tulvar-theme'),
      buttonTheme: button.getAttribute('data-theme'),
      buttonText: button.textContent,
      buttonTitle: button.title,
      background: getComputedStyle(document.documentElement).getPropertyValue('--bg-color').trim(),
      headerBackground: getComputedStyle(document.documentElement).getPropertyValue('--bg-elevated').trim(),
    };
  });

  test('each toggle fires one theme:changed and flips the colours and the button', async () => {
    const { page } = session;
    await page.evaluate(() => {
      window.__themeEvents = [];
      document.addEventListener('theme:changed', (event) => window.__themeEvents.push(event.detail.theme));
    });
    assert.deepEqual(await readTheme(page), {
      events: [], theme: 'dark', stored: 'dark', buttonTheme: 'dark', buttonText: '🌙',
      buttonTitle: 'Switch to the light theme', background: '#050816', headerBackground: 'rgba(15, 23, 42, .96)',
    });
    await saveArtifact(page, 'shell-dark.png');

    await page.click('#theme-toggle');
    assert.deepEqual(await readTheme(page), {
      events: ['light'], theme: 'light', stored: 'light', buttonTheme: 'light', buttonText: '🌞',
      buttonTitle: 'Switch to the dark theme', background: '#dfe8ed', headerBackground: '#eceff4',
    });
    await saveArtifact(page, 'shell-light.png');

    await page.click('#theme-toggle');
    const back = await readTheme(page);
    assert.deepEqual(back.events, ['light', 'dark']);
    assert.equal(back.theme, 'dark');
    assert.equal(back.stored, 'dark');
    assert.equal(back.buttonText, '🌙');
  });

  test('the chosen theme survives a reload', async () => {
    const { page } = session;
    await page.click('#theme-toggle');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
    await session.reload();
    assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
    assert.equal(await page.textContent('#theme-toggle'), '🌞');
  });
});

describe('translations', TIMEOUT, () => {
  let session;
  before(async () => { session = await openSession(); });
  after(async () => { if (session) await session.close(); });

  test('t gives each language its text and an unknown key back in every language', async () => {
    const results = await session.page.evaluate(() => {
      const i18n = window.tulvarI18n;
      const out = {};
      for (const language of ['es', 'en', 'pt']) {
        i18n.setLanguage(language);
        out[language] = {
          current: i18n.getLanguage(),
          run: i18n.t('btn.run'),
          unknown: i18n.t('no.such.key'),
          lang: document.documentElement.lang,
          stored: localStorage.getItem('tulvar-language'),
        };
      }
      return out;
    });
    assert.deepEqual(results, {
      es: { current: 'es', run: 'Ejecutar', unknown: 'no.such.key', lang: 'es', stored: 'es' },
      en: { current: 'en', run: 'Run', unknown: 'no.such.key', lang: 'en', stored: 'en' },
      pt: { current: 'pt', run: 'Executar', unknown: 'no.such.key', lang: 'pt', stored: 'pt' },
    });
  });

  test('setLanguage ignores a code that is not a dictionary language', async () => {
    const state = await session.page.evaluate(() => {
      window.tulvarI18n.setLanguage('pt');
      for (const code of ['fr', '', null, undefined, 'EN', 'toString']) window.tulvarI18n.setLanguage(code);
      return { current: window.tulvarI18n.getLanguage(), stored: localStorage.getItem('tulvar-language'), lang: document.documentElement.lang };
    });
    assert.deepEqual(state, { current: 'pt', stored: 'pt', lang: 'pt' });
  });

  test('applyTranslations fills attributes, keeps icons in front, and restores a changed title', async () => {
    const result = await session.page.evaluate(() => {
      const i18n = window.tulvarI18n;
      i18n.setLanguage('es');
      const host = document.createElement('div');
      host.innerHTML = [
        '<button id="t-add" data-i18n="api.newCollection" data-i18n-attr="title">+</button>',
        '<input id="t-input" data-i18n="api.body.binaryPlaceholder" data-i18n-attr="placeholder">',
        '<button id="t-svg"><svg class="lucide lucide-play" xmlns="http://www.w3.org/2000/svg"></svg> Ejecutar</button>',
        '<button id="t-placeholder"><i data-lucide="upload"></i>Exportar Builder</button>',
        '<span id="t-empty" data-i18n="">keep me</span>',
      ].join('');
      host.querySelector('#t-svg').setAttribute('data-i18n', 'btn.run');
      host.querySelector('#t-placeholder').setAttribute('data-i18n', 'btn.export');
      document.body.append(host);
      document.querySelector('h1').textContent = 'Mi proyecto';

      i18n.setLanguage('en');
      const read = () => ({
        addText: host.querySelector('#t-add').textContent,
        addTitle: host.querySelector('#t-add').title,
        placeholder: host.querySelector('#t-input').placeholder,
        svgFirst: host.querySelector('#t-svg').firstChild.nodeName.toLowerCase(),
        svgText: host.querySelector('#t-svg').textContent,
        iconFirst: host.querySelector('#t-placeholder').firstElementChild.getAttribute('data-lucide'),
        iconText: host.querySelector('#t-placeholder').textContent,
        empty: host.querySelector('#t-empty').textContent,
        title: document.querySelector('h1').textContent,
      });
      const english = read();
      // A second pass in another language must not pile up texts behind the icon.
      i18n.setLanguage('pt');
      i18n.applyTranslations(host);
      const portuguese = read();
      host.remove();
      return { english, portuguese };
    });
    assert.deepEqual(result.english, {
      addText: '+', addTitle: 'New collection', placeholder: 'path/to/file.bin or a buffer reference',
      svgFirst: 'svg', svgText: 'Run', iconFirst: 'upload', iconText: 'Export Builder', empty: 'keep me', title: 'Tulvar',
    });
    assert.equal(result.portuguese.svgText, 'Executar');
    assert.equal(result.portuguese.iconText, 'Exportar Builder');
    assert.equal(result.portuguese.addTitle, 'Nova coleção');
  });
});

describe('view switching', TIMEOUT, () => {
  let session;
  before(async () => { session = await openSession(); });
  after(async () => { if (session) await session.close(); });

  const visibleViews = (page) => page.evaluate(() => ['view-builder', 'view-api', 'view-configuration']
    .filter((id) => getComputedStyle(document.getElementById(id)).display !== 'none'));
  const activeTabs = (page) => page.evaluate(() => Array.from(document.querySelectorAll('.app-main-tab-active'))
    .map((button) => button.dataset.view));

  test('one view at a time, and the API hooks run in order each time the api tab is chosen', async () => {
    const { page } = session;
    // Without any hook defined the api tab still switches.
    await page.click('.app-main-tab[data-view="api"]');
    assert.deepEqual(await visibleViews(page), ['view-api']);
    // The view is mounted on first opening and sets its own hooks then: stub them after that.
    await page.waitForSelector('#api-editor');

    await page.evaluate(() => {
      window.__hookCalls = [];
      for (const name of ['initApiClientUI', 'renderApiTree', 'renderApiTabs', 'renderApiEditor']) {
        window[name] = () => window.__hookCalls.push(name);
      }
    });
    const hooks = ['renderApiTree', 'renderApiTabs', 'renderApiEditor', 'initApiClientUI'];
    const steps = [
      { view: 'builder', visible: ['view-builder'], calls: [] },
      { view: 'api', visible: ['view-api'], calls: hooks },
      { view: 'api', visible: ['view-api'], calls: [...hooks, ...hooks] },
      { view: 'configuration', visible: ['view-configuration'], calls: [...hooks, ...hooks] },
      { view: 'builder', visible: ['view-builder'], calls: [...hooks, ...hooks] },
    ];
    for (const step of steps) {
      await page.click(`.app-main-tab[data-view="${step.view}"]`);
      assert.deepEqual(await visibleViews(page), step.visible, `after ${step.view}`);
      assert.deepEqual(await activeTabs(page), [step.view], `active tab after ${step.view}`);
      assert.deepEqual(await page.evaluate(() => window.__hookCalls), step.calls, `hooks after ${step.view}`);
    }
  });

  test('a view keeps its content while hidden and gets its own display back', async () => {
    const { page } = session;
    // Mounted first, so that the marker sits beside the view's own content.
    await page.click('.app-main-tab[data-view="configuration"]');
    await page.waitForSelector('#view-configuration .config-title');
    await page.evaluate(() => {
      const marker = document.createElement('input');
      marker.id = 'kept-input';
      document.getElementById('view-configuration').append(marker);
    });
    await page.click('.app-main-tab[data-view="configuration"]');
    await page.fill('#kept-input', 'escrito');
    await page.click('.app-main-tab[data-view="builder"]');
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('view-builder')).display), 'flex');
    await page.click('.app-main-tab[data-view="configuration"]');
    assert.equal(await page.inputValue('#kept-input'), 'escrito');
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('view-configuration')).display), 'block');
  });

  // Only the builder is built at start; the other views are built when first opened, in the
  // language and theme of that moment, and follow later changes like the rest of the page.
  test('the API client and the configuration view are mounted when first opened, in the language and theme of then', async () => {
    const { page } = session;
    await session.reload();
    const children = () => page.evaluate(() => ['view-api', 'view-configuration']
      .map((id) => document.getElementById(id).childElementCount));
    assert.deepEqual(await children(), [0, 0]);
    assert.equal(await page.evaluate(() => typeof window.initApiClientUI), 'function');

    await page.evaluate(() => window.tulvarI18n.setLanguage('pt'));
    await page.click('#theme-toggle');
    // Every marked text of a view mounted now is in the current language, and its editors are in
    // the current theme's editor theme.
    const untranslated = (id) => page.evaluate((viewId) => [...document.getElementById(viewId).querySelectorAll('[data-i18n]')]
      .filter((element) => {
        const text = window.tulvarI18n.t(element.dataset.i18n);
        const attribute = element.getAttribute('data-i18n-attr');
        return (attribute ? element.getAttribute(attribute) : element.textContent.trim()) !== text;
      })
      .map((element) => element.dataset.i18n), id);
    const editorThemes = () => page.$$eval('#view-api .CodeMirror', (editors) => editors.map((e) => e.CodeMirror.getOption('theme')));

    await page.click('.app-main-tab[data-view="api"]');
    await page.waitForSelector('#view-api .CodeMirror', { state: 'attached' });
    assert.deepEqual(await untranslated('view-api'), []);
    assert.equal(await page.getAttribute('#api-add-collection', 'title'), 'Nova coleção');
    const themes = await editorThemes();
    assert.ok(themes.length >= 2, `editors: ${themes}`);
    assert.deepEqual(new Set(themes), new Set(['default']));
    await page.click('#theme-toggle');
    assert.deepEqual(new Set(await editorThemes()), new Set(['material-palenight']));

    await page.click('.app-main-tab[data-view="configuration"]');
    await page.waitForSelector('#config-dirty-indicator');
    assert.deepEqual(await untranslated('view-configuration'), []);
    await page.evaluate(() => window.tulvarI18n.setLanguage('en'));
    assert.deepEqual(await untranslated('view-configuration'), []);
    assert.deepEqual(await untranslated('view-api'), []);
  });

  test('a page hook of the API client called before the view was opened mounts it first', async () => {
    const { page } = session;
    await session.reload();
    const drawn = await page.evaluate(async () => {
      await window.renderApiTree();
      return document.querySelectorAll('#view-api #api-add-collection').length;
    });
    assert.equal(drawn, 1);
  });
});

describe('narrow window', TIMEOUT, () => {
  let session;
  before(async () => { session = await openSession({ viewport: { width: 720, height: 700 } }); });
  after(async () => { if (session) await session.close(); });

  test('below 900 px the header wraps, the builder stacks and dialogs fill the window', async () => {
    const { page } = session;
    const layout = await page.evaluate(() => {
      // The builder's own columns, with a sidebar taller than the narrow window allows.
      const tall = document.createElement('div');
      tall.style.height = '900px';
      document.querySelector('#view-builder .sidebar').append(tall);

      const rect = (el) => el.getBoundingClientRect();
      const header = document.querySelector('.app-header');
      const headerStyle = getComputedStyle(header);
      const actions = document.querySelector('.header-actions');
      const lastTab = document.querySelector('.app-main-tab[data-view="configuration"]');
      const sidebar = document.querySelector('.sidebar');
      const workspace = document.querySelector('.workspace');
      return {
        actionsBelowLogo: rect(actions).top >= rect(document.querySelector('.logo')).bottom,
        actionsFullWidth: Math.abs(rect(actions).width - (header.clientWidth - parseFloat(headerStyle.paddingLeft) - parseFloat(headerStyle.paddingRight))) < 1,
        lastTabAtRight: Math.abs(rect(lastTab).right - rect(actions).right) < 1,
        sidebarHeight: rect(sidebar).height,
        oneColumn: rect(workspace).top >= rect(sidebar).bottom && Math.abs(rect(workspace).left - rect(sidebar).left) < 1,
      };
    });
    await saveArtifact(page, 'shell-narrow.png');
    const dialog = await page.evaluate(() => {
      document.body.insertAdjacentHTML('beforeend',
        '<div class="modal-backdrop open" id="narrow-dialog"><div class="dialog-box"><div class="tall"></div></div></div>');
      document.querySelector('#narrow-dialog .tall').style.height = '2000px';
      const backdrop = document.getElementById('narrow-dialog');
      const box = backdrop.firstElementChild.getBoundingClientRect();
      const style = getComputedStyle(backdrop);
      const contentWidth = backdrop.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      const contentHeight = backdrop.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
      const result = { widthShare: box.width / contentWidth, heightShare: box.height / contentHeight };
      backdrop.remove();
      return result;
    });
    assert.equal(layout.actionsBelowLogo, true);
    assert.equal(layout.actionsFullWidth, true);
    assert.equal(layout.lastTabAtRight, true);
    assert.equal(layout.sidebarHeight, 180);
    assert.equal(layout.oneColumn, true);
    assert.ok(Math.abs(dialog.widthShare - 0.98) < 0.005, `dialog width share ${dialog.widthShare}`);
    assert.ok(Math.abs(dialog.heightShare - 0.9) < 0.005, `dialog height share ${dialog.heightShare}`);
  });

  test('at 900 px and wider the header stays on one line', async () => {
    const { page } = session;
    await page.setViewportSize({ width: 1100, height: 700 });
    const oneLine = await page.evaluate(() => {
      const logo = document.querySelector('.logo').getBoundingClientRect();
      const actions = document.querySelector('.header-actions').getBoundingClientRect();
      return actions.top < logo.bottom && actions.left > logo.right;
    });
    assert.equal(oneLine, true);
  });
});

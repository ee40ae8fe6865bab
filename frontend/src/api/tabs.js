// The strip of request tabs: method, name, a dirty mark, a close mark, and the tab menu.

import { clear, elt } from '../core/dom.js';
import { t } from '../core/i18n.js';
import { openContextMenu } from './ui.js';

export function renderTabs(view, strip) {
  const { state } = view;
  clear(strip);
  for (const tab of state.tabs) {
    const found = view.findRequest(tab.collectionId, tab.requestId);
    if (!found) continue;
    const { item } = found;
    const active = tab.id === state.activeTabId;
    const result = state.results[tab.id];
    const dirty = state.dirty[tab.id] === true;
    // A mark for the pointer; from the keyboard the Delete key closes the focused tab.
    const close = elt('span', {
      class: 'api-tab-close',
      'aria-hidden': 'true',
      title: t('api.tab.close'),
      onClick: (event) => { event.stopPropagation(); view.closeTab(tab.id); },
    }, '×');
    const button = elt('button', {
      type: 'button',
      role: 'tab',
      'aria-selected': active ? 'true' : 'false',
      class: ['api-tab', active && 'active', !active && result && (result.ok ? 'api-tab-success' : 'api-tab-error'),
        state.loading[tab.id] && 'api-tab-loading'],
      dataset: { tabId: tab.id, collectionId: tab.collectionId, requestId: tab.requestId },
      onClick: () => view.activateTab(tab.id),
      onKeydown: (event) => {
        if (event.key === 'Delete') { event.preventDefault(); view.closeTab(tab.id); }
        else if (event.key === 'ContextMenu' || (event.shiftKey && event.key === 'F10')) {
          event.preventDefault();
          const box = button.getBoundingClientRect();
          openTabMenu(box.left, box.bottom);
        }
      },
    },
    elt('span', { class: 'api-tab-method', dataset: { method: item.method || 'GET' } }, item.method || 'GET'),
    dirty && elt('span', { class: 'api-tab-dirty', title: t('api.tab.unsaved') }, '•'),
    elt('span', { class: 'api-tab-name' }, item.name || t('api.unnamed')),
    close);
    function openTabMenu(x, y) {
      openContextMenu('api-tab-context-menu', x, y, [
        [t('api.tab.save'), () => view.saveTab(tab.id)],
        [t('api.tab.close'), () => view.closeTab(tab.id)],
      ]);
    }
    button.addEventListener('contextmenu', (event) => {
      event.preventDefault();
      openTabMenu(event.clientX, event.clientY);
    });
    strip.append(button);
  }
}

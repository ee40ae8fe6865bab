// The compact switch of the active environment shown beside Run and Send: "no environment" and
// one choice per environment, the active one selected. A choice takes effect for the next run or
// send; every switch on the page follows.

import { elt } from '../core/dom.js';
import { keyed, LANGUAGE_EVENT, t } from '../core/i18n.js';
import { currentList, onVariables, switchEnvironment } from './store.js';

export function createEnvironmentSelect(id) {
  const select = elt('select', { id, class: 'env-select', ...keyed({ title: 'env.switch', 'aria-label': 'env.switch' }) });
  const wrap = elt('label', { class: 'env-switch' }, elt('span', { class: 'env-switch-mark', 'aria-hidden': 'true' }, '{{ }}'), select);

  function draw(list) {
    const names = list?.environments || [];
    const active = list?.active || '';
    select.replaceChildren(elt('option', { value: '' }, t('env.none')),
      ...names.map((name) => elt('option', { value: name }, name)));
    select.value = names.includes(active) ? active : '';
    select.classList.toggle('env-select-on', select.value !== '');
  }

  select.addEventListener('change', async () => {
    const wanted = select.value;
    try {
      await switchEnvironment(wanted);
    } catch (err) {
      console.warn('No se pudo cambiar el entorno activo:', err);
      draw(currentList());
    }
  });
  const stop = onVariables(draw);
  const onLanguage = () => draw(currentList());
  document.addEventListener(LANGUAGE_EVENT, onLanguage);
  draw(currentList());

  return {
    element: wrap,
    select,
    destroy() {
      stop();
      document.removeEventListener(LANGUAGE_EVENT, onLanguage);
    },
  };
}

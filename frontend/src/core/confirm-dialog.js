// The page's confirmation dialog: one overlay shared by every view, answered by its buttons, the
// Enter and Escape keys or a click on the backdrop.

import { elt } from './dom.js';
import { t } from './i18n.js';

let parts = null;
// The answer of the dialog on screen, so that a second request first closes the first as cancelled.
let pending = null;

function dialogParts() {
  if (parts) return parts;
  const title = elt('h3', { id: 'dialog-title', class: 'dialog-title' });
  const message = elt('p', { id: 'dialog-message', class: 'dialog-message' });
  const extra = elt('div', { id: 'dialog-extra', class: 'dialog-extra' });
  const cancel = elt('button', { id: 'dialog-cancel', type: 'button', class: 'btn' });
  const confirm = elt('button', { id: 'dialog-confirm', type: 'button', class: 'btn btn-primary' });
  const box = elt('div', {
    class: 'dialog-modal',
    role: 'alertdialog',
    'aria-modal': 'true',
    'aria-labelledby': 'dialog-title',
    'aria-describedby': 'dialog-message',
  }, title, message, extra, elt('div', { class: 'dialog-actions' }, cancel, confirm));
  const backdrop = elt('div', { id: 'dialog-backdrop', class: 'modal-backdrop dialog-backdrop' }, box);
  document.body.append(backdrop);
  parts = { backdrop, box, title, message, extra, cancel, confirm };
  return parts;
}

const typing = (element) => element instanceof HTMLElement && (element.matches('input, textarea, select') || element.isContentEditable);

// confirmDialog({ title, message, confirmLabel, cancelLabel, danger, showCancel }) resolves with
// true (confirmed) or false. Texts are set as text; line breaks in the message are shown.
export function confirmDialog({
  title = t('dialog.confirm'),
  message = '',
  confirmLabel = t('dialog.accept'),
  cancelLabel = t('dialog.cancel'),
  danger = false,
  showCancel = true,
} = {}) {
  if (pending) pending(false);
  const ui = dialogParts();
  const returnFocus = document.activeElement;
  ui.title.textContent = title;
  ui.message.textContent = message;
  ui.extra.replaceChildren();
  ui.confirm.textContent = confirmLabel;
  ui.cancel.textContent = cancelLabel;
  ui.cancel.hidden = !showCancel;
  ui.confirm.classList.toggle('btn-danger', danger);

  return new Promise((resolve) => {
    const onConfirm = () => finish(true);
    const onCancel = () => { if (showCancel) finish(false); };
    const onBackdrop = (event) => { if (event.target === ui.backdrop && showCancel) finish(false); };
    const onKey = (event) => {
      if (event.key === 'Enter' && !typing(event.target)) {
        event.preventDefault();
        finish(true);
      } else if (event.key === 'Escape' && showCancel) {
        event.preventDefault();
        finish(false);
      }
    };
    function finish(answer) {
      pending = null;
      ui.backdrop.classList.remove('open');
      ui.confirm.classList.remove('btn-danger');
      ui.confirm.removeEventListener('click', onConfirm);
      ui.cancel.removeEventListener('click', onCancel);
      ui.backdrop.removeEventListener('click', onBackdrop);
      document.removeEventListener('keydown', onKey, true);
      if (returnFocus instanceof HTMLElement && returnFocus.isConnected) returnFocus.focus();
      resolve(answer);
    }
    pending = finish;
    ui.confirm.addEventListener('click', onConfirm);
    ui.cancel.addEventListener('click', onCancel);
    ui.backdrop.addEventListener('click', onBackdrop);
    // On the document, so the keys answer wherever the focus is.
    document.addEventListener('keydown', onKey, true);
    ui.backdrop.classList.add('open');
    ui.confirm.focus();
  });
}

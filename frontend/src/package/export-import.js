// "Exportar Builder" and "Importar Builder": the current tab leaves as a sealed .tulvar package
// and a chosen package is opened by the backend and loaded into the current tab.

import { elt } from '../core/dom.js';
import { backend, hasMethod } from '../core/bridge.js';
import { t } from '../core/i18n.js';
import { base64ToBytes, bytesToBase64, isPackageFileName, packageFileName } from './files.js';

// Hands bytes or text to the web view as a download under the given name and type.
export function saveFile(content, fileName, type) {
  const url = URL.createObjectURL(new Blob([content], { type }));
  const link = elt('a', { href: url, download: fileName, hidden: true });
  document.body.append(link);
  link.click();
  link.remove();
  // The download has taken its copy by the time the next tasks run.
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

// builder: { document(), projectName(), loadDocument(doc) } of the builder's tabs.
export function mountPackage(builder) {
  const input = elt('input', {
    id: 'json-file-input',
    type: 'file',
    accept: '.tulvar,application/octet-stream',
    hidden: true,
    'aria-hidden': 'true',
    tabIndex: -1,
  });
  document.body.append(input);

  async function exportBuilder() {
    const doc = builder.document();
    const fileName = packageFileName(builder.projectName());
    try {
      if (!hasMethod('ExportBuilderSecure')) throw new Error('ExportBuilderSecure no está disponible');
      const base64 = await backend.ExportBuilderSecure(doc);
      saveFile(base64ToBytes(base64), fileName, 'application/octet-stream');
    } catch (err) {
      console.error('No se pudo exportar .tulvar:', err);
      window.alert(t('package.exportFailed'));
    }
  }

  async function importFile(file) {
    if (!isPackageFileName(file.name)) {
      window.alert(t('package.importRefused'));
      input.value = '';
      return;
    }
    try {
      const base64 = bytesToBase64(new Uint8Array(await file.arrayBuffer()));
      if (!hasMethod('ImportBuilderSecure')) throw new Error(t('package.noDecoder'));
      builder.loadDocument(await backend.ImportBuilderSecure(base64));
    } catch (err) {
      console.error('No se pudo importar .tulvar:', err);
      window.alert(t('package.importFailed', { message: err && err.message !== undefined ? err.message : String(err) }));
    }
  }

  input.addEventListener('change', () => {
    const file = input.files && input.files[0];
    if (file) importFile(file);
  });

  return {
    exportBuilder,
    importBuilder() {
      input.value = '';
      input.click();
    },
  };
}

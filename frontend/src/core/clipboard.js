// Writing text to the clipboard: the asynchronous clipboard where the page may use it, else a
// hidden text area copied by the editing command, which the desktop window's engine honours
// inside a user's gesture.

export async function copyText(text) {
  if (navigator.clipboard && window.isSecureContext) {
    try {
      await navigator.clipboard.writeText(text);
      return;
    } catch {
      // Refused (no permission, no focus): the editing command below may still be allowed.
    }
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.left = '-10000px';
  area.style.top = '0';
  document.body.append(area);
  const focused = document.activeElement;
  area.select();
  let copied = false;
  try {
    copied = document.execCommand('copy');
  } finally {
    area.remove();
    if (focused && typeof focused.focus === 'function') focused.focus();
  }
  if (!copied) throw new Error('copy refused');
}

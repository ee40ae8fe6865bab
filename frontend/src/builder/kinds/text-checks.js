// What "Validar" and "Formatear" report for a payload or a request body. Pure apart from the XML
// parser, which the caller may pass in.

import { t } from '../../core/i18n.js';
import { detectTextKind, formatJsonText, formatXmlText, parseXml } from '../../editor/text-format.js';

const XML_ERROR_CUT = 120;

// kind: "json", "xml" or anything else. Returns { text, style } with style "ok" or "err".
export function validateAs(kind, text, xml) {
  if (kind === 'json') {
    try {
      JSON.parse(text);
      return { text: t('checks.validJson'), style: 'ok' };
    } catch (err) {
      return { text: t('checks.invalidJson', { message: err.message }), style: 'err' };
    }
  }
  if (kind === 'xml') {
    const { error } = parseXml(text, xml);
    if (error === undefined) return { text: t('checks.validXml'), style: 'ok' };
    return { text: t('checks.invalidXml', { message: Array.from(error).slice(0, XML_ERROR_CUT).join('') }), style: 'err' };
  }
  return null;
}

// Returns { value?, text, style }: value is the formatted text when formatting succeeded.
export function formatAs(kind, text, xml) {
  try {
    if (kind === 'json') return { value: formatJsonText(text), text: t('checks.formattedJson'), style: 'ok' };
    if (kind === 'xml') return { value: formatXmlText(text, xml), text: t('checks.formattedXml'), style: 'ok' };
  } catch (err) {
    return { text: t('checks.formatError', { message: err.message }), style: 'err' };
  }
  return null;
}

// The Start payload is checked by its shape.
export function validatePayload(text, xml) {
  return validateAs(detectTextKind(text), text, xml) || { text: t('checks.validateOnlyJsonXml'), style: 'err' };
}

export function formatPayload(text, xml) {
  return formatAs(detectTextKind(text), text, xml) || { text: t('checks.formatOnlyJsonXml'), style: 'err' };
}

// A request body is checked by the chosen body mode.
export function validateBody(mode, text, xml) {
  return validateAs(mode, text, xml) || { text: t('checks.bodyValidateOnly'), style: '' };
}

export function formatBody(mode, text, xml) {
  return formatAs(mode, text, xml) || { text: t('checks.bodyFormatOnly'), style: '' };
}

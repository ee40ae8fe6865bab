// axe-core in a page under test: the serious and critical findings inside a selector, less the
// named exceptions (colours the product's theme fixes, the code editor's own parts).

import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';

const axeSource = await readFile(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// Findings that stay, each for a reason outside this page's choice.
export const EXCEPTIONS = [
  // Colours the product's theme fixes: the danger button's --danger-strong under white text,
  // and the status badge's text in --success / --danger.
  { rule: 'color-contrast', target: /(^|\s)#dialog-confirm$|\.btn-danger$/, why: '--danger-strong of the danger button' },
  { rule: 'color-contrast', target: /^\.terminal-status-text$/, why: '--success / --danger of the status badge' },
  // The editor's own line numbers, coloured by its themes.
  { rule: 'color-contrast', target: /\.CodeMirror-linenumber/, why: 'editor theme' },
  // The editor scrolls from its own hidden text area, which takes the focus and the keys.
  { rule: 'scrollable-region-focusable', target: /\.CodeMirror-scroll$/, why: 'editor scroller' },
];

// Serious and critical findings inside `selector`, as "rule: target" lines, less the exceptions.
export async function violations(page, selector, exceptions = EXCEPTIONS) {
  // Evaluated through the debugger protocol, so the page's script policy does not apply.
  if (!(await page.evaluate(() => Boolean(window.axe)))) await page.evaluate(axeSource);
  const found = await page.evaluate(async (include) => {
    // Colours move for a moment after a theme switch or a hover; judge them where they settle.
    const settling = document.getAnimations().filter((a) => a.effect?.getComputedTiming().endTime !== Infinity);
    await Promise.all(settling.map((animation) => animation.finished.catch(() => {})));
    const result = await window.axe.run({ include: [include] }, { resultTypes: ['violations'] });
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .flatMap((v) => v.nodes.map((n) => ({ rule: v.id, target: n.target.join(' ') })));
  }, selector);
  return found
    .filter(({ rule, target }) => !exceptions.some((e) => e.rule === rule && e.target.test(target)))
    .map(({ rule, target }) => `${rule}: ${target}`);
}

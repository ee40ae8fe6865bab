// Helpers of the page tests of checks: the backend's answers about checks, given to the page as
// the contract between the two shapes them, and reading the rows and results the page shows.

// The bridge the page is handed gets RunChecks (the serve script lists the backend's own table),
// and the answers about checks come from `answers`, which the test may change at any time:
//   answers.tallies   what RunChecks gives (the same for every key)
//   answers.outcomes  what RunEndpoint gives beside its data when the request has a check on
//   answers.progress  counts added to every RunProgress entry ({ checksPassed, checksFailed }), or null
// Every call is recorded in answers.calls[method] as its argument list. The rest of each answer
// is the backend's own.
export async function answerChecks(page, answers) {
  answers.calls = { RunChecks: [], RunFlowKeyed: [], RunEndpoint: [] };
  const argsOf = (request) => JSON.parse(request.postData() || '[]');
  await page.route('**/bridge.js', async (route) => {
    const response = await route.fetch();
    let body = await response.text();
    if (!body.includes('"RunChecks"')) body = body.replace('"UndefinedVariables"]', '"UndefinedVariables", "RunChecks"]');
    await route.fulfill({ response, body });
  });
  await page.route('**/bridge/RunChecks', async (route) => {
    answers.calls.RunChecks.push(argsOf(route.request()));
    await route.fulfill({ json: { ok: true, result: answers.tallies || [] } });
  });
  await page.route('**/bridge/RunFlowKeyed', async (route) => {
    answers.calls.RunFlowKeyed.push(argsOf(route.request()));
    await route.continue();
  });
  await page.route('**/bridge/RunProgress', async (route) => {
    const response = await route.fetch();
    const reply = await response.json();
    if (answers.progress && reply.ok) reply.result = reply.result.map((entry) => ({ ...entry, ...answers.progress }));
    await route.fulfill({ response, json: reply });
  });
  await page.route('**/bridge/RunEndpoint', async (route) => {
    const args = argsOf(route.request());
    answers.calls.RunEndpoint.push(args);
    const response = await route.fetch();
    const reply = await response.json();
    const on = (args[0]?.config?.checks || []).filter((row) => row.enabled);
    if (on.length > 0 && reply.ok && reply.result && typeof reply.result === 'object') reply.result.checks = answers.outcomes || [];
    await route.fulfill({ response, json: reply });
  });
}

// One passing and one failing outcome of a send, and the tallies of a run of the loop flow of
// builder-helpers (EndPoint "call" in ForNode "loop"), failing check second as the backend lists it.
export const SAMPLE_OUTCOMES = Object.freeze([
  { name: 'status == 200', passed: true },
  { name: '$.id == 2', passed: false, actual: '1', message: 'expected 2, got 1' },
]);

export const SAMPLE_TALLIES = Object.freeze([
  { node: 'call', nodeName: 'Consulta', loop: 'loop', name: 'status == 200', passed: 3, failed: 0 },
  { node: 'call', nodeName: 'Consulta', loop: 'loop', name: '$.ok == false', passed: 0, failed: 3, firstFailure: { actual: 'true', message: 'expected false, got true' } },
]);

// The check rows of the editor under `scope`, as shown: a hidden name or value reads null.
export function rowsOf(page, scope) {
  return page.$$eval(`${scope} .checks-table tbody tr:not(.row-table-empty)`, (rows) => rows.map((tr) => {
    const shown = (selector) => {
      const input = tr.querySelector(selector);
      return input.hidden ? null : input.value;
    };
    return {
      enabled: tr.querySelector('.check-enabled').checked,
      target: tr.querySelector('.check-target').value,
      name: shown('.check-name'),
      op: tr.querySelector('.check-op').value,
      value: shown('.check-value'),
    };
  }));
}

export const checkRow = (page, scope, index) => page.locator(`${scope} .checks-table tbody tr`).nth(index);

export async function editRow(page, scope, index, { target, name, op, value, enabled }) {
  const tr = checkRow(page, scope, index);
  if (target !== undefined) await tr.locator('.check-target').selectOption(target);
  if (name !== undefined) await tr.locator('.check-name').fill(name);
  if (op !== undefined) await tr.locator('.check-op').selectOption(op);
  if (value !== undefined) await tr.locator('.check-value').fill(value);
  if (enabled !== undefined) await tr.locator('.check-enabled').setChecked(enabled);
}

// Adds a row for each target with the add button `addSelector`: every operator is then offered
// by one of the rows' operator choices.
export async function addRowOfEveryTarget(page, scope, addSelector) {
  const first = (await rowsOf(page, scope)).length;
  const targets = ['status', 'header', 'json', 'body', 'time'];
  for (const [i, target] of targets.entries()) {
    await page.click(addSelector);
    await editRow(page, scope, first + i, { target });
  }
}

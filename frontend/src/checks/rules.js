// Checks on a response: the rows an EndPoint node or a stored request carries (target, header
// name or JSON path, operator, expected value, on/off), and the outcomes and tallies the backend
// reports for them. Pure: the editor, the API client's checks tab and the terminal's panel draw
// from these.

export const TARGETS = Object.freeze(['status', 'header', 'json', 'body', 'time']);

export const OPERATORS = Object.freeze([
  'eq', 'neq', 'gt', 'gte', 'lt', 'lte', 'contains', 'notContains', 'matches', 'exists', 'notExists',
  'isEmpty', 'isJson', 'in', 'lengthEq', 'lengthGt', 'lengthLt',
]);

// The operators offered for each target: those that can say something about it. A number (status,
// time) is compared or listed; a header or a JSON value can be anything; a body is one text.
const BY_TARGET = Object.freeze({
  status: ['eq', 'neq', 'gt', 'gte', 'lt', 'lte', 'in'],
  time: ['lt', 'lte', 'gt', 'gte', 'eq', 'neq'],
  header: ['exists', 'notExists', 'eq', 'neq', 'contains', 'notContains', 'matches', 'in', 'isEmpty', 'gt', 'gte', 'lt', 'lte'],
  json: ['exists', 'notExists', 'eq', 'neq', 'gt', 'gte', 'lt', 'lte', 'contains', 'notContains', 'matches', 'in', 'isEmpty',
    'lengthEq', 'lengthGt', 'lengthLt'],
  body: ['contains', 'notContains', 'eq', 'neq', 'matches', 'isEmpty', 'isJson', 'lengthEq', 'lengthGt', 'lengthLt'],
});

// Operators that look at the target alone: their rows have no expected value.
const WITHOUT_VALUE = new Set(['exists', 'notExists', 'isEmpty', 'isJson']);
// Targets that need a name: the header's name, or the JSON path into the body.
const NAMED = new Set(['header', 'json']);

// The operators a row of `target` may choose; `current` is kept (last) when a row written by hand
// holds one outside the list, so that opening and saving it changes nothing.
export function operatorsFor(target, current) {
  const list = BY_TARGET[target] || OPERATORS;
  return current && !list.includes(current) && OPERATORS.includes(current) ? [...list, current] : [...list];
}

export const needsName = (target) => NAMED.has(target);
export const needsValue = (op) => !WITHOUT_VALUE.has(op);

// The operator a row takes when its target changes: the one it had when the new target offers it,
// otherwise the new target's first.
export function operatorAfterTargetChange(target, op) {
  const list = BY_TARGET[target] || OPERATORS;
  return list.includes(op) ? op : list[0];
}

const text = (value) => (value === undefined || value === null ? '' : String(value));

// A row as the editor shows it, from whatever a document or a stored request holds: every key
// present, a row without `enabled` on, an unknown target or operator replaced by the first one.
export function normalizeCheck(raw) {
  const row = raw && typeof raw === 'object' ? raw : {};
  const target = TARGETS.includes(row.target) ? row.target : 'status';
  return {
    enabled: row.enabled !== false,
    target,
    name: text(row.name),
    op: OPERATORS.includes(row.op) ? row.op : operatorsFor(target)[0],
    value: text(row.value),
  };
}

export function normalizeChecks(list) {
  return Array.isArray(list) ? list.map(normalizeCheck) : [];
}

export function newCheck() {
  return { enabled: true, target: 'status', name: '', op: 'eq', value: '200' };
}

// Whether a row list holds a check that is evaluated.
export function hasEnabledChecks(list) {
  return Array.isArray(list) && list.some((row) => row && row.enabled !== false);
}

// Whether a flow document has an EndPoint with a check that is evaluated.
export function documentHasChecks(doc) {
  return Array.isArray(doc?.nodes) && doc.nodes.some((node) => node && node.type === 'EndPoint' && hasEnabledChecks(node.config?.checks));
}

// Outcomes of one send ({ name, passed, actual, message }), as the checks tab lists them.
export function readOutcomes(list) {
  if (!Array.isArray(list)) return [];
  return list.filter((entry) => entry && typeof entry === 'object').map((entry) => ({
    name: text(entry.name),
    passed: entry.passed === true,
    actual: entry.actual === undefined || entry.actual === null ? '' : text(entry.actual),
    message: text(entry.message),
  }));
}

// { passed, total } of a list of outcomes.
export function outcomeCount(outcomes) {
  return { passed: outcomes.filter((outcome) => outcome.passed).length, total: outcomes.length };
}

const count = (value) => (Number.isFinite(Number(value)) ? Math.max(0, Math.round(Number(value))) : 0);

// A run's tallies (RunChecks) made ready to show: counts as whole numbers, the first failure's
// actual value and message as texts, checks with failures first and otherwise in the order the
// backend gave (the node's row order).
export function readTallies(list) {
  if (!Array.isArray(list)) return [];
  const tallies = list.filter((entry) => entry && typeof entry === 'object').map((entry) => {
    const first = entry.firstFailure && typeof entry.firstFailure === 'object' ? entry.firstFailure : null;
    return {
      node: text(entry.node),
      nodeName: text(entry.nodeName),
      loop: text(entry.loop),
      name: text(entry.name),
      passed: count(entry.passed),
      failed: count(entry.failed),
      firstFailure: first ? { actual: text(first.actual), message: text(first.message) } : null,
    };
  });
  return [...tallies.filter((tally) => tally.failed > 0), ...tallies.filter((tally) => tally.failed === 0)];
}

// The tallies of one loop's EndPoint, for the timing panel's entry of that EndPoint.
export function talliesOf(tallies, loop, node) {
  return tallies.filter((tally) => tally.loop === loop && tally.node === node);
}

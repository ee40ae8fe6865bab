// The canvas model's rules without a browser: link refusals, the edge path, the rectangle hit
// test, node defaults and their completion, cloning, deleting, Router labels, exposed variables.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  alignExposes, canvasExtent, cloneNodes, completeNode, connect, createNode, defaultForConfig,
  defaultPythonCode, deleteNodes, edgePath, edgesInRect, findExposes, nodeMenuLabel, nodeTypeClass,
  nodesInRect, normaliseRect, refusingRule, routerBranches,
} from '../src/builder/model.js';

// A model from a compact description: nodes as "id:Kind", edges as "from>to" (right to left port
// unless given as "from.port>to.port").
function model(nodes, edges = []) {
  return {
    nodes: nodes.map((spec, i) => {
      const [id, type] = spec.split(':');
      return { id, type, name: id, x: i * 300, y: 0 };
    }),
    edges: edges.map((spec, i) => {
      const [from, to] = spec.split('>');
      const [fromId, fromPort = 'right'] = from.split('.');
      const [toId, toPort = 'left'] = to.split('.');
      return { id: `e${i}`, from: fromId, to: toId, fromPort, toPort };
    }),
  };
}

const link = (from, to, fromPort = 'right', toPort = 'left') => ({ from, to, fromPort, toPort });

test('link rules refuse in order and allow what the per-kind table allows', () => {
  const cases = [
    // [what, nodes, existing edges, link, refusing rule (0: allowed)]
    ['same node, same port', ['a:Transform'], [], link('a', 'a', 'top', 'top'), 1],
    ['same node, two ports', ['a:Router'], [], link('a', 'a', 'top', 'left'), 0],
    ['Router fed by another source', ['s:Start', 'r:Router', 't:Transform'], ['s>r'], link('t', 'r'), 2],
    ['Parallel fed again by its own source, other ports', ['p:Parallel', 'q:Parallel'], ['p>q'], link('p', 'q', 'top', 'top'), 0],
    ['Router fed again by its Parallel', ['p:Parallel', 'r:Router'], ['p>r'], link('p', 'r', 'bottom', 'bottom'), 0],
    ['Router fed by Start cannot take a Transform', ['s:Start', 'r:Router', 't:Transform'], ['s>r'], link('t', 'r', 'bottom', 'top'), 2],
    ['EndParallel with an outgoing edge', ['x:EndParallel', 'a:End', 'b:Transform'], ['x>a'], link('x', 'b'), 3],
    ['ForNode fed by a Transform, second non-EndPoint', ['s:Start', 'f:ForNode', 't:Transform'], ['s>f'], link('t', 'f'), 4],
    ['ForNode fed by a vanished node', ['f:ForNode', 't:Transform'], ['gone>f'], link('t', 'f'), 4],
    ['ForNode fed by EndPoints takes a Transform', ['e:EndPoint', 'f:ForNode', 't:Transform'], ['e>f'], link('t', 'f'), 0],
    ['ForNode takes a second EndPoint', ['s:Start', 'e1:EndPoint', 'f:ForNode', 'e2:EndPoint'], ['s>f', 'e1>f'], link('e2', 'f'), 0],
    ['ForNode to an EndPoint', ['f:ForNode', 'e:EndPoint'], [], link('f', 'e'), 5],
    ['ForNode with an outgoing edge', ['f:ForNode', 'x:EndForNode', 'y:End'], ['f>x'], link('f', 'y'), 5],
    ['EndPoint already fed', ['s:Start', 'e:EndPoint', 't:Transform'], ['s>e'], link('t', 'e'), 6],
    ['EndPoint already feeding', ['e:EndPoint', 'a:Transform', 'b:Transform'], ['e>a'], link('e', 'b'), 7],
    ['Transform already fed (two Routers)', ['a:Router', 'b:Router', 't:Transform'], ['a>t'], link('b', 't'), 8],
    ['Transform already fed, same Router other ports', ['a:Router', 't:Transform'], ['a>t'], link('a', 't', 'top', 'top'), 8],
    ['End takes many', ['a:Transform', 'b:Transform', 'z:End'], ['a>z'], link('b', 'z'), 0],
    ['Start with an outgoing edge', ['s:Start', 'a:Transform', 'b:Transform'], ['s>a'], link('s', 'b'), 9],
    ['Parallel feeds many', ['p:Parallel', 'a:Transform', 'b:Transform'], ['p>a'], link('p', 'b'), 0],
    ['EndForNode with an outgoing edge', ['x:EndForNode', 'a:End', 'b:Transform'], ['x>a'], link('x', 'b'), 9],
    ['unknown kind: one in', ['a:Mystery', 'b:Transform', 'c:Transform'], ['b>a'], link('c', 'a'), 8],
    ['Start to EndPoint', ['s:Start', 'e:EndPoint'], [], link('s', 'e'), 0],
  ];
  for (const [what, nodes, edges, attempt, rule] of cases) {
    assert.equal(refusingRule(model(nodes, edges), attempt), rule, what);
  }
});

test('connect appends allowed edges once, and only once per identical ports', () => {
  const m = model(['p:Parallel', 'z:End']);
  let n = 0;
  const id = () => `new${++n}`;
  assert.deepEqual(connect(m, link('p', 'z'), id()), { id: 'new1', from: 'p', to: 'z', fromPort: 'right', toPort: 'left' });
  assert.equal(connect(m, link('p', 'z'), id()), null, 'identical edge');
  assert.ok(connect(m, link('p', 'z', 'top', 'top'), id()), 'same pair through other ports');
  assert.equal(m.edges.length, 2);
  assert.equal(connect(m, link('z', 'z', 'top', 'top'), id()), null, 'refused by rule 1');
  assert.equal(m.edges.length, 2);
});

test('edge path: straight run then quadratic curve along the longer axis', () => {
  const cases = [
    // horizontal, rightwards: dx 300, dy 30 -> offset max(40, 20) = 40
    [[0, 0, 300, 30], 'M 0 0 L 40 0 Q 170 30 300 30'],
    // horizontal, leftwards: dx 300, dy 150 -> offset 100 capped at 80
    [[300, 150, 0, 0], 'M 300 150 L 220 150 Q 110 0 0 0'],
    // vertical, downwards: dx 90, dy 200 -> offset 60
    [[0, 0, 90, 200], 'M 0 0 L 0 60 Q 90 130 90 200'],
    // vertical, upwards: dx 120, dy 300 -> offset 80
    [[0, 300, 120, 0], 'M 0 300 L 0 220 Q 120 110 120 0'],
    // equal distances go vertical: offset max(40, 40)
    [[0, 0, 60, 60], 'M 0 0 L 0 40 Q 60 50 60 60'],
    // zero length: offset 40, upwards as for any target not below
    [[5, 5, 5, 5], 'M 5 5 L 5 -35 Q 5 -15 5 5'],
  ];
  for (const [[x1, y1, x2, y2], path] of cases) assert.equal(edgePath(x1, y1, x2, y2), path, `${x1},${y1} -> ${x2},${y2}`);
});

test('rectangle: strict overlap of the 220 x 80 box; edges by midpoint, border included', () => {
  const m = {
    nodes: [{ id: 'a', x: 100, y: 100 }, { id: 'b', x: 500, y: 100 }, { id: 'c', x: 100, y: 400 }],
    edges: [
      { id: 'ab', from: 'a', to: 'b', fromPort: 'right', toPort: 'left' }, // midpoint (410, 140)
      { id: 'ac', from: 'a', to: 'c', fromPort: 'bottom', toPort: 'top' }, // midpoint (210, 290)
      { id: 'ax', from: 'a', to: 'gone', fromPort: 'right', toPort: 'left' },
    ],
  };
  const cases = [
    [[320, 101, 0, 0], ['a'], []],
    [[320, 100, 0, 0], [], []], // touches a's top side only
    [[320, 181, 500, 200], [], []], // below a's box
    [[320, 180, 330, 300], [], []], // touches a's bottom side only: no overlap
    [[319, 0, 320, 300], ['a'], []], // 1 px into a's right side
    [[400, 120, 420, 160], [], ['ab']],
    [[410, 140, 430, 160], [], ['ab']], // midpoint on the corner
    [[0, 0, 1000, 1000], ['a', 'b', 'c'], ['ab', 'ac']],
  ];
  for (const [[x1, y1, x2, y2], nodes, edges] of cases) {
    const rect = normaliseRect(x1, y1, x2, y2);
    assert.deepEqual(nodesInRect(m.nodes, rect), nodes, `nodes in ${[x1, y1, x2, y2]}`);
    assert.deepEqual(edgesInRect(m, rect), edges, `edges in ${[x1, y1, x2, y2]}`);
  }
});

test('new nodes: names, sub-records only on their kind, and fresh copies each time', () => {
  assert.equal(createNode('Start', 0, 0, 's').name, 'Start');
  assert.equal(createNode('Router', 0, 0, 'r').name, 'Router Node');
  assert.equal(createNode('Calc Python', 0, 0, 'c').name, 'Calc Python Node');
  const endpoint = createNode('EndPoint', 1, 2, 'e');
  assert.deepEqual(endpoint.endpoint, {
    method: 'GET', url: '', params: [], headers: [],
    auth: { type: 'none', basicUser: '', basicPass: '', bearerToken: '', apiKeyKey: '', apiKeyValue: '', apiKeyIn: 'header' },
    body: { mode: 'none', json: '', xml: '', text: '', sparql: '', urlencoded: [], formData: [], binary: '' },
  });
  assert.equal(defaultPythonCode, '#Write your Python\ndef main(payload):\n    return payload\n');
  assert.deepEqual(createNode('WritePython', 0, 0, 'w').writePy, { code: defaultPythonCode, exposes: [] });
  assert.deepEqual(createNode('ForNode', 0, 0, 'f').forConfig, defaultForConfig());
  assert.equal(createNode('Transform', 0, 0, 't').endpoint, undefined);
  endpoint.endpoint.params.push({ key: 'k', value: 'v' });
  assert.deepEqual(createNode('EndPoint', 0, 0, 'e2').endpoint.params, []);
});

test('completion rules fill what a loaded node lacks and keep what it has', () => {
  const cases = [
    [{ type: 'EndPoint' }, (n) => n.endpoint.method === 'GET'],
    [{ type: 'EndPoint', endpoint: { method: 'POST' } }, (n) => n.endpoint.method === 'POST'],
    [{ type: 'WritePython' }, (n) => n.writePy.code === defaultPythonCode && n.writePy.exposes.length === 0],
    [{ type: 'WritePython', writePy: { code: '' } }, (n) => n.writePy.code === defaultPythonCode],
    [{ type: 'WritePython', writePy: { code: 'x = 1' } }, (n) => n.writePy.code === 'x = 1'],
    [{ type: 'ForNode' }, (n) => n.forConfig.enabled === true && n.forConfig.lists.length === 0],
    [
      { type: 'ForNode', forConfig: { enabled: false, lists: 'x', defaultValues: null, range: { enabled: true, start: '3', count: '' }, simulation: { minDelay: '15', maxDelay: 'abc' } } },
      (n) => n.forConfig.enabled === false && Array.isArray(n.forConfig.lists) && Array.isArray(n.forConfig.defaultValues)
        && n.forConfig.range.start === 3 && n.forConfig.range.count === 0 && n.forConfig.range.enabled === true
        && n.forConfig.simulation.minDelay === 15 && n.forConfig.simulation.maxDelay === 0,
    ],
    [{ type: 'ForNode', forConfig: { lists: [] } }, (n) => n.forConfig.range.count === 0 && n.forConfig.simulation.enabled === false],
    [{ type: 'Transform' }, (n) => n.endpoint === undefined && n.writePy === undefined && n.forConfig === undefined],
  ];
  for (const [node, check] of cases) assert.ok(check(completeNode(structuredClone(node))), JSON.stringify(node));
});

test('node kind classes', () => {
  const cases = [['EndPoint', 'node-type-endpoint'], ['Calc Python', 'node-type-calc-python'], ['EndForNode', 'node-type-endfornode'], ['Odd  Kind!x', 'node-type-odd-kind-x']];
  for (const [type, cls] of cases) assert.equal(nodeTypeClass(type), cls);
});

test('cloning copies every field and the edges between copies; Start and End stay', () => {
  const m = model(['s:Start', 'a:Transform', 'b:Transform', 'c:Router'], ['s>a', 'a>b']);
  m.nodes[1].transformMappings = [{ sourceNodeId: 's', input: 'x', output: 'y' }];
  m.edges[1].condition = '.x == 1';
  m.edges[1].isDefault = true;
  let n = 0;
  const copies = cloneNodes(m, new Set(['a', 'b', 'c', 's']), () => `k${++n}`);
  assert.deepEqual(copies, ['k1', 'k2', 'k3']);
  assert.equal(m.nodes.length, 7);
  const [a2, b2] = m.nodes.slice(4);
  assert.deepEqual([a2.x, a2.y, b2.x, b2.y], [340, 40, 640, 40]);
  assert.deepEqual(a2.transformMappings, [{ sourceNodeId: 's', input: 'x', output: 'y' }]);
  assert.notEqual(a2.transformMappings, m.nodes[1].transformMappings, 'deep copy');
  assert.deepEqual(m.edges.slice(2), [{ id: 'k4', from: 'k1', to: 'k2', fromPort: 'right', toPort: 'left', condition: '.x == 1', isDefault: true }]);
});

test('deleting keeps Start and End and drops every edge touching a deleted node', () => {
  const m = model(['s:Start', 'a:Transform', 'z:End'], ['s>a', 'a>z', 's.top>z.top']);
  const removed = deleteNodes(m, new Set(['s', 'a', 'z']));
  assert.deepEqual([...removed], ['a']);
  assert.deepEqual(m.nodes.map((node) => node.id), ['s', 'z']);
  assert.deepEqual(m.edges.map((edge) => edge.id), ['e2']);
  assert.equal(nodeMenuLabel(model(['s:Start', 'a:Transform', 'b:Transform']), new Set(['s', 'a', 'b'])),
    '3 nodos seleccionados (Start/End protegidos)');
  assert.equal(nodeMenuLabel(model(['a:Transform']), new Set(['a'])), '1 nodo seleccionado');
});

test('Router branch labels: target name, DEFAULT first, conditions cut at 26', () => {
  const m = model(['r:Router', 'a:Transform', 'b:Transform', 'c:Transform'], ['r>a', 'r>b', 'r>c', 'r.top>gone.top']);
  m.nodes[2].name = '';
  m.edges[0].condition = '.abcdefghijklmnopqrstuvwxyz0123';
  m.edges[1].condition = '.x == 1';
  m.edges[1].isDefault = true;
  m.edges[2].condition = '   ';
  assert.deepEqual(routerBranches(m, 'r'), [
    { edgeId: 'e0', label: 'a · .abcdefghijklmnopqrstuvwxy…', kind: 'condition' },
    { edgeId: 'e1', label: 'Transform · DEFAULT', kind: 'default' },
    { edgeId: 'e2', label: 'c', kind: 'plain' },
    { edgeId: 'e3', label: 'gone', kind: 'plain' },
  ]);
  m.edges[0].condition = '.abcdefghijklmnopqrstuvwxy';
  assert.equal(routerBranches(m, 'r')[0].label, 'a · .abcdefghijklmnopqrstuvwxy', '26 characters are not cut');
});

test('canvas extent: margins around the 260 x 100 boxes, none without nodes', () => {
  assert.equal(canvasExtent([]), null);
  assert.deepEqual(canvasExtent([{ x: -30, y: -5 }, { x: 500, y: 300 }]), { width: 200 + 790 + 200, height: 200 + 405 + 200 });
});

test('exposed variables: each name once in order; alignment keeps known types and values', () => {
  const cases = [
    ['@expose.limit and @expose.limit, @expose.mode', ['limit', 'mode']],
    ['x = @expose._a1 + @expose.9bad + @expose.', ['_a1']],
    ['email@expose.com @expose.b.c', ['com', 'b']],
    ['', []],
  ];
  for (const [code, names] of cases) assert.deepEqual(findExposes(code), names, code);
  assert.deepEqual(alignExposes('@expose.b @expose.c', [{ name: 'a', type: 'int', value: '1' }, { name: 'b', type: 'json', value: '{}' }]),
    [{ name: 'b', type: 'json', value: '{}' }, { name: 'c', type: 'string', value: '' }]);
});

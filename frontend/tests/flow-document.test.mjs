// The conversions between a tab's canvas model and the flow document, without a browser.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { INVALID_DOCUMENT_MESSAGE, buildFlowDocument, loadFlowDocument } from '../src/builder/flow-document.js';
import {
  defaultAuth, defaultBody, defaultEndpointConfig, defaultForConfig, defaultPythonCode as DEFAULT_PYTHON_CODE,
} from '../src/builder/model.js';

// Ids in order, so loaded documents compare exactly.
function counter(prefix = 'gen') {
  let n = 0;
  return () => `${prefix}-${++n}`;
}

const base = { description: '', x: 10, y: 20, payload: '', transformMappings: [], calcPyFile: '' };

test('buildFlowDocument writes every kind\'s config, with the completion rules', () => {
  const nodes = [
    { ...base, id: 's', type: 'Start', name: 'Start', payload: '{"a":1}' },
    { ...base, id: 'start-no-payload', type: 'Start', name: 'Start', payload: undefined },
    { ...base, id: 't', type: 'Transform', name: 'T', transformMappings: [{ sourceNodeId: 's', input: 'a', output: 'b' }] },
    { ...base, id: 't0', type: 'Transform', name: 'T0', transformMappings: undefined },
    { ...base, id: 'c', type: 'Calc Python', name: 'C', calcPyFile: 'f.py', calcPyTarget: 'main' },
    { ...base, id: 'c2', type: 'CalcPython', name: 'C2', calcPyFile: undefined },
    { ...base, id: 'e', type: 'EndPoint', name: 'E', endpoint: { method: 'POST', url: 'http://x', auth: { type: 'bearer', bearerToken: 'k' } } },
    { ...base, id: 'e0', type: 'EndPoint', name: 'E0' },
    { ...base, id: 'w', type: 'WritePython', name: 'W', writePy: { code: '', exposes: 'nope' } },
    { ...base, id: 'w0', type: 'WritePython', name: 'W0' },
    { ...base, id: 'f', type: 'ForNode', name: 'F', forConfig: { enabled: 1, lists: 'x', mainList: 'k', range: { enabled: true, start: '5', count: '' }, simulation: { enabled: true, minDelay: 'abc', maxDelay: '30' } } },
    { ...base, id: 'f0', type: 'ForNode', name: 'F0' },
    { ...base, id: 'r', type: 'Router', name: 'R' },
    { ...base, id: 'p', type: 'Parallel', name: 'P', payload: 'ignored' },
    { ...base, id: 'odd', type: 'Mystery', name: 'M' },
    { ...base, id: 'end', type: 'End', name: 'End' },
  ];
  const edges = [
    { id: 'e1', from: 'r', to: 't', fromPort: 'right', toPort: 'left', condition: 'a > 1', isDefault: false },
    { id: 'e2', from: 's', to: 'r', fromPort: 'right', toPort: 'left' },
    { id: 'e3', from: 'r', to: 'end', fromPort: 'bottom', toPort: 'top', isDefault: true },
  ];
  const doc = buildFlowDocument({ projectConfig: { name: 'P1', description: 'd' }, nodes, edges, language: 'pt' });
  const config = Object.fromEntries(doc.nodes.map((node) => [node.id, node.config]));

  assert.deepEqual(Object.keys(doc), ['name', 'description', 'language', 'nodes', 'edges']);
  assert.deepEqual([doc.name, doc.description, doc.language], ['P1', 'd', 'pt']);
  assert.deepEqual(doc.nodes[0], { id: 's', type: 'Start', name: 'Start', description: '', x: 10, y: 20, config: { payload: '{"a":1}' } });
  assert.deepEqual(config['start-no-payload'], { payload: '' });
  assert.deepEqual(config.t, { mappings: [{ sourceNodeId: 's', input: 'a', output: 'b' }] });
  assert.deepEqual(config.t0, { mappings: [] });
  assert.deepEqual(config.c, { file: 'f.py', target: 'main' });
  assert.deepEqual(config.c2, { file: '', target: '' });
  assert.deepEqual(config.e, { method: 'POST', url: 'http://x', params: [], headers: [], auth: { type: 'bearer', bearerToken: 'k' }, body: defaultBody() });
  assert.deepEqual(config.e0, defaultEndpointConfig());
  assert.deepEqual(config.w, { code: DEFAULT_PYTHON_CODE, exposes: [] });
  assert.deepEqual(config.w0, { code: DEFAULT_PYTHON_CODE, exposes: [] });
  assert.deepEqual(config.f, {
    enabled: false, lists: [], defaultValues: [], mainList: 'k', measureTimes: false,
    range: { enabled: true, start: 5, count: 0 }, simulation: { enabled: true, minDelay: 0, maxDelay: 30 },
  });
  assert.deepEqual(config.f0, defaultForConfig());
  // One route per edge leaving the Router, in edge order; the edges carry no condition.
  assert.deepEqual(config.r, { routes: [
    { targetId: 't', condition: 'a > 1', isDefault: false },
    { targetId: 'end', condition: '', isDefault: true },
  ] });
  for (const id of ['p', 'odd', 'end']) assert.deepEqual(config[id], {}, id);
  assert.deepEqual(doc.edges[0], { id: 'e1', from: 'r', to: 't', fromPort: 'right', toPort: 'left' });
  // The live model is read, never changed.
  assert.equal(nodes.find((n) => n.id === 'e0').endpoint, undefined);
  assert.equal(nodes.find((n) => n.id === 'w').writePy.code, '');
});

test('loadFlowDocument applies every reading rule and ignores other keys', () => {
  const doc = {
    id: 'ignored', version: '9', name: '', description: undefined, language: 'en',
    nodes: [
      { id: '', type: 'Start', name: '', x: '12', y: null, config: { payload: 'hi' }, Response: 'r', Request: '', StartedAt: '2024-01-01T00:00:00Z', Elapsed: 5 },
      { id: 'n-end', type: 'End', name: 'Fin', description: 'd', x: 1.5, y: 2, config: null },
      { id: 'n-t', type: 'Transform', config: { mappings: 'nope' } },
      { id: 'n-t2', type: 'Transform', config: { mappings: [{ sourceNodeId: 'a', input: 'b', output: 'c' }] } },
      { id: 'n-c', type: 'Calc Python', config: { file: 'f.py' } },
      { id: 'n-c2', type: 'CalcPython', config: { file: 'g.py', target: 'run' } },
      { id: 'n-e', type: 'EndPoint', config: { endpoint: { url: 'http://a', auth: { type: 'basic', basicUser: 'u' }, body: { mode: 'json', json: '{}' }, params: {} } } },
      { id: 'n-e2', type: 'EndPoint', config: { method: 'PUT', url: 'http://b', headers: [{ key: 'k', value: 'v' }] } },
      { id: 'n-e3', type: 'EndPoint' },
      { id: 'n-w', type: 'WritePython', config: { code: '', exposes: [{ name: 'x', type: 'int', value: '1' }] } },
      { id: 'n-f', type: 'ForNode', config: { lists: [{ key: 'k', values: ['1'] }], measureTimes: 'yes', range: 'bad', simulation: { enabled: true, minDelay: 3, maxDelay: 9 } } },
      { id: 'n-f2', type: 'ForNode', config: { enabled: false } },
      { id: 'n-p', type: 'Parallel', config: { anything: 1 } },
    ],
    edges: [{ id: '', from: 'n-end', to: 'n-t' }, { id: 'x', from: 'a', to: 'b', fromPort: 'top', toPort: 'bottom', condition: 'dropped' }],
  };
  const loaded = loadFlowDocument(doc, { makeId: counter() });
  const byId = Object.fromEntries(loaded.nodes.map((node) => [node.id, node]));

  assert.deepEqual(loaded.project, { name: 'Proyecto sin nombre', description: '' });
  assert.equal(loaded.language, 'en');
  assert.deepEqual(loaded.nodes[0], { id: 'gen-1', type: 'Start', name: 'Start', description: '', x: 40, y: 40, payload: 'hi', transformMappings: [], calcPyFile: '' });
  assert.deepEqual(byId['n-end'], { id: 'n-end', type: 'End', name: 'Fin', description: 'd', x: 1.5, y: 2, payload: '', transformMappings: [], calcPyFile: '' });
  assert.deepEqual(byId['n-t'].transformMappings, []);
  assert.deepEqual(byId['n-t2'].transformMappings, [{ sourceNodeId: 'a', input: 'b', output: 'c' }]);
  assert.deepEqual([byId['n-c'].calcPyFile, byId['n-c'].calcPyTarget], ['f.py', '']);
  assert.deepEqual([byId['n-c2'].calcPyFile, byId['n-c2'].calcPyTarget], ['g.py', 'run']);
  assert.deepEqual(byId['n-e'].endpoint, {
    method: 'GET', url: 'http://a', params: [], headers: [],
    auth: { ...defaultAuth(), type: 'basic', basicUser: 'u' },
    body: { ...defaultBody(), mode: 'json', json: '{}' },
  });
  assert.deepEqual(byId['n-e2'].endpoint, { ...defaultEndpointConfig(), method: 'PUT', url: 'http://b', headers: [{ key: 'k', value: 'v' }] });
  assert.deepEqual(byId['n-e3'].endpoint, defaultEndpointConfig());
  assert.deepEqual(byId['n-w'].writePy, { code: DEFAULT_PYTHON_CODE, exposes: [{ name: 'x', type: 'int', value: '1' }] });
  assert.deepEqual(byId['n-f'].forConfig, {
    ...defaultForConfig(), lists: [{ key: 'k', values: ['1'] }], measureTimes: false,
    simulation: { enabled: true, minDelay: 3, maxDelay: 9 },
  });
  assert.equal(byId['n-f2'].forConfig.enabled, false);
  assert.equal('forConfig' in byId['n-p'] || 'endpoint' in byId['n-p'], false);
  // Ports default to right -> left; edges other than a Router's carry no condition.
  assert.deepEqual(loaded.edges, [
    { id: 'gen-2', from: 'n-end', to: 'n-t', fromPort: 'right', toPort: 'left' },
    { id: 'x', from: 'a', to: 'b', fromPort: 'top', toPort: 'bottom' },
  ]);
});

test('loadFlowDocument refuses a document without node or edge lists', () => {
  for (const doc of [null, [], 'x', {}, { nodes: [] }, { edges: [] }, { nodes: {}, edges: [] }, { nodes: [], edges: null }]) {
    assert.deepEqual(loadFlowDocument(doc), { error: INVALID_DOCUMENT_MESSAGE }, JSON.stringify(doc));
  }
  assert.equal(loadFlowDocument({ nodes: [], edges: [] }).error, undefined);
});

test('Router routes go back onto the Router\'s first edge to each target', () => {
  const router = (config) => ({
    name: 'R',
    nodes: [{ id: 'r', type: 'Router', config }, { id: 'a', type: 'End' }, { id: 'b', type: 'End' }],
    edges: [
      { id: 'ra', from: 'r', to: 'a' },
      { id: 'ra2', from: 'r', to: 'a', fromPort: 'top' },
      { id: 'xb', from: 'x', to: 'b' },
      { id: 'rb', from: 'r', to: 'b' },
    ],
  });
  const edgeFields = (loaded) => loaded.edges.map(({ id, condition, isDefault }) => ({ id, condition, isDefault }));
  const cases = [
    {
      name: 'two routes to one target: the later wins on the first edge; a route to nowhere is dropped',
      config: { routes: [
        { targetId: 'a', condition: 'first', isDefault: true },
        { targetId: 'a', condition: 'second' },
        { targetId: 'gone', condition: 'lost' },
        { targetId: 'b', isDefault: 'yes' },
      ] },
      expect: [
        { id: 'ra', condition: 'second', isDefault: false },
        { id: 'ra2', condition: undefined, isDefault: undefined },
        { id: 'xb', condition: undefined, isDefault: undefined },
        { id: 'rb', condition: '', isDefault: false },
      ],
    },
    {
      name: 'routerRoutes when routes is not a list',
      config: { routes: 'x', routerRoutes: [{ targetId: 'b', condition: 'c', isDefault: true }] },
      expect: [
        { id: 'ra', condition: undefined, isDefault: undefined },
        { id: 'ra2', condition: undefined, isDefault: undefined },
        { id: 'xb', condition: undefined, isDefault: undefined },
        { id: 'rb', condition: 'c', isDefault: true },
      ],
    },
    {
      name: 'no routes at all',
      config: {},
      expect: ['ra', 'ra2', 'xb', 'rb'].map((id) => ({ id, condition: undefined, isDefault: undefined })),
    },
  ];
  for (const { name, config, expect } of cases) {
    assert.deepEqual(edgeFields(loadFlowDocument(router(config))), expect, name);
  }
});

test('build then load gives back the tab (through JSON, as over the bridge)', () => {
  const nodes = [
    { ...base, id: 's', type: 'Start', name: 'Start', payload: '<a/>' },
    { ...base, id: 'r', type: 'Router', name: 'R' },
    { ...base, id: 'e', type: 'EndPoint', name: 'E', endpoint: defaultEndpointConfig() },
    { ...base, id: 'f', type: 'ForNode', name: 'F', forConfig: { ...defaultForConfig(), simulation: { enabled: true, minDelay: 5, maxDelay: 7 } } },
    { ...base, id: 'c', type: 'Calc Python', name: 'C', calcPyTarget: 't' },
    { ...base, id: 'end', type: 'End', name: 'End' },
  ];
  const edges = [
    { id: '1', from: 's', to: 'r', fromPort: 'right', toPort: 'left' },
    { id: '2', from: 'r', to: 'e', fromPort: 'right', toPort: 'left', condition: 'x == 1', isDefault: false },
    { id: '3', from: 'r', to: 'end', fromPort: 'bottom', toPort: 'top', condition: '', isDefault: true },
  ];
  const doc = JSON.parse(JSON.stringify(buildFlowDocument({ projectConfig: { name: 'N', description: 'D' }, nodes, edges, language: 'es' })));
  const loaded = loadFlowDocument(doc);
  assert.deepEqual(loaded.project, { name: 'N', description: 'D' });
  assert.deepEqual(loaded.nodes, nodes);
  assert.deepEqual(loaded.edges, [edges[0], edges[1], edges[2]]);
});

test('an EndPoint\'s checks and its stop option travel only when set, and come back complete', () => {
  const checks = [
    { enabled: true, target: 'status', name: '', op: 'eq', value: '200' },
    { enabled: false, target: 'json', name: '$.order.id', op: 'exists', value: '' },
  ];
  const nodes = [
    { ...base, id: 'with', type: 'EndPoint', name: 'W', endpoint: { ...defaultEndpointConfig(), checks, stopOnCheckFailure: true } },
    { ...base, id: 'empty', type: 'EndPoint', name: 'E', endpoint: { ...defaultEndpointConfig(), checks: [], stopOnCheckFailure: false } },
    { ...base, id: 'none', type: 'EndPoint', name: 'N', endpoint: defaultEndpointConfig() },
  ];
  const doc = JSON.parse(JSON.stringify(buildFlowDocument({ nodes, edges: [] })));
  const [withChecks, emptyChecks, noChecks] = doc.nodes.map((node) => node.config);
  assert.deepEqual(withChecks.checks, checks);
  assert.equal(withChecks.stopOnCheckFailure, true);
  for (const config of [emptyChecks, noChecks]) {
    assert.deepEqual(Object.keys(config), ['method', 'url', 'params', 'headers', 'auth', 'body']);
  }

  // Read back, and from a document written by hand: rows complete, a row without "enabled" on.
  const loaded = loadFlowDocument(doc, { makeId: counter() });
  assert.deepEqual(loaded.nodes[0].endpoint.checks, checks);
  assert.equal(loaded.nodes[0].endpoint.stopOnCheckFailure, true);
  assert.equal('checks' in loaded.nodes[1].endpoint, false);
  assert.equal('stopOnCheckFailure' in loaded.nodes[1].endpoint, false);
  const byHand = loadFlowDocument({
    nodes: [{ id: 'h', type: 'EndPoint', config: { url: 'http://x', checks: [{ target: 'time', op: 'lt', value: 300 }], stopOnCheckFailure: 'yes' } }],
    edges: [],
  });
  assert.deepEqual(byHand.nodes[0].endpoint.checks, [{ enabled: true, target: 'time', name: '', op: 'lt', value: '300' }]);
  assert.equal('stopOnCheckFailure' in byHand.nodes[0].endpoint, false, 'only true stops the flow');
});

test('a ForNode\'s load travels only when it asks for workers or a rate, and comes back as written', () => {
  const rate = { mode: 'rate', rate: 500, stages: [{ durationSeconds: 30, rate: 2000 }], maxWorkers: 256, maxDurationSeconds: 600, keepRecords: false };
  const cases = [
    ['workers', { mode: 'workers', workers: 64 }, { mode: 'workers', workers: 64 }],
    ['rate', rate, rate],
    ['sequential', { mode: 'sequential', workers: 8 }, undefined],
    ['unknown mode', { mode: 'burst' }, undefined],
    ['not a record', 'workers', undefined],
    ['absent', undefined, undefined],
  ];
  for (const [name, load, expected] of cases) {
    const forConfig = { ...defaultForConfig(), ...(load === undefined ? {} : { load }) };
    const doc = JSON.parse(JSON.stringify(buildFlowDocument({ nodes: [{ ...base, id: 'f', type: 'ForNode', name: 'F', forConfig }], edges: [] })));
    assert.deepEqual(doc.nodes[0].config.load, expected, name);
    assert.deepEqual(loadFlowDocument(doc).nodes[0].forConfig.load, expected, `${name}, read back`);
    // A document written by hand is read by the same rule.
    const byHand = loadFlowDocument({ nodes: [{ id: 'f', type: 'ForNode', config: load === undefined ? {} : { load } }], edges: [] });
    assert.deepEqual(byHand.nodes[0].forConfig.load, expected, `${name}, by hand`);
  }
});

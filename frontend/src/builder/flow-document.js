// The flow document the backend runs, seals and opens, and the conversions between it and a
// tab's canvas model (CanvasNode / CanvasEdge records). Pure: no DOM, so node tests can check
// every rule; ids come from an injectable generator.

import { t } from '../core/i18n.js';
import { newId } from '../core/ids.js';
import {
  completeNode, defaultAuth, defaultBody, defaultPythonCode, defaultRange, defaultSimulation,
} from './model.js';
import { normalizeChecks } from '../checks/rules.js';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const listOr = (value) => (Array.isArray(value) ? value : []);
const textOr = (value, fallback = '') => (value === undefined || value === null ? fallback : value);
const copy = (value) => (value === undefined ? undefined : structuredClone(value));

const isCalcPython = (type) => type === 'Calc Python' || type === 'CalcPython';

// The `config` a node of the canvas model sends, by kind.
function configOf(original, edges) {
  // The completion rules fill in what a node lacks, on a copy: the canvas model stays as it is.
  const node = completeNode(copy(original));
  switch (node.type) {
    case 'Start':
      return { payload: textOr(node.payload) };
    case 'Transform':
      return { mappings: copy(listOr(node.transformMappings)) };
    case 'EndPoint': {
      const { endpoint } = node;
      return {
        method: textOr(endpoint.method, 'GET'),
        url: textOr(endpoint.url),
        params: listOr(endpoint.params),
        headers: listOr(endpoint.headers),
        auth: isObject(endpoint.auth) ? endpoint.auth : defaultAuth(),
        body: isObject(endpoint.body) ? endpoint.body : defaultBody(),
        // Checks travel only when there are some: a node without them sends what it always did.
        ...(Array.isArray(endpoint.checks) && endpoint.checks.length > 0 ? { checks: endpoint.checks } : {}),
        ...(endpoint.stopOnCheckFailure === true ? { stopOnCheckFailure: true } : {}),
      };
    }
    case 'WritePython': {
      const { writePy } = node;
      return { code: writePy.code, exposes: listOr(writePy.exposes) };
    }
    case 'ForNode': {
      const config = node.forConfig;
      return {
        enabled: config.enabled === true,
        lists: config.lists,
        defaultValues: config.defaultValues,
        mainList: textOr(config.mainList),
        measureTimes: config.measureTimes === true,
        range: config.range,
        simulation: config.simulation,
        ...(appliesLoad(config.load) ? { load: config.load } : {}),
      };
    }
    case 'Router':
      return {
        routes: edges
          .filter((edge) => edge.from === node.id)
          .map((edge) => ({ targetId: edge.to, condition: textOr(edge.condition), isDefault: edge.isDefault === true })),
      };
    default:
      if (isCalcPython(node.type)) return { file: textOr(node.calcPyFile), target: textOr(node.calcPyTarget) };
      return {};
  }
}

// buildFlowDocument({ projectConfig, nodes, edges, language }): the document of one tab. Only the
// keys the backend reads are sent; a Router's conditions travel as its routes, not on its edges.
export function buildFlowDocument({ projectConfig = {}, nodes = [], edges = [], language = '' }) {
  return {
    name: textOr(projectConfig.name),
    description: textOr(projectConfig.description),
    language,
    nodes: nodes.map((node) => ({
      id: node.id,
      type: node.type,
      name: node.name,
      description: node.description,
      x: node.x,
      y: node.y,
      config: configOf(node, edges),
    })),
    edges: edges.map((edge) => ({
      id: edge.id,
      from: edge.from,
      to: edge.to,
      fromPort: edge.fromPort,
      toPort: edge.toPort,
    })),
  };
}

export const INVALID_DOCUMENT_MESSAGE = 'JSON inválido: faltan nodes/edges.';

function loadEndpoint(config) {
  const source = config.endpoint !== undefined && config.endpoint !== null ? config.endpoint : config;
  const from = isObject(source) ? source : {};
  return {
    method: from.method || 'GET',
    url: textOr(from.url),
    params: copy(listOr(from.params)),
    headers: copy(listOr(from.headers)),
    auth: { ...defaultAuth(), ...(isObject(from.auth) ? copy(from.auth) : {}) },
    body: { ...defaultBody(), ...(isObject(from.body) ? copy(from.body) : {}) },
    ...(Array.isArray(from.checks) && from.checks.length > 0 ? { checks: normalizeChecks(from.checks) } : {}),
    ...(from.stopOnCheckFailure === true ? { stopOnCheckFailure: true } : {}),
  };
}

// A loop's load travels only when it asks for one: absent or "sequential" is the plain loop.
function appliesLoad(load) {
  return isObject(load) && (load.mode === 'workers' || load.mode === 'rate');
}

function loadForConfig(config) {
  return {
    enabled: config.enabled !== false,
    lists: copy(listOr(config.lists)),
    defaultValues: copy(listOr(config.defaultValues)),
    mainList: textOr(config.mainList),
    measureTimes: config.measureTimes === true,
    range: isObject(config.range) ? copy(config.range) : defaultRange(),
    simulation: isObject(config.simulation) ? copy(config.simulation) : defaultSimulation(),
    ...(appliesLoad(config.load) ? { load: copy(config.load) } : {}),
  };
}

function loadNode(raw, makeId, routesByNode) {
  const source = isObject(raw) ? raw : {};
  const type = textOr(source.type);
  const node = {
    id: source.id || makeId(),
    type,
    name: source.name || type,
    description: textOr(source.description),
    x: typeof source.x === 'number' ? source.x : 40,
    y: typeof source.y === 'number' ? source.y : 40,
    payload: '',
    transformMappings: [],
    calcPyFile: '',
  };
  const config = isObject(source.config) ? source.config : {};
  if (type === 'Start') {
    node.payload = textOr(config.payload);
  } else if (type === 'Transform') {
    node.transformMappings = copy(listOr(config.mappings));
  } else if (isCalcPython(type)) {
    node.calcPyFile = textOr(config.file);
    node.calcPyTarget = textOr(config.target);
  } else if (type === 'EndPoint') {
    node.endpoint = loadEndpoint(config);
  } else if (type === 'WritePython') {
    node.writePy = { code: config.code || defaultPythonCode, exposes: copy(listOr(config.exposes)) };
  } else if (type === 'ForNode') {
    node.forConfig = loadForConfig(config);
  } else if (type === 'Router') {
    const routes = Array.isArray(config.routes) ? config.routes : listOr(config.routerRoutes);
    routesByNode.set(node, routes);
  }
  return node;
}

// loadFlowDocument(doc, { makeId }): the canvas model a document describes, as
// { project: { name, description }, language, nodes, edges }, or { error } when the document has
// no node or edge list. Every key but those the page writes is ignored (a run's recorded fields
// included).
export function loadFlowDocument(doc, { makeId = newId } = {}) {
  if (!isObject(doc) || !Array.isArray(doc.nodes) || !Array.isArray(doc.edges)) {
    return { error: INVALID_DOCUMENT_MESSAGE };
  }
  const routesByNode = new Map();
  const nodes = doc.nodes.map((raw) => loadNode(raw, makeId, routesByNode));
  const edges = doc.edges.map((raw) => {
    const source = isObject(raw) ? raw : {};
    return {
      id: source.id || makeId(),
      from: textOr(source.from),
      to: textOr(source.to),
      fromPort: source.fromPort || 'right',
      toPort: source.toPort || 'left',
    };
  });
  // Conditions go back onto the Router's edges: each route onto the first edge from the Router to
  // its target; a route without such an edge has nowhere to live and is dropped.
  for (const [router, routes] of routesByNode) {
    for (const route of routes) {
      if (!isObject(route)) continue;
      const edge = edges.find((candidate) => candidate.from === router.id && candidate.to === route.targetId);
      if (!edge) continue;
      edge.condition = textOr(route.condition);
      edge.isDefault = route.isDefault === true;
    }
  }
  return {
    project: { name: doc.name || t('project.unnamed'), description: textOr(doc.description) },
    language: typeof doc.language === 'string' ? doc.language : '',
    nodes,
    edges,
  };
}

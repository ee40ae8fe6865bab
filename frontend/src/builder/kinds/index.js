// The node kinds that carry settings, each with its dialog section. Kinds not listed here (End,
// Parallel, EndParallel, EndForNode, and any kind a loaded document brings) show only the
// fields common to every node.

import start from './start.js';
import transform from './transform.js';
import router from './router.js';
import forNode from './for-node.js';
import calcPython from './calc-python.js';
import endpoint from './endpoint.js';
import writePython from './write-python.js';

export const KINDS_WITH_SECTIONS = Object.freeze([start, transform, router, forNode, calcPython, endpoint, writePython]);

export const NODE_KINDS = Object.freeze([
  'Start', 'End', 'EndPoint', 'Parallel', 'EndParallel', 'Transform', 'Router', 'ForNode', 'EndForNode', 'WritePython', 'Calc Python',
]);

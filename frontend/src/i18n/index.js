// The page's texts in its three languages. Every table holds the same keys.

import es from './es.js';
import en from './en.js';
import pt from './pt.js';

export const dictionaries = Object.freeze({ es, en, pt });

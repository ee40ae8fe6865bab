// The icons the page uses, drawn from Lucide in place of elements marked data-lucide.

import { createIcons, Play, Settings, Terminal, Download, Upload, Square } from 'lucide';

const ICONS = { Play, Settings, Terminal, Download, Upload, Square };

export function renderIcons(root = document) {
  createIcons({ icons: ICONS, root });
}

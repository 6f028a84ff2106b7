// The updater window's display rules.

import { noteLines } from '../../store/format';

export { noteLines };

export const kDefaultNote = 'Улучшения и исправления ошибок.';

// Pure helpers over console lines: the level class of a whole line, its ANSI
// colour spans, and its text without colour sequences. The launch screen and
// the support dialog both use them.

import type { ConsoleEntry } from '../../store/app.svelte';

export interface AnsiSpan {
  text: string;
  cls: string;
}

/** Anything that carries a console line: an entry, or a line's text itself. */
export type ConsoleLine = Pick<ConsoleEntry, 't'> & Partial<Pick<ConsoleEntry, 'src'>>;

/** A line's text; a text that is not a string is shown as its string form. */
function textOf(entry: ConsoleLine | string): string {
  const t: unknown = typeof entry === 'string' ? entry : entry?.t;
  return typeof t === 'string' ? t : String(t);
}

// "[LEVEL]" or "[thread/LEVEL]"; the level in capitals only.
const LEVEL = /\[(?:[^\]/]*\/)?(INFO|WARN|ERROR|FATAL|DEBUG|TRACE)\]/;
// A stack-trace line of the JVM: "\tat …", "\t... 12 more".
const TRACE_AT = /^\s+at /;
const TRACE_MORE = /^\s+\.\.\. \d+ more/;

const LEVEL_CLASS: Record<string, string> = {
  ERROR: 'l-error',
  FATAL: 'l-error',
  WARN: 'l-warn',
  DEBUG: 'l-debug',
  TRACE: 'l-debug',
  INFO: 'l-info',
};

/** The class of a whole console row: the launcher's own line, the game's log level, a stack trace, or the error output. */
export function consoleLineClass(entry: ConsoleLine): string {
  if (entry.src === 'launcher') return 'l-launcher';
  const text = textOf(entry);
  const level = LEVEL.exec(text);
  if (level) return LEVEL_CLASS[level[1]];
  if (TRACE_AT.test(text) || text.includes('Exception') || text.includes('Caused by:') || TRACE_MORE.test(text)) {
    return 'l-error';
  }
  return entry.src === 'err' ? 'l-err' : '';
}

const ESC_BRACKET = '\u001b[';
// Only the colour sequences: ESC "[" digits and semicolons "m".
// eslint-disable-next-line no-control-regex -- the escape character is what it looks for
const COLOUR_SEQUENCE = /\u001b\[([0-9;]*)m/g;

function ansiClass(colour: string, bold: boolean): string {
  if (colour !== '' && bold) return `${colour} bold`;
  return bold ? 'bold' : colour;
}

/** The pieces of a line with the classes that colour them; other escapes stay in the text. */
export function splitAnsi(text: string): AnsiSpan[] {
  const s = textOf(text);
  if (!s.includes(ESC_BRACKET)) return [{ text: s, cls: '' }];
  const spans: AnsiSpan[] = [];
  let colour = '';
  let bold = false;
  let emitted = 0;
  for (const m of s.matchAll(COLOUR_SEQUENCE)) {
    const at = m.index;
    if (at > emitted) spans.push({ text: s.slice(emitted, at), cls: ansiClass(colour, bold) });
    emitted = at + m[0].length;
    const params = m[1] === '' ? ['0'] : m[1].split(';');
    for (const p of params) {
      const n = p === '' ? 0 : Number(p);
      if (n === 0) {
        colour = '';
        bold = false;
      } else if (n === 1) bold = true;
      else if (n === 22) bold = false;
      else if (n === 39) colour = '';
      else if ((n >= 30 && n <= 37) || (n >= 90 && n <= 97)) colour = `a${n}`;
    }
  }
  if (emitted < s.length) spans.push({ text: s.slice(emitted), cls: ansiClass(colour, bold) });
  return spans.length > 0 ? spans : [{ text: '', cls: '' }];
}

/** A line's text with every colour sequence removed. */
export function stripAnsi(entry: ConsoleLine | string): string {
  return textOf(entry).replace(COLOUR_SEQUENCE, '');
}

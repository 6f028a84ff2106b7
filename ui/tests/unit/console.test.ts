// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { consoleLineClass, splitAnsi, stripAnsi, type AnsiSpan } from '../../src/views/launch/console';

const E = '\u001b';

describe('consoleLineClass', () => {
  const table: [string, 'launcher' | 'out' | 'err', string][] = [
    ['[12:00:00] сессия a: «Играть»', 'launcher', 'l-launcher'],
    ['java.lang.IllegalStateException: y', 'launcher', 'l-launcher'],
    ['[Render thread/WARN] x', 'out', 'l-warn'],
    ['[12:00:01] [main/INFO]: Loading', 'err', 'l-info'],
    ['[main/ERROR] boom', 'out', 'l-error'],
    ['[FATAL] boom', 'out', 'l-error'],
    ['[Worker-1/DEBUG] a', 'err', 'l-debug'],
    ['[TRACE] a', 'out', 'l-debug'],
    // The first level tag decides.
    ['[main/INFO] then [x/ERROR]', 'out', 'l-info'],
    // Capitals only; a "]" or a second "/" inside the tag breaks it.
    ['[main/info] x', 'out', ''],
    ['[main/info] x', 'err', 'l-err'],
    ['[a/b/WARN] x', 'out', ''],
    ['[a]b/WARN] x', 'out', ''],
    ['[main/WARNING] x', 'out', ''],
    // A level tag wins over the exception rule.
    ['[main/INFO] NullPointerException handled', 'err', 'l-info'],
    ['java.lang.IllegalStateException: y', 'out', 'l-error'],
    ['Caused by: java.io.IOException', 'out', 'l-error'],
    ['\tat net.minecraft.Main.main(Main.java:1)', 'out', 'l-error'],
    ['    at x.y', 'err', 'l-error'],
    ['at x.y', 'out', ''],
    ['\t... 12 more', 'out', 'l-error'],
    ['... 12 more', 'out', ''],
    ['\t... more', 'err', 'l-err'],
    ['plain line', 'err', 'l-err'],
    ['plain line', 'out', ''],
    ['', 'out', ''],
  ];
  it.each(table)('%j on %s is %j', (t, src, cls) => {
    expect(consoleLineClass({ t, src })).toBe(cls);
  });

  it('a text that is not a string is read as its string form', () => {
    expect(consoleLineClass({ t: 42 as never, src: 'err' })).toBe('l-err');
    expect(consoleLineClass({ t: null as never, src: 'out' })).toBe('');
  });
});

describe('splitAnsi', () => {
  const table: [string, string, AnsiSpan[]][] = [
    ['no sequence', 'plain [x] text', [{ text: 'plain [x] text', cls: '' }]],
    [
      'bold red, then reset',
      `${E}[1;31mA${E}[0mB`,
      [
        { text: 'A', cls: 'a31 bold' },
        { text: 'B', cls: '' },
      ],
    ],
    [
      'text before the first sequence',
      `x${E}[32my`,
      [
        { text: 'x', cls: '' },
        { text: 'y', cls: 'a32' },
      ],
    ],
    [
      'no parameters reset',
      `${E}[31mA${E}[mB`,
      [
        { text: 'A', cls: 'a31' },
        { text: 'B', cls: '' },
      ],
    ],
    [
      'an empty parameter is 0',
      `${E}[1;31mA${E}[;32mB`,
      [
        { text: 'A', cls: 'a31 bold' },
        { text: 'B', cls: 'a32' },
      ],
    ],
    [
      '22 unbolds, colour stays',
      `${E}[1;33mA${E}[22mB`,
      [
        { text: 'A', cls: 'a33 bold' },
        { text: 'B', cls: 'a33' },
      ],
    ],
    [
      '39 clears the colour, bold stays',
      `${E}[1;34mA${E}[39mB`,
      [
        { text: 'A', cls: 'a34 bold' },
        { text: 'B', cls: 'bold' },
      ],
    ],
    [
      'bright colours',
      `${E}[90mA${E}[97mB`,
      [
        { text: 'A', cls: 'a90' },
        { text: 'B', cls: 'a97' },
      ],
    ],
    ['other numbers are ignored', `${E}[38;5;40;4;38mA`, [{ text: 'A', cls: '' }]],
    [
      'the edges of the ranges',
      `${E}[29mA${E}[30mB${E}[37mC${E}[38mD${E}[89mE${E}[98mF`,
      [
        { text: 'A', cls: '' },
        { text: 'B', cls: 'a30' },
        { text: 'C', cls: 'a37' },
        { text: 'D', cls: 'a37' },
        { text: 'E', cls: 'a37' },
        { text: 'F', cls: 'a37' },
      ],
    ],
    ['consecutive sequences give no empty span', `${E}[31m${E}[1mA`, [{ text: 'A', cls: 'a31 bold' }]],
    ['only sequences give one empty span', `${E}[31m${E}[0m`, [{ text: '', cls: '' }]],
    ['a malformed sequence stays in the text', `${E}[31;xmA`, [{ text: `${E}[31;xmA`, cls: '' }]],
    [
      'other escapes stay',
      `${E}[2KA${E}[31mB${E}]0;t`,
      [
        { text: `${E}[2KA`, cls: '' },
        { text: `B${E}]0;t`, cls: 'a31' },
      ],
    ],
    ['an empty text', '', [{ text: '', cls: '' }]],
  ];
  it.each(table)('%s', (_name, text, spans) => {
    expect(splitAnsi(text)).toEqual(spans);
  });
});

describe('stripAnsi', () => {
  const table: [string, string][] = [
    [`${E}[1;31mA${E}[0mB`, 'AB'],
    [`${E}[mx${E}[;;m`, 'x'],
    [`${E}[31;xmA`, `${E}[31;xmA`],
    [`${E}[2KA`, `${E}[2KA`],
    ['plain', 'plain'],
  ];
  it.each(table)('%j → %j', (t, out) => {
    expect(stripAnsi({ t, src: 'out' })).toBe(out);
    expect(stripAnsi(t)).toBe(out);
  });

  it('a text that is not a string becomes its string form', () => {
    expect(stripAnsi({ t: 7 as never, src: 'out' })).toBe('7');
  });
});

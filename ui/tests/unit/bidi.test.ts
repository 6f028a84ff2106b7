import { describe, expect, it } from 'vitest';
import { closeBidi, closeBidiDeep } from '../../src/lib/bidi';

const [LRE, RLE, PDF, LRO, RLO] = ['\u202A', '\u202B', '\u202C', '\u202D', '\u202E'];
const [LRI, RLI, FSI, PDI] = ['\u2066', '\u2067', '\u2068', '\u2069'];

describe('closing direction controls of server texts', () => {
  it.each([
    ['no control', 'Альфа 1.20', 'Альфа 1.20'],
    ['an open override', `${RLO}Альфа`, `${RLO}Альфа${PDF}`],
    ['a closed override', `${RLO}Альфа${PDF} x`, `${RLO}Альфа${PDF} x`],
    ['two open embeddings', `${LRE}a${RLE}b`, `${LRE}a${RLE}b${PDF}${PDF}`],
    ['an open isolate', `${RLI}a`, `${RLI}a${PDI}`],
    ['an override inside an open isolate', `${FSI}a${LRO}b`, `${FSI}a${LRO}b${PDF}${PDI}`],
    ['an isolate closed with an override left open inside it', `${LRI}a${RLO}b${PDI}c`, `${LRI}a${RLO}b${PDI}c`],
    ['a PDF cannot close across an isolate', `${RLO}a${RLI}b${PDF}`, `${RLO}a${RLI}b${PDF}${PDI}${PDF}`],
    ['stray closers alone', `a${PDF}${PDI}b`, `a${PDF}${PDI}b`],
  ])('%s', (_, text, closed) => {
    expect(closeBidi(text)).toBe(closed);
  });

  it('closes every text of a reply, in place, and leaves other values', () => {
    const reply = { name: `${RLO}x`, list: [`${RLI}y`, 3, null, { deep: `${RLE}z` }], ok: true };
    expect(closeBidiDeep(reply)).toBe(reply);
    expect(reply).toEqual({ name: `${RLO}x${PDF}`, list: [`${RLI}y${PDI}`, 3, null, { deep: `${RLE}z${PDF}` }], ok: true });
    expect(closeBidiDeep(`${RLO}a`)).toBe(`${RLO}a${PDF}`);
  });
});

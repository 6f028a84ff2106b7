// @vitest-environment node
// Every Russian text the page shows is written in one place: a text that two
// files of src/ spell out is one that the next edit changes in one of them
// only. The shared ones live in views/common/texts.ts; each area's own in its
// texts module.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const SRC = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'src');
const CYRILLIC = /[А-Яа-яЁё]/;

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return sources(path);
    return /\.(ts|svelte)$/.test(e.name) ? [path] : [];
  });
}

/** The Russian texts of a file: its string literals, and in a component its markup's text and its named attributes. */
function textsOf(path: string): Set<string> {
  let code = readFileSync(path, 'utf8')
    .replace(/\/\*[\s\S]*?\*\//g, '')
    .replace(/^\s*\/\/.*$/gm, '')
    .replace(/<!--[\s\S]*?-->/g, '');
  const texts = new Set<string>();
  for (const m of code.matchAll(/'((?:[^'\\\n]|\\.)*)'|"((?:[^"\\\n]|\\.)*)"|`((?:[^`\\]|\\.)*)`/g)) {
    const text = m[1] ?? m[2] ?? m[3];
    if (CYRILLIC.test(text)) texts.add(text);
  }
  if (path.endsWith('.svelte')) {
    code = code.replace(/<script[\s\S]*?<\/script>/g, '').replace(/<style[\s\S]*?<\/style>/g, '');
    for (const m of code.matchAll(/>([^<>{}]*)</g)) {
      const text = m[1].trim();
      if (CYRILLIC.test(text)) texts.add(text);
    }
  }
  return texts;
}

describe('the page’s texts', () => {
  it('stand each in one file of src/', () => {
    const files = new Map<string, string[]>();
    for (const path of sources(SRC)) {
      for (const text of textsOf(path)) files.set(text, [...(files.get(text) ?? []), relative(SRC, path)]);
    }
    const twice = [...files].filter(([, where]) => where.length > 1).map(([text, where]) => `${text}: ${where.join(', ')}`);
    expect(twice).toEqual([]);
  });
});

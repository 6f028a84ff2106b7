// The build output: exactly the files the shell embeds, in the shapes
// the shell and its content policy rely on.

import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { inflateSync } from 'node:zlib';
import { beforeAll, describe, expect, it } from 'vitest';
import { DIST_DIR, requireDist } from './chromium';

function files(dir: string): string[] {
  return readdirSync(dir).flatMap((n) => {
    const p = join(dir, n);
    return statSync(p).isDirectory() ? files(p) : [relative(DIST_DIR, p).split(sep).join('/')];
  });
}

function read(path: string): Buffer {
  return readFileSync(join(DIST_DIR, path));
}

beforeAll(requireDist);

describe('ui/dist', () => {
  it("holds exactly the page, its scripts, the entry's, the whole and the two views' stylesheets, the fonts and the logo", () => {
    const list = files(DIST_DIR).sort();
    const patterns = [
      /^assets\/index-[A-Za-z0-9_-]{8}\.css$/,
      /^assets\/MainView-[A-Za-z0-9_-]{8}\.css$/,
      /^assets\/UpdaterView-[A-Za-z0-9_-]{8}\.css$/,
      /^assets\/index-[A-Za-z0-9_-]{8}\.js$/,
      /^assets\/MainView-[A-Za-z0-9_-]{8}\.js$/,
      /^assets\/UpdaterView-[A-Za-z0-9_-]{8}\.js$/,
      /^assets\/skinview3d-[A-Za-z0-9_-]{8}\.js$/,
      /^fonts\/Geist-Variable\.woff2$/,
      /^fonts\/GeistMono-Variable\.woff2$/,
      /^index\.html$/,
      /^logo-icon\.png$/,
    ];
    for (const re of patterns)
      expect(
        list.filter((f) => re.test(f)),
        String(re),
      ).toHaveLength(1);
    // Anything else is a chunk the updater and main views share: at most two scripts and the whole stylesheet.
    const rest = list.filter((f) => !patterns.some((re) => re.test(f)));
    for (const f of rest) expect(f).toMatch(/^assets\/[A-Za-z0-9_-]+-[A-Za-z0-9_-]{8}\.(js|css)$/);
    expect(rest.filter((f) => f.endsWith('.js')).length).toBeLessThanOrEqual(2);
    expect(rest.filter((f) => f.endsWith('.css'))).toHaveLength(1);
  });

  it('the entry script holds the boot view and imports nothing up front; the other views are chunks of their own', () => {
    const entry = files(DIST_DIR).find((f) => /^assets\/index-.*\.js$/.test(f))!;
    const code = read(entry).toString('utf8');
    // A static import would be one more fetch before the boot window paints.
    expect(code).not.toMatch(/\bfrom\s*["'`]|\bimport\s*["'`]/);
    expect(code.match(/\bimport\(`\.\/(MainView|UpdaterView)-[A-Za-z0-9_-]{8}\.js`\)/g)?.length).toBe(2);
    expect(code).toContain('Опрос зеркал');
    for (const view of ['MainView', 'UpdaterView']) {
      const chunk = files(DIST_DIR).find((f) => f.startsWith(`assets/${view}-`) && f.endsWith('.js'))!;
      expect(read(chunk).toString('utf8'), view).not.toContain('Опрос зеркал');
    }
    const main = read(files(DIST_DIR).find((f) => /^assets\/MainView-.*\.js$/.test(f))!).toString('utf8');
    expect(code).not.toContain('Запущено в обычном браузере');
    expect(main).toContain('Запущено в обычном браузере');
  });

  it("the render-blocking stylesheet holds the boot window's share; the main and updater views bring the whole sheet, then their own", () => {
    const sheet = (name: string) => {
      const f = files(DIST_DIR).find((n) => new RegExp(`^assets/${name}-[A-Za-z0-9_-]{8}\\.css$`).test(n))!;
      return { file: f, css: read(f).toString('utf8') };
    };
    const entry = sheet('index');
    const main = sheet('MainView');
    const updater = sheet('UpdaterView');
    const wholeFiles = files(DIST_DIR).filter((f) => f.endsWith('.css') && ![entry.file, main.file, updater.file].includes(f));
    expect(wholeFiles).toHaveLength(1);
    const whole = { file: wholeFiles[0], css: read(wholeFiles[0]).toString('utf8') };
    // The boot view's rules and the shared sheets it draws with; none of the main view's screens.
    expect(entry.css).toMatch(/\.boot-name\.svelte-/);
    expect(entry.css).toMatch(/\.gold-btn\b/);
    expect(entry.css).toMatch(/\.spinner\b/);
    expect(entry.css).not.toMatch(/\.avatar\.svelte-|\.updater-column\.svelte-|\.card-grid\b|\.screen-head\b|\.sidebar-/);
    expect(whole.css).toMatch(/\.card-grid\b/);
    expect(whole.css).toMatch(/\.gold-btn\b/);
    expect(entry.css.length).toBeLessThan(whole.css.length / 1.5);
    expect(main.css).toMatch(/\.avatar\.svelte-/);
    expect(updater.css).toMatch(/\.updater-column\.svelte-/);
    // The page links only the entry's; the entry script loads the whole sheet and then a view's own before that view mounts.
    const html = read('index.html').toString('utf8');
    expect(html.match(/rel="stylesheet"[^>]*href="\/([^"]+)"/g)).toHaveLength(1);
    expect(html).toContain(`href="/${entry.file}"`);
    const code = read(files(DIST_DIR).find((f) => /^assets\/index-.*\.js$/.test(f))!).toString('utf8');
    const deps = JSON.parse(/m\.f\|\|\(m\.f=(\[[^\]]*\])\)/.exec(code)![1]) as string[];
    expect(deps[0]).toBe(whole.file);
    expect([...deps].sort()).toEqual([whole.file, main.file, updater.file].sort());
    expect(code.match(/__vite__mapDeps\(\[0,\d\]\)/g)).toHaveLength(2);
  });

  it('the logo is a 256 x 256 8-bit RGBA PNG', () => {
    const png = read('logo-icon.png');
    expect(png.subarray(0, 8)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
    expect(png.subarray(12, 16).toString('latin1')).toBe('IHDR');
    expect(png.readUInt32BE(16)).toBe(256);
    expect(png.readUInt32BE(20)).toBe(256);
    expect(png[24]).toBe(8);
    expect(png[25]).toBe(6);
    // It really uses its alpha: the corners are transparent, the middle opaque.
    const idat = png.subarray(33 + 8, png.length - 12 - 4);
    const raw = inflateSync(idat);
    const alpha = (x: number, y: number) => raw[y * (256 * 4 + 1) + 1 + x * 4 + 3];
    expect(alpha(0, 0)).toBe(0);
    expect(alpha(128, 128)).toBe(255);
  });

  it('the fonts are the WOFF2 files of the pinned geist package', () => {
    for (const [font, source] of [
      ['fonts/Geist-Variable.woff2', 'geist-sans/Geist-Variable.woff2'],
      ['fonts/GeistMono-Variable.woff2', 'geist-mono/GeistMono-Variable.woff2'],
    ]) {
      const bytes = read(font);
      expect(bytes.subarray(0, 4).toString('latin1')).toBe('wOF2');
      expect(bytes.equals(readFileSync(join(DIST_DIR, '..', 'node_modules', 'geist', 'dist', 'fonts', source)))).toBe(true);
    }
  });

  it('index.html is the entry page: one module script, one stylesheet, the two fonts fetched beside them, an empty mount', () => {
    const html = read('index.html').toString('utf8');
    const js = files(DIST_DIR).find((f) => /^assets\/index-.*\.js$/.test(f));
    const css = files(DIST_DIR).find((f) => /^assets\/index-.*\.css$/.test(f));
    expect(html).toMatch(/^<!doctype html>\s*<html lang="ru">/i);
    expect(html).toContain('<meta charset="UTF-8" />');
    expect(html).toContain('<meta name="viewport" content="width=device-width, initial-scale=1.0" />');
    expect(html).toContain('<title>Orvalis</title>');
    expect(html.match(/<script\b[^>]*>/g)).toEqual([`<script type="module" crossorigin src="/${js}">`]);
    // The fonts after the script and the stylesheet, which are fetched first; crossorigin as the stylesheet's own fetch of them.
    expect(html.match(/<link\b[^>]*>/g)).toEqual([
      `<link rel="stylesheet" crossorigin href="/${css}">`,
      '<link rel="preload" href="/fonts/Geist-Variable.woff2" as="font" type="font/woff2" crossorigin="">',
      '<link rel="preload" href="/fonts/GeistMono-Variable.woff2" as="font" type="font/woff2" crossorigin="">',
    ]);
    expect(html).toMatch(/<script[^>]*><\/script>/);
    expect(html).not.toMatch(/<style/i);
    expect(html).not.toMatch(/modulepreload/);
    expect(html).toMatch(/<body>\s*<div id="app"><\/div>\s*<\/body>/);
  });

  it('has no source maps, inlined assets or eval', () => {
    for (const f of files(DIST_DIR).filter((f) => /\.(js|css|html)$/.test(f))) {
      const text = read(f).toString('utf8');
      expect(text, f).not.toMatch(/sourceMappingURL/);
      expect(text, f).not.toMatch(/data:(font|image|application)\//);
      expect(text, f).not.toMatch(/\beval\(|new Function\(/);
    }
  });

  it('the viewer is loaded only through the import in the viewer module', () => {
    const src = readFileSync(join(DIST_DIR, '..', 'src', 'lib', 'skin-viewer.ts'), 'utf8');
    const code = src.replace(/\/\/.*$/gm, '');
    expect(code.match(/(?<!typeof )import\('skinview3d'\)/g)?.length).toBe(1);
    const html = read('index.html').toString('utf8');
    expect(html).not.toMatch(/skinview3d/);
  });
});

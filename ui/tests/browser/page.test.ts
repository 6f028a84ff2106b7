// The built page in Chromium, served with the shell's path rules and content
// policy, with and without the fake shell.

import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DIST_DIR, FAKE_SHELL, shotsDir } from './chromium';
import { useDistSite, watchedPage, type Opened } from './site';

const dist = useDistSite();

const WATCH = `
  window.__problems = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__problems.push('policy: ' + e.violatedDirective + ' ' + e.blockedURI);
  });
`;

async function open(label: string | null, size = { width: 1180, height: 700 }): Promise<Opened> {
  const { page, context, problems } = await watchedPage(dist.chrome, { viewport: size });
  await page.addInitScript(WATCH);
  if (label !== null) {
    await page.addInitScript(`window.fakeShell = { label: ${JSON.stringify(label)} };`);
    await page.addInitScript({ path: FAKE_SHELL });
  }
  await page.goto(dist.site.base + '/');
  await page.waitForSelector('#app > *');
  return { page, context, problems };
}

async function problemsOf(o: Opened): Promise<string[]> {
  const inPage = await o.page.evaluate(() => (window as unknown as { __problems: string[] }).__problems);
  return [...o.problems, ...inPage];
}

describe('the page in Chromium', () => {
  it.each([
    ['boot', 'boot', { width: 460, height: 372 }],
    ['updater', 'updater', { width: 520, height: 340 }],
    ['main', 'frame', { width: 1180, height: 700 }],
    [null, 'frame', { width: 1180, height: 700 }],
  ] as const)('label %s mounts .%s with no policy violation or error', async (label, cls, size) => {
    const o = await open(label, size);
    try {
      const classes = await o.page.$eval('#app', (app) => [...app.children].map((c) => c.className));
      expect(classes.length).toBe(1);
      expect(classes[0].split(/\s+/)).toContain(cls);
      await o.page.screenshot({ path: join(shotsDir(), `page-${label ?? 'browser'}.png`), omitBackground: true });
      expect(await problemsOf(o)).toEqual([]);
    } finally {
      await o.context.close();
    }
  });

  it('is served with the policy holding every script hash, and other paths fall back to the entry page', async () => {
    const o = await open(null);
    try {
      for (const path of ['/', '/clients', '/index.html?x#y']) {
        const r = await o.page.request.get(dist.site.base + path);
        expect(r.headers()['content-type']).toBe('text/html');
        const policy = r.headers()['content-security-policy'];
        expect(policy).toContain("style-src 'self' 'unsafe-inline'");
        expect(policy).toContain(`script-src 'self' ${dist.site.scriptHashes.join(' ')}`);
        const scripts = readdirSync(join(DIST_DIR, 'assets')).filter((f) => f.endsWith('.js'));
        expect(dist.site.scriptHashes.length).toBe(scripts.length);
      }
      // The policy is really in force: an inline script does not run.
      const ran = await o.page.evaluate(async () => {
        const s = document.createElement('script');
        s.textContent = 'window.__inline = true;';
        document.head.append(s);
        await new Promise((r) => setTimeout(r, 50));
        return (window as unknown as { __inline?: boolean }).__inline === true;
      });
      expect(ran).toBe(false);
    } finally {
      await o.context.close();
    }
  });

  it.each([
    ['boot', { width: 460, height: 372 }, [], ['UpdaterView', 'MainView']],
    ['updater', { width: 520, height: 340 }, ['UpdaterView'], ['MainView']],
    ['main', { width: 1180, height: 700 }, ['MainView'], ['UpdaterView']],
  ] as const)('the %s window fetches only the scripts of its own view', async (label, size, wanted, unwanted) => {
    const o = await open(label, size);
    try {
      const scripts = await o.page.evaluate(() =>
        performance
          .getEntriesByType('resource')
          .map((e) => new URL(e.name).pathname)
          .filter((p) => p.endsWith('.js')),
      );
      const named = (name: string) => scripts.filter((p) => p.startsWith(`/assets/${name}-`));
      expect(named('index')).toHaveLength(1);
      for (const name of wanted) expect(named(name), name).toHaveLength(1);
      for (const name of [...unwanted, 'skinview3d']) expect(named(name), name).toEqual([]);
      // The boot window, the first of every start, runs the entry script alone.
      if (label === 'boot') expect(scripts).toEqual(named('index'));
      expect(await problemsOf(o)).toEqual([]);
    } finally {
      await o.context.close();
    }
  });

  it('the skin viewer is fetched only on demand, and then loads under the policy', async () => {
    const o = await open('main');
    try {
      const fetched = () => o.page.evaluate(() => performance.getEntriesByType('resource').some((e) => e.name.includes('skinview3d')));
      expect(await fetched()).toBe(false);
      const chunk = readdirSync(join(DIST_DIR, 'assets')).find((f) => f.startsWith('skinview3d-'))!;
      // As text, so the test runner does not rewrite the import.
      const kind = await o.page.evaluate(`import(${JSON.stringify(`/assets/${chunk}`)}).then((m) => typeof m.SkinViewer)`);
      expect(kind).toBe('function');
      expect(await fetched()).toBe(true);
      expect(await problemsOf(o)).toEqual([]);
    } finally {
      await o.context.close();
    }
  });
});

describe('the input guard in Chromium', () => {
  let o: Opened;
  beforeAll(async () => {
    o = await open('main');
    await o.page.evaluate(() => {
      const input = document.createElement('input');
      input.id = 'field';
      input.value = 'some text';
      // Over the frame: nothing below the window's height can be scrolled to.
      input.style.cssText = 'position: fixed; top: 60px; left: 300px; z-index: 1000';
      document.body.append(input);
      const w = window as unknown as { __seen: Record<string, boolean[]> };
      w.__seen = {};
      for (const type of ['keydown', 'contextmenu', 'wheel', 'drop', 'dragover']) {
        w.__seen[type] = [];
        window.addEventListener(type, (e) => w.__seen[type].push(e.defaultPrevented));
      }
    });
  });
  afterAll(async () => {
    await o?.context.close();
  });

  async function seen(type: string): Promise<boolean[]> {
    return o.page.evaluate((t) => {
      const w = window as unknown as { __seen: Record<string, boolean[]> };
      const list = w.__seen[t];
      w.__seen[t] = [];
      return list;
    }, type);
  }

  it('browser keys are prevented yet reach a window listener; Ctrl+A in a field is not', async () => {
    await o.page.mouse.click(600, 400);
    const results: Record<string, boolean> = {};
    for (const key of ['F5', 'Control+r', 'Control+Shift+c', 'Control+0', 'Control+=', 'Alt+ArrowLeft']) {
      await o.page.keyboard.press(key);
      const s = await seen('keydown');
      results[key] = s[s.length - 1];
    }
    await o.page.focus('#field');
    await o.page.keyboard.press('Control+a');
    const s = await seen('keydown');
    results['Control+a'] = s[s.length - 1];
    expect(results).toEqual({
      F5: true,
      'Control+r': true,
      'Control+Shift+c': true,
      'Control+0': true,
      'Control+=': true,
      'Alt+ArrowLeft': true,
      'Control+a': false,
    });
    // Ctrl+A really selected the field's text.
    expect(await o.page.$eval('#field', (el) => (el as HTMLInputElement).selectionEnd)).toBe(9);
  });

  it('a right click opens a menu only in a field', async () => {
    await o.page.click('#field', { button: 'right' });
    await o.page.mouse.click(600, 400, { button: 'right' });
    expect(await seen('contextmenu')).toEqual([false, true]);
  });

  it('Ctrl+wheel is prevented, Meta+wheel and the plain wheel are not', async () => {
    await o.page.mouse.move(600, 400);
    await o.page.keyboard.down('Control');
    await o.page.mouse.wheel(0, 100);
    await o.page.keyboard.up('Control');
    await o.page.keyboard.down('Meta');
    await o.page.mouse.wheel(0, 100);
    await o.page.keyboard.up('Meta');
    await o.page.mouse.wheel(0, 100);
    await o.page.waitForFunction(() => (window as unknown as { __seen: Record<string, boolean[]> }).__seen.wheel.length >= 3);
    expect(await seen('wheel')).toEqual([true, false, false]);
  });

  it('drops are prevented', async () => {
    await o.page.evaluate(() => {
      for (const type of ['dragover', 'drop']) {
        const e = new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() });
        document.querySelector('.frame')!.dispatchEvent(e);
      }
    });
    expect(await seen('dragover')).toEqual([true]);
    expect(await seen('drop')).toEqual([true]);
  });
});

describe('drag bars and window buttons in Chromium', () => {
  it('a press on the bar drags, a double press toggles maximise and the frame follows', async () => {
    const o = await open('main');
    try {
      const bar = o.page.locator('.drag-bar');
      const box = (await bar.boundingBox())!;
      // The bar's right end is the bar itself, past its buttons.
      const x = box.x + box.width - 4;
      const y = box.y + box.height / 2;
      await o.page.mouse.click(x, y);
      await o.page.mouse.dblclick(x, y);
      await o.page.waitForSelector('.frame.maximized');
      const calls = await o.page.evaluate(() => (window as unknown as { fakeShell: { calls: { name: string }[] } }).fakeShell.calls.map((c) => c.name));
      // The start sequence's commands and window-state reads aside.
      expect(calls.filter((n) => n.startsWith('window:') && n !== 'window:isMaximized')).toEqual([
        'window:startDragging',
        'window:startDragging',
        'window:toggleMaximize',
      ]);
      await o.page.getByTitle('Свернуть').dblclick();
      const after = await o.page.evaluate(() => (window as unknown as { fakeShell: { calls: { name: string }[] } }).fakeShell.calls.map((c) => c.name));
      // A double press on a button inside the bar is two presses of the button.
      expect(after.slice(calls.length).filter((n) => n.startsWith('window:'))).toEqual(['window:minimize', 'window:minimize']);
      expect(await problemsOf(o)).toEqual([]);
    } finally {
      await o.context.close();
    }
  });
});

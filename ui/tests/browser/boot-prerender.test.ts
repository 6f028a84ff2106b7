// The boot view drawn at build time into the page's mount, in Chromium: it is
// the component's own first state (same markup, same look, same names), the
// boot window's script puts its own view in its place in one task, every other window's view
// replaces it, and a page whose script never loads still shows it.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { FAKE_SHELL } from './chromium';
import { HOLD_REPLIES, type Opened, useDistSite, watchedPage } from './site';

const dist = useDistSite();

// Every reply the boot view asks for first waits, so the view stays in its first state.
const HELD = `{ app_version: window.hold('app_version'), check_launcher_update: window.hold('check_launcher_update') }`;

type How = 'mounted' | 'static' | 'built';

// `mounted`: the page's mount emptied before the script runs, so the script draws the view itself;
// `static`: the entry script refused, so only the build's markup is there; `built`: the page as built.
const kViewClass: Record<string, string> = { boot: '.boot', updater: '.updater', main: '.frame' };

async function open(how: How, label = 'boot'): Promise<Opened> {
  const { page, context, problems } = await watchedPage(dist.chrome, { viewport: { width: 460, height: 372 } }, how !== 'static');
  await page.addInitScript(`${HOLD_REPLIES}
    window.fakeShell = { label: ${JSON.stringify(label)}, replies: ${HELD} };
    // The mount's nodes as parsed, before any module script runs, and the mount's changes after, one
    // entry per observer call: a call holds what one task changed, so nothing was drawn between its changes.
    window.mountChanges = [];
    document.addEventListener('readystatechange', () => {
      if (document.readyState !== 'interactive') return;
      const app = document.getElementById('app');
      window.parsedBoot = app.querySelector('.boot');
      new MutationObserver((records) => {
        const kept = (list) => [...list].filter((n) => n.nodeType === 1).map((n) => n === window.parsedBoot ? 'parsed' : n.className);
        window.mountChanges.push(records.filter((r) => r.target === app).flatMap((r) => [...kept(r.removedNodes).map((c) => '-' + c), ...kept(r.addedNodes).map((c) => '+' + c)]));
      }).observe(app, { childList: true, subtree: true });
    });`);
  await page.addInitScript({ path: FAKE_SHELL });
  if (how === 'mounted') {
    await page.route(dist.site.base + '/', async (route) => {
      const response = await route.fetch();
      const html = (await response.text()).replace(/<div id="app">[\s\S]*<\/div><\/body>/, '<div id="app"></div></body>');
      await route.fulfill({ response, body: html });
    });
  }
  if (how === 'static') await page.route(/\/assets\/index-[^/]+\.js$/, (route) => route.abort());
  await page.goto(dist.site.base + '/');
  await page.waitForSelector(kViewClass[label]);
  if (how !== 'static' && label === 'boot') await page.waitForFunction(() => (window as unknown as { isHeld: (n: string) => boolean }).isHeld('app_version'));
  // Both faces and the logo in, so a picture never catches a fallback face or an image on its way.
  await page.evaluate(async () => {
    await Promise.all([document.fonts.load('13px Geist'), document.fonts.load('11px "Geist Mono"'), ...[...document.images].map((i) => i.decode())]);
    await document.fonts.ready;
  });
  return { page, context, problems };
}

// The mount's tree as text: each element with its attributes in name order, each text as it reads;
// comments (the marks hydration reads) and the whitespace between tags left out.
const markup = (page: Page) =>
  page.locator('#app').evaluate((app) => {
    const write = (n: Node): string => {
      if (n.nodeType === Node.TEXT_NODE) return n.textContent!.trim() === '' ? '' : n.textContent!;
      if (n.nodeType !== Node.ELEMENT_NODE) return '';
      const e = n as Element;
      const attrs = [...e.attributes]
        .map((a) => ` ${a.name}="${a.value}"`)
        .sort()
        .join('');
      return `<${e.localName}${attrs}>${[...e.childNodes].map(write).join('')}</${e.localName}>`;
    };
    return [...app.childNodes].map(write).join('');
  });

describe('the boot view drawn at build time', () => {
  it('is what the component draws for its first state: the same markup, look and accessible names', async () => {
    const seen: Record<string, { html: string; shot: Buffer; names: string }> = {};
    for (const how of ['mounted', 'static'] as const) {
      const o = await open(how);
      try {
        seen[how] = {
          html: await markup(o.page),
          shot: await o.page.screenshot({ animations: 'disabled' }),
          names: await o.page.locator('#app').ariaSnapshot(),
        };
        if (how === 'mounted') expect(o.problems).toEqual([]);
      } finally {
        await o.context.close();
      }
    }
    expect(seen.static.html).toContain('Проверка версии лаунчера');
    expect(seen.static.html).toBe(seen.mounted.html);
    expect(seen.static.names).toBe(seen.mounted.names);
    expect(seen.static.names).toContain('button "Закрыть"');
    expect(seen.static.shot.equals(seen.mounted.shot)).toBe(true);
  });

  it("the boot window's script swaps its own view in for the parsed one in one task, and goes on from there", async () => {
    const o = await open('built');
    try {
      const changes = () => o.page.evaluate(() => (window as unknown as { mountChanges: string[][] }).mountChanges.filter((c) => c.length > 0));
      // Out went the parsed view and in came the script's, in the same call: no frame ever showed an empty mount.
      expect(await changes()).toEqual([['-parsed', '+boot']]);
      await o.page.evaluate(`window.release('app_version', '0.3.1')`);
      await o.page.getByText('launcher 0.3.1').waitFor();
      expect(await o.page.locator('#app .boot').count()).toBe(1);
      expect(await changes()).toEqual([['-parsed', '+boot']]);
      expect(o.problems).toEqual([]);
    } finally {
      await o.context.close();
    }
  });

  it.each(['updater', 'main'])('the %s window replaces it with its own view', async (label) => {
    const o = await open('built', label);
    try {
      expect(await o.page.locator('.boot').count()).toBe(0);
      expect(await o.page.locator('#app > *').count()).toBe(1);
    } finally {
      await o.context.close();
    }
  });

  it('a page whose script never loads shows the first stage, not an empty window', async () => {
    const o = await open('static');
    try {
      expect(await o.page.locator('.stage-label').innerText()).toBe('Проверка версии лаунчера');
      expect(await o.page.locator('.stage-step').innerText()).toBe('1 / 4');
      expect(await o.page.locator('.boot-name').innerText()).toBe('Orvalis');
    } finally {
      await o.context.close();
    }
  });
});

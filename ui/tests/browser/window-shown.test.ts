// The main window starts hidden behind the boot window and shows later; on
// the built page in Chromium, with the page's visibility stood in for by an
// init script (hidden until the test shows it, as the shell's main window is
// until "boot_finish"). Regions listed unseen are listed again when it shows,
// and nothing is animated while it does not show.

import { describe, expect, it } from 'vitest';
import { FAKE_SHELL } from './chromium';
import { argsOf, useDistSite, watchedPage } from './site';

const dist = useDistSite();

const USER = { userId: 'u1', username: 'Steve', uuid: '', permissions: [], profile: { privileges: [] } };

function region(id: string, name: string, online: boolean) {
  return { id, name, apiUrl: 'http://127.0.0.1:1/api/v1', dlUrl: 'http://127.0.0.1:1/dl', online, pingMs: online ? 20 : null };
}

const REPLIES = `{
  app_version: '0.3.1',
  get_launcher_settings: { gameDir: '/g', defaultMemoryMb: null, minimizeOnLaunch: false, autoUpdate: false, debugMode: false, autoMemory: false, totalMemoryMb: null },
  get_me: ${JSON.stringify(USER)}, refresh_me: ${JSON.stringify(USER)}, get_pinned: [],
  list_regions: () => [${JSON.stringify(region('dead', 'Недоступное зеркало', false))}, ${JSON.stringify(region('live', 'Локальный сервер', true))}]
    .map((r) => ({ ...r, selected: r.id === window.chosen })),
  get_instance_info: [], check_launcher_update: { current: '0.3.1', latest: {}, decision: { kind: 'upToDate' } },
  list_accounts: [],
  list_profiles: [{ id: 'alpha', name: 'Альфа', chain: [], tags: [{ text: 'блеск', style: 'shine' }, { text: 'искры', style: 'particles' }] }],
  get_account_skin: null, get_skin_textures: { skin: null, cape: null, model: null }, get_features: { groups: [], features: [] },
}`;

const HIDDEN_WINDOW = `
  window.chosen = 'dead';
  let state = 'hidden';
  Object.defineProperty(Document.prototype, 'visibilityState', { configurable: true, get: () => state });
  Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => state === 'hidden' });
  window.setShown = (shown) => { state = shown ? 'visible' : 'hidden'; document.dispatchEvent(new Event('visibilitychange')); };`;

describe('a window that shows late', () => {
  it('the mirror chosen in the boot window while main was hidden is the one main shows', async () => {
    const { page, context, problems } = await watchedPage(dist.chrome, { viewport: { width: 1180, height: 700 } });
    try {
      await page.addInitScript(HIDDEN_WINDOW);
      await page.addInitScript(`window.fakeShell = { label: 'main', replies: ${REPLIES} };`);
      await page.addInitScript({ path: FAKE_SHELL });
      await page.goto(dist.site.base + '/');
      await page.waitForSelector('.side-mirror-name');
      await expect.poll(() => page.locator('.side-mirror-name').innerText()).toBe('Недоступное зеркало');
      // The boot window's "Продолжить": the choice is stored, then main shows.
      await page.evaluate(() => {
        (window as unknown as { chosen: string }).chosen = 'live';
        (window as unknown as { setShown(s: boolean): void }).setShown(true);
      });
      await expect.poll(() => page.locator('.side-mirror-name').innerText()).toBe('Локальный сервер');
      expect(await page.locator('.side-mirror-label').innerText()).toBe('зеркало · 20 мс');
      expect(await page.locator('.side-mirror .dot.online').count()).toBe(1);
      // Minimised and shown again with nothing listed unseen: no new listing.
      const listed = (await argsOf(page, 'list_regions')).length;
      await page.evaluate(() => {
        const w = window as unknown as { setShown(s: boolean): void };
        w.setShown(false);
        w.setShown(true);
      });
      expect((await argsOf(page, 'list_regions')).length).toBe(listed);
      expect(problems).toEqual([]);
    } finally {
      await context.close();
    }
  });

  it('animations run only while the window shows', async () => {
    const { page, context } = await watchedPage(dist.chrome, { viewport: { width: 1180, height: 700 } });
    try {
      await page.addInitScript(HIDDEN_WINDOW);
      await page.addInitScript(`window.fakeShell = { label: 'main', replies: ${REPLIES} };`);
      await page.addInitScript({ path: FAKE_SHELL });
      await page.goto(dist.site.base + '/');
      await page.waitForSelector('.tag.shine');
      const states = () =>
        page.evaluate(() => {
          const running = document.getAnimations().filter((a) => a.playState === 'running').length;
          return { running, total: document.getAnimations().length };
        });
      const hidden = await states();
      expect(hidden.total).toBeGreaterThan(0);
      expect(hidden.running).toBe(0);
      await page.evaluate(() => (window as unknown as { setShown(s: boolean): void }).setShown(true));
      const shown = await states();
      expect(shown.running).toBe(shown.total);
      await page.evaluate(() => (window as unknown as { setShown(s: boolean): void }).setShown(false));
      expect((await states()).running).toBe(0);
    } finally {
      await context.close();
    }
  });
});

describe('how the tags move by how the window is drawn', () => {
  const cases = [
    { drawn: 'without a GPU', software: true, shine: 'tag-shine-stepped', sparks: 'tag-sparks-stepped', sparkSpans: 'none' },
    { drawn: 'by a shell that does not tell', software: null, shine: 'tag-shine', sparks: 'none', sparkSpans: 'block' },
    { drawn: 'with a GPU', software: false, shine: 'tag-shine', sparks: 'none', sparkSpans: 'block' },
  ];
  it.each(cases)('a window drawn $drawn', async ({ software, shine, sparks, sparkSpans }) => {
    const { page, context, problems } = await watchedPage(dist.chrome, { viewport: { width: 1180, height: 700 } });
    try {
      const shell = { label: 'main', drawnInSoftware: software };
      await page.addInitScript(`window.fakeShell = { ...${JSON.stringify(shell)}, replies: ${REPLIES} };`);
      await page.addInitScript({ path: FAKE_SHELL });
      await page.goto(dist.site.base + '/');
      await page.waitForSelector('.tag.particles .spark', { state: 'attached' });
      const looks = await page.evaluate(() => {
        const shineTag = document.querySelector('.tag.shine')!;
        const sparkTag = document.querySelector('.tag.particles')!;
        return {
          marked: document.documentElement.classList.contains('drawn-in-software'),
          shine: getComputedStyle(shineTag, '::after').animationName,
          sparks: getComputedStyle(sparkTag, '::after').animationName,
          sparkSpans: getComputedStyle(sparkTag.querySelector('.spark')!).display,
        };
      });
      expect(looks).toEqual({ marked: software === true, shine, sparks, sparkSpans });
      expect(problems).toEqual([]);
    } finally {
      await context.close();
    }
  });

  it('drawn without a GPU, the sparks and the shine hold still between the ticks of 0.16 s and move at each', async () => {
    const { page, context } = await watchedPage(dist.chrome, { viewport: { width: 1180, height: 700 } });
    try {
      await page.addInitScript(`window.fakeShell = { label: 'main', drawnInSoftware: true, replies: ${REPLIES} };`);
      await page.addInitScript({ path: FAKE_SHELL });
      await page.goto(dist.site.base + '/');
      await page.waitForSelector('.tag.particles');
      // Each animation seeked to times in one tick and in the next.
      const seen = await page.evaluate(() => {
        const at = (name: string, ms: number): string => {
          const a = document.getAnimations().find((x) => (x as CSSAnimation).animationName === name)!;
          a.pause();
          a.currentTime = ms;
          const e = a.effect as KeyframeEffect;
          const s = getComputedStyle(e.target!, e.pseudoElement);
          return name === 'tag-sparks-stepped' ? s.backgroundPosition : s.transform;
        };
        return {
          sparks: [at('tag-sparks-stepped', 170), at('tag-sparks-stepped', 310), at('tag-sparks-stepped', 330)],
          shine: [at('tag-shine-stepped', 2090), at('tag-shine-stepped', 2230), at('tag-shine-stepped', 2250)],
        };
      });
      for (const [a, b, c] of [seen.sparks, seen.shine]) {
        expect(b).toBe(a);
        expect(c).not.toBe(b);
      }
    } finally {
      await context.close();
    }
  });
});

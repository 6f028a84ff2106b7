// The boot window waits only for its share of the stylesheet (style/boot.css):
// in each of the boot view's stages, every element computes the same style
// with that share alone as once the whole sheet has been added, so the share
// never misses a rule the view draws with.
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { DIST_DIR, FAKE_SHELL } from './chromium';
import { type Opened, useDistSite, watchedPage } from './site';

const dist = useDistSite();

const REGION = (id: string, name: string, online: boolean, pingMs: number | null, selected = false) =>
  JSON.stringify({ id, name, apiUrl: '', dlUrl: '', online, pingMs, selected });
const VERSION = `app_version: '0.3.1', check_launcher_update: { current: '0.3.1', latest: '0.3.1', decision: { kind: 'upToDate' } }`;

const STAGES: [string, string, string][] = [
  ['the first stage', `{ app_version: () => new Promise(() => {}), check_launcher_update: () => new Promise(() => {}) }`, '.stage-row'],
  [
    'the mirror pick',
    `{ ${VERSION}, list_regions: [${REGION('ru', 'Россия', false, null, true)}, ${REGION('de', 'Германия', true, 180)}, ${REGION('fi', 'Финляндия', true, 40)}] }`,
    '.region-row.picked',
  ],
  ['the error card', `{ ${VERSION}, list_regions: { error: 'нет связи' } }`, '.error-card'],
];

// Each element of the window's page with every computed property but the moving ones (an animation's phase).
function computed(page: Page): Promise<string[]> {
  return page.evaluate(() =>
    [document.documentElement, document.body, ...document.querySelectorAll('#app, #app *')].map((e) => {
      const cs = getComputedStyle(e);
      const props = [...cs].filter((p) => !/^(animation|transition|transform$)/.test(p)).map((p) => `${p}:${cs.getPropertyValue(p)}`);
      return `${e.localName}.${e.getAttribute('class') ?? ''} ${props.join(';')}`;
    }),
  );
}

describe("the boot window's share of the stylesheet", () => {
  it.each(STAGES)('draws %s as the whole sheet does', async (_, replies, shown) => {
    const o: Opened = await watchedPage(dist.chrome, { viewport: { width: 460, height: 372 } });
    try {
      await o.page.addInitScript(`window.fakeShell = { label: 'boot', replies: ${replies} };`);
      await o.page.addInitScript({ path: FAKE_SHELL });
      await o.page.goto(dist.site.base + '/');
      await o.page.waitForSelector(shown);
      const share = await computed(o.page);
      const whole = readdirSync(join(DIST_DIR, 'assets')).filter((f) => f.endsWith('.css') && !/^(index|MainView|UpdaterView)-/.test(f));
      expect(whole).toHaveLength(1);
      await o.page.evaluate(
        (href) =>
          new Promise((resolve, reject) => {
            const link = Object.assign(document.createElement('link'), { rel: 'stylesheet', href, onload: resolve, onerror: reject });
            document.head.append(link);
          }),
        `/assets/${whole[0]}`,
      );
      const after = await computed(o.page);
      expect(after.length).toBe(share.length);
      // Each element that changed, with the properties the whole sheet gave it.
      const changed = after.flatMap((e, i) =>
        e === share[i]
          ? []
          : [
              `${e.split(' ')[0]} ${e
                .split(';')
                .filter((p) => !share[i].split(';').includes(p))
                .join(';')}`,
            ],
      );
      expect(changed).toEqual([]);
    } finally {
      await o.context.close();
    }
  });
});

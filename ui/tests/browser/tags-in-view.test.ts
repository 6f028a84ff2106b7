// The tags' animations run only where they can be seen: with 300 cards, half
// of them carrying animated tags, only the cards in view animate, and a card
// scrolled into view starts its own.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { FAKE_SHELL } from './chromium';
import { signedInReplies, SIGNED_IN_USER } from '../signed-in';
import { useDistSite, watchedPage } from './site';

const dist = useDistSite();

const PROFILES = Array.from({ length: 300 }, (_, i) => ({
  id: `c${i}`,
  name: `Клиент ${i}`,
  chain: ['minecraft'],
  minecraftVersion: '1.20.1',
  tags: i % 2 === 0 ? [{ text: 'PREMIUM', style: i % 4 === 0 ? 'shine' : 'particles' }] : [{ text: 'PvP', style: 'plain' }],
}));

/** The running animations by the cards they belong to. */
function animatedCards(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const ids = new Set<string>();
    for (const a of document.getAnimations()) {
      const target = (a.effect as KeyframeEffect | null)?.target;
      const card = target?.closest('.client-card') as HTMLElement | null;
      if (card !== null && card !== undefined && a.playState === 'running') ids.add(card.dataset.id!);
    }
    return [...ids];
  });
}

describe('animated tags', () => {
  it('of 300 cards, animate only on the cards in view, and start on a card scrolled into view', async () => {
    const o = await watchedPage(dist.chrome, { viewport: { width: 1180, height: 700 } });
    try {
      await o.page.addInitScript(
        `window.fakeShell = { label: 'main', replies: ${JSON.stringify(signedInReplies(SIGNED_IN_USER, { list_profiles: PROFILES }))} };`,
      );
      await o.page.addInitScript({ path: FAKE_SHELL });
      await o.page.goto(dist.site.base + '/');
      await o.page.getByText('Клиент 299').waitFor({ state: 'attached' });
      await o.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const inView = await o.page.evaluate(() =>
        [...document.querySelectorAll<HTMLElement>('.client-card')]
          .filter((c) => {
            const r = c.getBoundingClientRect();
            return r.bottom > 0 && r.top < window.innerHeight && c.querySelector('.tag.shine, .tag.particles') !== null;
          })
          .map((c) => c.dataset.id!),
      );
      expect(inView.length).toBeGreaterThan(0);
      await o.page.waitForFunction((n) => document.querySelectorAll('.client-card.off-screen').length >= 300 - n * 3, inView.length);
      expect((await animatedCards(o.page)).sort()).toEqual(inView.sort());
      await o.page.evaluate(() => document.querySelector('.client-card[data-id="c296"]')!.scrollIntoView());
      await o.page.waitForFunction(() => !document.querySelector('.client-card[data-id="c296"]')!.classList.contains('off-screen'));
      expect(await animatedCards(o.page)).toContain('c296');
      expect(await animatedCards(o.page)).not.toContain(inView[0]);
      expect(o.problems).toEqual([]);
    } finally {
      await o.context.close();
    }
  });
});

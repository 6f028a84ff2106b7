// The main window's dialogs and buttons by keyboard and by double click, on
// the built page in Chromium with the fake shell: a dialog takes the focus,
// keeps Tab inside, leaves what lies behind it inert and gives the focus
// back; role buttons take Space; the mirror list takes the arrow keys; a
// double click neither asks twice nor lands behind a dialog it closed.

import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { FAKE_SHELL } from './chromium';
import { signedInReplies, SIGNED_IN_USER } from '../signed-in';
import { argsOf, HOLD_REPLIES, type Opened, useDistSite, watchedPage } from './site';

const dist = useDistSite();

const USER = SIGNED_IN_USER;

function region(id: string, pingMs: number | null, online = true, selected = false) {
  return { id, name: `Зеркало ${id}`, apiUrl: 'http://127.0.0.1:1/api/v1', dlUrl: 'http://127.0.0.1:1/dl', online, pingMs, selected };
}

const REPLIES = signedInReplies(USER, {
  list_regions: [region('ru-msk', 99, true, true), region('de', 100), region('jp', 40, false), region('nl', 159)],
  list_accounts: [
    { userId: 'u1', username: 'Steve', uuid: '', profile: null, active: true, expired: false },
    { userId: 'u2', username: 'alex', uuid: '', profile: null, active: false, expired: false },
  ],
  list_profiles: ['alpha', 'beta', 'gamma', 'delta', 'eps', 'zeta', 'eta', 'theta'].map((id) => ({
    id,
    name: `Клиент ${id}`,
    chain: [],
    minecraftVersion: '1.20.1',
  })),
});

async function open(replies: string = JSON.stringify(REPLIES)): Promise<Opened> {
  const { page, context, problems } = await watchedPage(dist.chrome, { viewport: { width: 1180, height: 700 } });
  await page.addInitScript(HOLD_REPLIES);
  await page.addInitScript(`window.fakeShell = { label: 'main', replies: ${replies} };`);
  await page.addInitScript({ path: FAKE_SHELL });
  await page.goto(dist.site.base + '/');
  await page.waitForSelector('.client-card[data-id="theta"]');
  return { page, context, problems };
}

/** Whether the focused element matches `selector`. */
function focusedIs(page: Page, selector: string): Promise<boolean> {
  return page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector);
}

const DIALOGS = [
  { name: 'Аккаунты', opener: '.side-account .switch' },
  { name: 'Выбор зеркала', opener: '.side-mirror' },
  { name: 'Помощь с клиентом', opener: '.main-bar .help-btn' },
] as const;

describe('dialogs by keyboard', () => {
  it.each(DIALOGS)('$name: the focus goes in, Tab stays inside, the window behind is inert, Escape gives the focus back', async ({ name, opener }) => {
    const o = await open();
    try {
      await o.page.focus(opener);
      await o.page.keyboard.press('Enter');
      const dialog = o.page.getByRole('dialog', { name });
      await dialog.waitFor();
      const inside = () => dialog.evaluate((d) => d.contains(document.activeElement));
      expect(await inside()).toBe(true);
      const seen = new Set<string>();
      for (let i = 0; i < 12; i++) {
        await o.page.keyboard.press('Tab');
        expect(await inside()).toBe(true);
        seen.add(await o.page.evaluate(() => document.activeElement!.outerHTML.slice(0, 80)));
      }
      for (let i = 0; i < 12; i++) {
        await o.page.keyboard.press('Shift+Tab');
        expect(await inside()).toBe(true);
      }
      expect(seen.size).toBeGreaterThan(1);
      // Nothing behind takes the pointer or the keyboard: the sidebar's
      // "Настройки" does not switch the screen.
      expect(await o.page.locator('.sidebar').evaluate((el) => el.closest('[inert]') !== null)).toBe(true);
      expect(
        await o.page.evaluate(() => {
          const item = document.querySelector('.side-item:not(.active)') as HTMLElement;
          item.focus();
          return document.activeElement === item;
        }),
      ).toBe(false);
      expect(await inside()).toBe(true);

      await o.page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      expect(await focusedIs(o.page, opener)).toBe(true);
      expect(await o.page.locator('[inert]').count()).toBe(0);
      expect(o.problems).toEqual([]);
    } finally {
      await o.context.close();
    }
  });

  it('a client card takes Space and Enter', async () => {
    const o = await open();
    try {
      await o.page.focus('.client-card[data-id="gamma"]');
      await o.page.keyboard.press('Space');
      await o.page.waitForSelector('.client-card.selected[data-id="gamma"]');
      await o.page.focus('.client-card[data-id="delta"]');
      await o.page.keyboard.press('Enter');
      await o.page.waitForSelector('.client-card.selected[data-id="delta"]');
      expect(await o.page.evaluate(() => document.querySelector('.card-grid')!.scrollTop)).toBe(0);
    } finally {
      await o.context.close();
    }
  });

  it('the mirror list is one Tab stop that the arrow keys move among the online rows', async () => {
    const o = await open();
    try {
      await o.page.focus('.side-mirror');
      await o.page.keyboard.press('Enter');
      const dialog = o.page.getByRole('dialog', { name: 'Выбор зеркала' });
      await dialog.waitFor();
      const checked = () => dialog.locator('[role="radio"][aria-checked="true"] .pick-id').textContent();
      const focusedId = () => o.page.evaluate(() => document.activeElement?.querySelector('.pick-id')?.textContent ?? null);
      expect(await focusedId()).toBe('ru-msk');
      await o.page.keyboard.press('ArrowDown');
      expect([await checked(), await focusedId()]).toEqual(['de', 'de']);
      // "jp" is offline: skipped.
      await o.page.keyboard.press('ArrowDown');
      expect([await checked(), await focusedId()]).toEqual(['nl', 'nl']);
      await o.page.keyboard.press('ArrowDown');
      expect([await checked(), await focusedId()]).toEqual(['ru-msk', 'ru-msk']);
      await o.page.keyboard.press('ArrowUp');
      expect([await checked(), await focusedId()]).toEqual(['nl', 'nl']);
      expect(await dialog.locator('[role="radio"][tabindex="0"]').count()).toBe(1);
      // Tab leaves the group for the buttons; "Выбрать" takes the pick.
      await o.page.keyboard.press('Tab');
      expect(await focusedIs(o.page, '.pick-row')).toBe(false);
      await o.page.evaluate(() => ([...document.querySelectorAll('.modal button')].find((b) => b.textContent === 'Выбрать') as HTMLElement).focus());
      await o.page.keyboard.press('Enter');
      await dialog.waitFor({ state: 'detached' });
      expect(await argsOf(o.page, 'select_region')).toEqual([{ regionId: 'nl' }]);
    } finally {
      await o.context.close();
    }
  });
});

describe('double clicks', () => {
  it('a double click on "Удалить аккаунт" asks for one removal', async () => {
    const replies = JSON.stringify(REPLIES).replace(/}$/, ', remove_account: window.hold("remove") }');
    const o = await open(replies);
    try {
      await o.page.click('.side-account .switch');
      const remove = o.page.getByRole('button', { name: 'Удалить аккаунт' });
      await remove.dblclick();
      await o.page.waitForFunction(() => (window as unknown as { isHeld(n: string): boolean }).isHeld('remove'));
      await o.page.evaluate(
        () =>
          ((window as unknown as { fakeShell: { replies: Record<string, unknown> } }).fakeShell.replies.list_accounts = [
            { userId: 'u1', username: 'Steve', uuid: '', profile: null, active: true, expired: false },
          ]),
      );
      await o.page.evaluate(() => (window as unknown as { release(n: string, v: unknown): void }).release('remove', null));
      await remove.waitFor({ state: 'detached' });
      expect(await argsOf(o.page, 'remove_account')).toEqual([{ userId: 'u2' }]);
      expect(o.problems).toEqual([]);
    } finally {
      await o.context.close();
    }
  });

  it.each([
    ['"Отмена" of the mirror dialog', '.side-mirror', '.mirror-modal .cancel'],
    ['"Готово" of the accounts dialog', '.side-account .switch', '.accounts-modal .cancel-btn'],
    ['the layer around the box', '.side-mirror', '.backdrop'],
  ])('the second click of a double click on %s does not land on the card behind', async (_, opener, target) => {
    const o = await open();
    try {
      await o.page.click('.client-card[data-id="alpha"]');
      await o.page.waitForSelector('.client-card.selected[data-id="alpha"]');
      await o.page.click(opener);
      await o.page.getByRole('dialog').waitFor();
      // A point of the target with a card under it.
      const at = await o.page.evaluate((selector) => {
        const el = document.querySelector(selector)!;
        const r = el.getBoundingClientRect();
        for (let y = r.top + 4; y < r.bottom; y += 8) {
          for (let x = r.left + 4; x < r.right; x += 8) {
            const hit = document.elementFromPoint(x, y);
            if (hit === null || !(hit === el || (el.tagName === 'BUTTON' && el.contains(hit)))) continue;
            // Hit tests skip what is inert: the cards are found by their boxes.
            const card = [...document.querySelectorAll<HTMLElement>('.client-card:not([data-id="alpha"])')].find((c) => {
              const b = c.getBoundingClientRect();
              return x > b.left + 2 && x < b.right - 2 && y > b.top + 2 && y < b.bottom - 2 && c.querySelector('.pin')!.getBoundingClientRect().bottom < y;
            });
            if (card) return { x, y, id: card.dataset.id! };
          }
        }
        return null;
      }, target);
      expect(at).not.toBeNull();
      await o.page.mouse.dblclick(at!.x, at!.y);
      await o.page.getByRole('dialog').waitFor({ state: 'detached' });
      expect(await o.page.locator('.client-card.selected').getAttribute('data-id')).toBe('alpha');
      // A later click reaches the card as ever.
      await o.page.mouse.click(at!.x, at!.y);
      await o.page.waitForSelector(`.client-card.selected[data-id="${at!.id}"]`);
    } finally {
      await o.context.close();
    }
  });
});

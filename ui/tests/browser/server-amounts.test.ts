// The main window on the built page in Chromium, fed what a real community
// server sends: dozens of clients with full-size and square banners, twenty
// mirrors, five accounts, rows repeated or of the wrong shape, and ids that
// are names of object members. The checks are on where things are drawn and
// what can be clicked, not on the markup.

import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { FAKE_SHELL, shotsDir } from './chromium';
import { pngDataUrl } from './png';
import { signedInReplies } from '../signed-in';
import { calls, type Opened, useDistSite, watchedPage } from './site';

const dist = useDistSite();

const WIDE = pngDataUrl(536, 236, [40, 120, 200]);
const SQUARE = pngDataUrl(512, 512, [200, 60, 60]);

function region(id: string, name = `Зеркало ${id}`, selected = false) {
  return { id, name, apiUrl: 'http://127.0.0.1:1/api/v1', dlUrl: 'http://127.0.0.1:1/dl', online: true, pingMs: 40, selected };
}

const USER = {
  userId: 'u1',
  username: 'Steve',
  uuid: '0a1b2c3d-4e5f-6789-abcd-ef0123456789',
  permissions: [],
  profile: { privileges: [] },
};

function account(n: number, active = false) {
  return {
    userId: `u${n}`,
    username: `Игрок${n}`,
    uuid: `0a1b2c3d-4e5f-6789-abcd-ef01234567${String(n).padStart(2, '0')}`,
    profile: {},
    active,
    expired: false,
  };
}

function profile(id: string, banner: 'wide' | 'square' | null = 'wide', name = `Клиент ${id}`) {
  return {
    id,
    name,
    description: 'Сборка с модами и квестами для выживания вдвоём или большой компанией',
    chain: ['forge:47.2.0', 'minecraft:1.20.1'],
    minecraftVersion: '1.20.1',
    tags: ['новинка'],
    online: 12,
    ...(banner === null ? {} : { banner: `clients/${id}/${banner}.png` }),
  };
}

function instance(clientId: string) {
  return { clientId, versionId: `${clientId}-1.0`, generatedAt: null, filesInIndex: 10, sizeBytes: 1048576, hasOptions: false, memory: null };
}

interface Replies {
  profiles?: unknown;
  instances?: unknown;
  regions?: unknown;
  accounts?: unknown;
  features?: unknown;
  user?: unknown;
}

// JavaScript source of the fake shell's replies: get_banner answers by the
// shape the path names.
function replies(r: Replies): string {
  const fixed = signedInReplies(r.user ?? USER, {
    list_regions: r.regions ?? [region('ru', 'Россия', true)],
    get_instance_info: r.instances ?? [],
    list_accounts: r.accounts ?? [account(1, true)],
    list_profiles: r.profiles ?? [],
    get_features: r.features ?? { groups: [], features: [] },
    get_stale_files: { instances: [], extraDirs: [], totalBytes: 0 },
    get_settings: { memoryMb: null },
  });
  return `Object.assign(${JSON.stringify(fixed)}, {
    get_banner: (a) => a.path.endsWith('square.png') ? ${JSON.stringify(SQUARE)} : ${JSON.stringify(WIDE)},
  })`;
}

async function open(r: Replies, size = { width: 1180, height: 700 }): Promise<Opened> {
  const { page, context, problems } = await watchedPage(dist.chrome, { viewport: size });
  await page.addInitScript(`window.fakeShell = { label: 'main', replies: ${replies(r)} };`);
  await page.addInitScript({ path: FAKE_SHELL });
  await page.goto(dist.site.base + '/');
  await page.waitForSelector('#app > .frame .sidebar');
  return { page, context, problems };
}

async function shot(page: Page, name: string): Promise<void> {
  await page.screenshot({ path: join(shotsDir(), `${name}.png`) });
}

interface Box {
  top: number;
  bottom: number;
  left: number;
  right: number;
  height: number;
}

// Where each card, its banner strip, banner image, name and button are drawn,
// and what lies under the middle of the button once the card is scrolled to.
function cardGeometry(page: Page) {
  return page.$$eval('.client-card', (cards) =>
    cards.map((card) => {
      const box = (el: Element | null): Box | null => {
        if (el === null) return null;
        const r = el.getBoundingClientRect();
        return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, height: r.height };
      };
      card.scrollIntoView({ block: 'nearest' });
      const button = card.querySelector('.card-actions button');
      const b = button!.getBoundingClientRect();
      const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
      return {
        id: (card as HTMLElement).dataset.id ?? '',
        card: box(card)!,
        strip: box(card.querySelector('.card-banner'))!,
        img: box(card.querySelector('img.banner-img')),
        name: box(card.querySelector('.card-name'))!,
        nameText: card.querySelector('.card-name')?.textContent ?? '',
        button: box(button)!,
        buttonText: button!.textContent?.trim() ?? '',
        hitsButton: hit !== null && button!.contains(hit),
        hit: hit === null ? null : `${hit.tagName}.${hit.className}`,
      };
    }),
  );
}

const inside = (inner: Box, outer: Box) =>
  inner.top >= outer.top - 0.5 && inner.bottom <= outer.bottom + 0.5 && inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5;

const ids = (n: number, prefix = 'c') => Array.from({ length: n }, (_, i) => `${prefix}${i + 1}`);
const MEMBER_IDS = ['constructor', 'toString', '__proto__', 'hasOwnProperty', 'valueOf'];

describe('the clients screen with a real catalogue', () => {
  const rows: {
    name: string;
    profiles: unknown[];
    instances: unknown[];
    cards: string[];
    names?: Record<string, string>;
    header: string;
    shot?: string;
  }[] = [
    {
      name: '1 client, wide banner, installed',
      profiles: [profile('c1')],
      instances: [instance('c1')],
      cards: ['c1'],
      header: '1 из 1 установлено\u00A0· 1 МБ',
    },
    {
      name: '9 clients, square banners',
      profiles: ids(9).map((id) => profile(id, 'square')),
      instances: [instance('c1')],
      cards: ids(9),
      header: '1 из 9 установлено\u00A0· 1 МБ',
    },
    {
      name: '40 clients, wide and square banners',
      profiles: ids(40).map((id, i) => profile(id, i % 3 === 2 ? 'square' : 'wide')),
      instances: [instance('c1'), instance('c2'), instance('c40')],
      cards: ids(40),
      header: '3 из 40 установлено\u00A0· 3 МБ',
      shot: 'clients-40',
    },
    {
      name: 'repeated and malformed rows',
      profiles: [profile('a', 'wide', 'Первый'), profile('a', 'square', 'Второй'), null, 5, 'b', { id: 7, name: 'число' }, { name: 'без id' }, profile('b')],
      instances: [instance('a'), instance('a'), { clientId: 3 }, null],
      cards: ['a', 'b'],
      names: { a: 'Первый' },
      header: '1 из 2 установлено\u00A0· 1 МБ',
    },
    {
      name: 'ids that name object members',
      profiles: MEMBER_IDS.map((id) => profile(id, 'wide')),
      instances: [instance('constructor'), instance('__proto__')],
      cards: MEMBER_IDS,
      header: '2 из 5 установлено\u00A0· 2 МБ',
    },
  ];

  it.each(rows)('$name: every card at full height, its banner in its strip, its button clickable', async (row) => {
    const o = await open({ profiles: row.profiles, instances: row.instances });
    try {
      await o.page.waitForSelector(`.client-card[data-id="${row.cards[row.cards.length - 1]}"]`);
      await expect.poll(() => o.page.locator('.clients-screen .screen-sub').textContent()).toBe(row.header);
      // Every banner named has arrived.
      const banners = row.cards.length;
      await expect.poll(() => o.page.locator('.client-card img.banner-img').count()).toBe(banners);
      await o.page.evaluate(() => Promise.all([...document.images].map((i) => i.decode().catch(() => {}))));
      if (row.shot) await shot(o.page, row.shot);

      const cards = await cardGeometry(o.page);
      expect(cards.map((c) => c.id)).toEqual(row.cards);
      for (const [id, name] of Object.entries(row.names ?? {})) expect(cards.find((c) => c.id === id)?.nameText).toBe(name);
      const height = cards[0].card.height;
      for (const c of cards) {
        // No card is squashed, and all have the height of their content.
        expect(c.card.height, c.id).toBeCloseTo(height, 0);
        expect(c.card.height, c.id).toBeGreaterThan(280);
        expect(c.strip.height, c.id).toBeCloseTo(118, 0);
        expect(c.img, c.id).not.toBeNull();
        expect(inside(c.img!, c.strip), `${c.id} banner in its strip`).toBe(true);
        expect(c.name.top, c.id).toBeGreaterThanOrEqual(c.strip.bottom);
        expect(inside(c.button, c.card), `${c.id} button in its card`).toBe(true);
        expect(c.hitsButton, `${c.id}: ${c.hit}`).toBe(true);
      }
      const installed = new Set((row.instances as { clientId?: unknown }[]).filter((i) => i !== null && typeof i.clientId === 'string').map((i) => i.clientId));
      expect(cards.map((c) => c.buttonText)).toEqual(row.cards.map((id) => (installed.has(id) ? 'Играть' : 'Установить')));

      // More cards than fit: the grid scrolls, not the page or the screen.
      const grid = await o.page.$eval('.card-grid', (g) => ({ scroll: g.scrollHeight, client: g.clientHeight, top: g.getBoundingClientRect().top }));
      const frame = await o.page.$eval('.frame', (f) => ({ scrollTop: f.scrollTop, bottom: f.getBoundingClientRect().bottom }));
      expect(frame.scrollTop).toBe(0);
      if (row.cards.length >= 9) expect(grid.scroll).toBeGreaterThan(grid.client);

      // The last card's button starts its run.
      const last = o.page.locator(`.client-card[data-id="${row.cards[row.cards.length - 1]}"] .card-actions button`).first();
      await last.scrollIntoViewIfNeeded();
      await last.click();
      await expect.poll(async () => (await calls(o.page)).some((c) => c.name === 'sync_and_verify')).toBe(true);
      expect(o.problems).toEqual([]);
    } finally {
      await o.context.close();
    }
  });
});

// Where a dialog, its list and its last button are drawn in the frame.
function dialogGeometry(page: Page, name: string, listSelector: string, lastButton: string) {
  return page.evaluate(
    ([name, listSelector, lastButton]) => {
      const dialog = document.querySelector(`[role="dialog"][aria-label="${name}"]`)!;
      const frame = document.querySelector('.frame')!.getBoundingClientRect();
      const d = dialog.getBoundingClientRect();
      const list = dialog.querySelector(listSelector)!;
      const button = [...dialog.querySelectorAll('button')].find((b) => b.textContent?.trim() === lastButton)!;
      const b = button.getBoundingClientRect();
      const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
      return {
        dialog: { top: d.top, bottom: d.bottom },
        frame: { top: frame.top, bottom: frame.bottom },
        listScrolls: list.scrollHeight > list.clientHeight,
        button: { top: b.top, bottom: b.bottom },
        hitsButton: hit !== null && button.contains(hit),
      };
    },
    [name, listSelector, lastButton] as const,
  );
}

describe('the dialogs with long lists', () => {
  const regions20 = Array.from({ length: 20 }, (_, i) => region(`r${i + 1}`, `Зеркало номер ${i + 1}`, i === 0));
  const accounts5 = [account(1, true), account(2), account(3), account(4), account(5)];
  const rows = [
    {
      name: 'mirror dialog, 20 regions, 700 px',
      open: '.side-mirror',
      dialog: 'Выбор зеркала',
      list: '.pick-list',
      last: 'Выбрать',
      height: 700,
      shot: 'mirror-dialog-20',
    },
    { name: 'mirror dialog, 20 regions, 600 px', open: '.side-mirror', dialog: 'Выбор зеркала', list: '.pick-list', last: 'Выбрать', height: 600 },
    { name: 'accounts dialog, 5 accounts, 600 px', open: '.side-account .switch', dialog: 'Аккаунты', list: '.rows', last: 'Готово', height: 600 },
  ];

  it.each(rows)('$name: never taller than the frame, its buttons in reach', async (row) => {
    const o = await open({ regions: regions20, accounts: accounts5 }, { width: 1180, height: row.height });
    try {
      await expect.poll(() => o.page.locator('.side-mirror-name').textContent()).toContain('Зеркало номер 1');
      await o.page.locator(row.open).first().click();
      await o.page.getByRole('dialog', { name: row.dialog }).waitFor();
      if (row.shot) await shot(o.page, row.shot);
      const g = await dialogGeometry(o.page, row.dialog, row.list, row.last);
      expect(g.dialog.top).toBeGreaterThanOrEqual(g.frame.top);
      expect(g.dialog.bottom).toBeLessThanOrEqual(g.frame.bottom);
      expect(g.button.bottom).toBeLessThanOrEqual(g.dialog.bottom);
      expect(g.hitsButton).toBe(true);
      if (row.dialog === 'Выбор зеркала') {
        expect(g.listScrolls).toBe(true);
        // The last mirror can be scrolled to and chosen.
        const last = o.page.locator('.pick-row', { hasText: 'Зеркало номер 20' });
        await last.scrollIntoViewIfNeeded();
        await last.click();
        await o.page.getByRole('dialog', { name: 'Выбор зеркала' }).getByRole('button', { name: 'Выбрать', exact: true }).click();
        await expect.poll(async () => (await calls(o.page)).find((c) => c.name === 'select_region')?.args).toEqual({ regionId: 'r20' });
      }
      expect(o.problems).toEqual([]);
    } finally {
      await o.context.close();
    }
  });
});

describe('mirror lists of the wrong shape', () => {
  const rows = [
    {
      name: 'rows that are no region',
      regions: [null, 5, { id: 7 }, 'ru', region('ru', 'Россия', true)],
      drawn: ['Россия'],
    },
    {
      name: 'a repeated region id',
      regions: [region('ru', 'Россия', true), region('ru', 'Двойник'), region('eu', 'Европа')],
      drawn: ['Россия', 'Европа'],
    },
  ];

  it.each(rows)('$name: the sidebar, the dialog and the settings screen draw the good rows, and navigation goes on', async (row) => {
    const o = await open({ regions: row.regions });
    try {
      await expect.poll(() => o.page.locator('.side-mirror-name').textContent()).toContain('Россия');
      await o.page.locator('.side-mirror').click();
      const dialog = o.page.getByRole('dialog', { name: 'Выбор зеркала' });
      await dialog.waitFor();
      expect(await dialog.locator('.pick-title').allTextContents()).toEqual(row.drawn);
      await dialog.getByRole('button', { name: 'Выбрать', exact: true }).click();
      await dialog.waitFor({ state: 'detached' });
      // The routes still answer after the dialog.
      await o.page.locator('.side-item', { hasText: 'Настройки' }).click();
      await o.page.locator('.settings-screen .screen-title').waitFor();
      expect(await o.page.locator('.settings-screen .mirror-name').allTextContents()).toEqual(row.drawn);
      await o.page.locator('.side-item', { hasText: 'Клиенты' }).click();
      await o.page.locator('.clients-screen').waitFor();
      expect(o.problems).toEqual([]);
    } finally {
      await o.context.close();
    }
  });
});

describe('the client settings screen with repeated feature ids', () => {
  const feature = (id: string, name: string, group: string | null) => ({ id, name, info: null, group, enabled: true, locked: false, lockedReason: null });
  const rows = [
    {
      name: 'a repeated feature and group id',
      features: {
        groups: [{ id: 'g', name: 'Графика' }, { id: 'g', name: 'Двойник' }, null],
        features: [feature('f1', 'Шейдеры', 'g'), feature('f1', 'Двойник', 'g'), feature('f2', 'Мини-карта', null), 5, { name: 'без id' }],
      },
      drawn: ['Шейдеры', 'Мини-карта'],
    },
  ];

  it.each(rows)('$name: the feature panel draws each feature once', async (row) => {
    const o = await open({ profiles: [profile('c1')], instances: [instance('c1')], features: row.features });
    try {
      await o.page.locator('.client-card[data-id="c1"] .gear').click();
      await o.page.locator('.client-settings-screen').waitFor();
      await expect.poll(() => o.page.locator('.client-settings-screen .feature-name').allTextContents()).toEqual(row.drawn);
      expect(o.problems).toEqual([]);
    } finally {
      await o.context.close();
    }
  });
});

describe('the profile screen', () => {
  const LONG = 'Легенда сервера навсегда и ещё немного дольше чем навсегда, с очень длинным названием';
  const rows = [
    {
      name: 'no privileges, five accounts and a repeated one',
      user: USER,
      accounts: [account(1, true), account(2), account(3), account(4), account(5), account(2)],
      rows: 5,
    },
    {
      name: 'a privilege with a long name',
      user: { ...USER, profile: { privileges: [{ id: 'premium', name: LONG, until: '2099-01-01T00:00:00Z', active: true, priority: 5 }] } },
      accounts: [account(1, true)],
      rows: 1,
    },
  ];

  it.each(rows)('$name: subtitle under the title, group card in its own style, names cut to their boxes', async (row) => {
    const o = await open({ user: row.user, accounts: row.accounts });
    try {
      await o.page.locator('.side-account').click();
      await o.page.locator('.profile-screen .rows .row').first().waitFor();
      const head = await o.page.evaluate(() => {
        const box = (s: string) => document.querySelector(`.profile-screen ${s}`)!.getBoundingClientRect();
        const t = box('.screen-title');
        const sub = box('.screen-sub');
        return { titleBottom: t.bottom, titleLeft: t.left, subTop: sub.top, subLeft: sub.left };
      });
      expect(head.subTop - head.titleBottom).toBeGreaterThanOrEqual(2);
      expect(head.subTop - head.titleBottom).toBeLessThanOrEqual(4);
      expect(head.subLeft).toBeCloseTo(head.titleLeft, 0);
      expect(await o.page.locator('.profile-screen .rows .row').count()).toBe(row.rows);
      const cut = await o.page.evaluate(() =>
        [...document.querySelectorAll('.profile-screen :is(.group-name, .priv-name, .premium-badge)')].map((el) => {
          const r = el.getBoundingClientRect();
          const section = el.closest('.section')!.getBoundingClientRect();
          const style = getComputedStyle(el);
          return {
            cls: el.className,
            transform: style.textTransform,
            colour: style.color,
            inside: r.right <= section.right + 0.5,
            ellipsis: el.scrollWidth <= el.clientWidth || style.textOverflow === 'ellipsis',
          };
        }),
      );
      expect(cut.length).toBeGreaterThan(0);
      for (const c of cut) {
        expect(c.inside, c.cls).toBe(true);
        expect(c.ellipsis, c.cls).toBe(true);
        if (c.cls.includes('group-name')) {
          expect(c.transform).toBe('none');
          expect(c.colour).toBe('rgb(255, 255, 255)');
        }
      }
      expect(o.problems).toEqual([]);
    } finally {
      await o.context.close();
    }
  });
});

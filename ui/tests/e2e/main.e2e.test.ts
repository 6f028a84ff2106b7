// The page of the main window in the real program (build/bin/orvalis
// --automation under Xvfb, driven by WebKitWebDriver) against the community
// server with the demo data: the start sequence fills the store from the real
// native side, and the same steps as with the fake shell give the same screens.

import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ACCOUNT, Harness, SHOTS_DIR, until } from './harness';
import { Keys, type Session } from './webdriver';

let h: Harness;
let s: Session;

beforeAll(async () => {
  h = new Harness();
  try {
    await h.up();
    s = await h.open();
  } catch (e) {
    await h.stop();
    throw e;
  }
});

afterAll(async () => {
  await h?.stop();
});

async function shot(name: string): Promise<void> {
  mkdirSync(SHOTS_DIR, { recursive: true });
  writeFileSync(join(SHOTS_DIR, `${name}.png`), await s.screenshot());
}

// The element's rendered text as the page has it (the driver's own text
// command answers "" for text clipped with an ellipsis).
async function textOf(css: string): Promise<string> {
  const text = await s.run<string | null>('return document.querySelector(args[0])?.innerText ?? null;', css);
  if (text === null) throw new Error(`no element ${css}`);
  return text;
}

async function clickText(css: string, text: string): Promise<void> {
  const el = await until(`"${text}" in ${css}`, () => s.findByText(css, text));
  await s.click(el);
}

describe('the main window in the real program', () => {
  it('runs the page as the main window; signed out, the sign-in body shows', async () => {
    expect(await s.run('return window.__ORVALIS__.window.label;')).toBe('main');
    // As the boot window does at the end of its checks: the main window is shown.
    expect(await s.run(`return window.__ORVALIS__.invoke('boot_finish');`)).toBeNull();
    await until('the frame', () => s.findAll('#app > .frame').then((l) => l.length === 1));
    expect(await s.findAll('.sidebar')).toEqual([]);
  });

  it('after a sign-in the start sequence brings the user, the version and the regions', async () => {
    const reply = await s.run<{ status: string }>(
      `return window.__ORVALIS__.invoke('auth_password_login', { username: args[0], password: args[1] });`,
      ACCOUNT.username,
      ACCOUNT.password,
    );
    expect(reply.status).toBe('confirmed');
    // A fresh page runs the start sequence again, now with somebody signed in.
    await s.navigate('app://localhost/');
    await until('the signed-in frame', () => s.findAll('.sidebar').then((l) => l.length === 1));
    const greeting = await until('the greeting', () => textOf('.side-greeting'));
    expect(greeting).toMatch(/^(Доброе утро|Добрый день|Добрый вечер), alice$/);
    expect(await textOf('.side-account-name')).toBe('alice');

    // The regions of the demo configuration: this server selected and reachable.
    const mirror = await until('the selected mirror', async () => {
      const t = await textOf('.side-mirror-name');
      return t.startsWith('Локальный сервер') ? t : null;
    });
    expect(mirror).toMatch(/^Локальный сервер( · \d+ мс)?$/);

    await clickText('.side-item', 'Настройки');
    await until('the version card', async () => (await textOf('.side-version .mono')) === '0.3.1 · linux-x64');
    await shot('e2e-main-settings');
  });

  it('the mirror dialog lists the server\'s regions, the offline one not pickable; Escape closes it', async () => {
    await s.click(await s.find('.side-mirror'));
    const dialog = await until('the dialog', () => s.findAll('[role="dialog"][aria-label="Выбор зеркала"]').then((l) => l[0]));
    expect(dialog).toBeTruthy();
    const rows = await s.run<{ name: string; offline: boolean; picked: boolean; flag: string }[]>(`
      return [...document.querySelectorAll('.pick-row')].map((r) => ({
        name: r.querySelector('.pick-title').textContent,
        offline: r.classList.contains('offline'),
        picked: r.classList.contains('picked'),
        flag: r.querySelector('svg.flag').dataset.flag,
      }));`);
    expect(rows).toEqual([
      { name: 'Локальный сервер', offline: false, picked: true, flag: 'globe' },
      { name: 'Недоступное зеркало', offline: true, picked: false, flag: 'globe' },
    ]);
    await shot('e2e-mirror-dialog');
    await s.press(Keys.Escape);
    await until('the dialog to close', () => s.findAll('[role="dialog"]').then((l) => l.length === 0));
  });

  it('an asked update check answers with a toast', async () => {
    await clickText('button', 'проверить обновления');
    const title = await until('a toast', () => textOf('.toast-title'));
    expect(['Обновлений нет', 'Не удалось проверить обновления']).toContain(title);
  });
});

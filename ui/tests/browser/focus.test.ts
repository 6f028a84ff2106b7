// Where focus goes, in the built page with the fake shell: each new screen
// gives it to its first field or main action, and a run's button that gives
// way to another hands it on, so a keyboard player never starts over from
// the page's body.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { FAKE_SHELL } from './chromium';
import { signedInReplies, SIGNED_IN_USER } from '../signed-in';
import { useDistSite, watchedPage } from './site';

const dist = useDistSite();

const PROFILES = [{ id: 'alpha', name: 'Альфа', chain: ['minecraft'], minecraftVersion: '1.20.1' }];
const INSTALLED = [{ clientId: 'alpha', versionId: '1.20.1', generatedAt: null, filesInIndex: 1, sizeBytes: 1, hasOptions: true, memory: null }];

async function open(signedIn: boolean) {
  const base = signedInReplies(signedIn ? SIGNED_IN_USER : null, {
    list_profiles: PROFILES,
    get_instance_info: INSTALLED,
    list_accounts: [{ userId: 'u1', username: 'Steve', uuid: SIGNED_IN_USER.uuid, profile: null, active: true, expired: false }],
    auth_password_login: { status: 'confirmed', user: SIGNED_IN_USER },
    get_features: { groups: [], features: [] },
    kill_game: null,
  });
  const o = await watchedPage(dist.chrome, { viewport: { width: 1180, height: 760 } });
  await o.page.addInitScript(
    `window.fakeShell = { label: 'main', replies: Object.assign(${JSON.stringify(base)}, {
       sync_and_verify: () => new Promise(() => {}),
       get_me: () => (window.signedIn ? ${JSON.stringify(SIGNED_IN_USER)} : ${JSON.stringify(signedIn ? SIGNED_IN_USER : null)}),
     }) };`,
  );
  await o.page.addInitScript({ path: FAKE_SHELL });
  await o.page.goto(dist.site.base + '/');
  return o;
}

/** What has the focus: a short description. */
function focused(page: Page): Promise<string> {
  return page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    if (el === null || el === document.body) return 'body';
    return `${el.tagName.toLowerCase()}${el.className ? '.' + String(el.className).trim().split(/\s+/).join('.') : ''}${
      el.getAttribute('autocomplete') ? `[${el.getAttribute('autocomplete')}]` : ''
    }`;
  });
}

const until = (page: Page, want: RegExp) =>
  page.waitForFunction(
    (src) => {
      const el = document.activeElement as HTMLElement | null;
      const text =
        el === null || el === document.body ? 'body' : `${el.tagName.toLowerCase()}.${String(el.className)} ${el.getAttribute('autocomplete') ?? ''}`;
      return new RegExp(src).test(text);
    },
    want.source,
    { timeout: 3000 },
  );

describe('focus', () => {
  it('starts on the login field, and after a sign-in goes to the catalogue’s search field', async () => {
    const o = await open(false);
    try {
      await o.page.locator('.auth-screen').waitFor();
      await until(o.page, /input.* username/);
      await o.page.keyboard.type('steve');
      await o.page.keyboard.press('Tab');
      await o.page.keyboard.type('demo');
      await o.page.evaluate(() => ((window as unknown as { signedIn: boolean }).signedIn = true));
      await o.page.keyboard.press('Enter');
      await o.page.getByText('Альфа').first().waitFor();
      await until(o.page, /input.*search/);
    } finally {
      await o.context.close();
    }
  });

  it('follows a run by keyboard: Играть → Отменить, the game running → Убить игру, its end → Играть', async () => {
    const o = await open(true);
    try {
      await o.page.getByText('Альфа').first().waitFor();
      await o.page.locator('.card-play').focus();
      await o.page.keyboard.press('Enter');
      await until(o.page, /button.*cancel/);
      const emit = (state: string) =>
        o.page.evaluate(
          (state) =>
            (window as unknown as { fakeShell: { emit(e: string, p: unknown): void } }).fakeShell.emit('launcher://state', {
              clientId: 'alpha',
              state,
              code: 0,
            }),
          state,
        );
      await emit('running');
      await until(o.page, /button.*kill/);
      await o.page.keyboard.press('Enter');
      await emit('exited');
      await until(o.page, /button.*run-play/);
    } finally {
      await o.context.close();
    }
  });

  it('«Добавить аккаунт» brings the login field into focus', async () => {
    const o = await open(true);
    try {
      await o.page.getByText('Альфа').first().waitFor();
      await o.page.getByRole('button', { name: 'Переключить аккаунт' }).click();
      await o.page.getByRole('button', { name: 'Добавить аккаунт' }).click();
      await o.page.locator('.auth-screen').waitFor();
      await until(o.page, /input.* username/);
      expect(await focused(o.page)).toContain('input');
    } finally {
      await o.context.close();
    }
  });
});

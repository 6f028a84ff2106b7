// The page learns that the session has ended, in the built page with the fake
// shell: whatever native answer says so (a command refused for want of a
// session, the active account listed as expired, a refresh without a user),
// the native side's current user is asked for, and when it has none the
// sign-in screen replaces the greeting, the profile and "Играть".
import { describe, expect, it } from 'vitest';
import { FAKE_SHELL } from './chromium';
import { signedInReplies, SIGNED_IN_USER } from '../signed-in';
import { useDistSite, watchedPage } from './site';

const dist = useDistSite();

const PROFILE = { id: 'alpha', name: 'Альфа', chain: ['minecraft', 'forge'], minecraftVersion: '1.20.1' };
const ACCOUNT = { userId: SIGNED_IN_USER.userId, username: SIGNED_IN_USER.username, uuid: SIGNED_IN_USER.uuid, profile: null, active: true };

/** JavaScript source of the fake shell's replies: signed in at start, the session gone once `window.gone` is set. */
function replies(over: string): string {
  const base = JSON.stringify(signedInReplies(SIGNED_IN_USER, { list_profiles: [PROFILE], list_accounts: [{ ...ACCOUNT, expired: false }] }));
  return `Object.assign(${base}, {
    get_me: () => (window.gone ? null : ${JSON.stringify(SIGNED_IN_USER)}),
    ${over}
  })`;
}

describe('a session that has ended', () => {
  it.each([
    {
      name: 'the profiles showcase refused for want of a session',
      over: `list_profiles: () => (window.gone ? Promise.reject('нужен вход: витрина профилей доступна по сессии') : [${JSON.stringify(PROFILE)}]),`,
      act: `window.gone = true;`,
      trigger: 'Обновить список',
    },
    {
      name: 'a launch refused for want of a session',
      over: `sync_and_verify: { versionId: '1.20.1' }, get_features: { groups: [], features: [] },
             launch: () => { window.gone = true; return Promise.reject('нужен вход для запуска игры'); },`,
      act: '',
      trigger: 'Играть',
    },
    {
      name: 'the active account listed as expired',
      // The store marked it while the page started: the first current user is still given, the next is not.
      over: `list_accounts: [Object.assign(${JSON.stringify(ACCOUNT)}, { expired: true })],
             get_me: () => (window.asked ? null : ((window.asked = true), ${JSON.stringify(SIGNED_IN_USER)})),`,
      act: '',
      trigger: '',
    },
  ])('shown by $name brings the sign-in screen and the toast «Сессия истекла»', async ({ over, act, trigger }) => {
    const o = await watchedPage(dist.chrome, { viewport: { width: 1180, height: 700 } }, false);
    try {
      await o.page.addInitScript(`window.fakeShell = { label: 'main', replies: ${replies(over)} };`);
      await o.page.addInitScript({ path: FAKE_SHELL });
      await o.page.goto(dist.site.base + '/');
      if (trigger !== '') {
        await o.page.getByText('Альфа').first().waitFor();
        expect(await o.page.locator('.auth-screen').count()).toBe(0);
        await o.page.evaluate(act);
        if (trigger === 'Играть') await o.page.locator('.card-play, .install-btn').first().click();
        else await o.page.getByRole('button', { name: trigger, exact: true }).click();
      }
      await o.page.locator('.auth-screen').waitFor({ timeout: 5000 });
      await o.page.getByText('Сессия истекла').first().waitFor();
      expect(await o.page.locator('.card-play, .run-play').count()).toBe(0);
    } finally {
      await o.context.close();
    }
  });
});

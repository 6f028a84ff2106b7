// A native side that never answers, in Chromium with the fake shell: every
// long run can be left by "Отменить" (the run shows "отменено" and the buttons
// come back), and what the native side answers for the left run afterwards
// writes nothing; a deletion under way is shown until its reply.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { openScreens, screensForFile, type ScreensSite } from './screens';
import { HOLD_REPLIES } from './site';

let s: ScreensSite;
screensForFile((site) => (s = site));

const SCENE = `
  app.AppStore.user = { userId: 'u1', username: 'steve', uuid: 'uuid-1', permissions: [] };
  app.AppStore.profiles = [{ id: 'alpha', name: 'Альфа', chain: [] }];
  app.AppStore.profilesLoaded = true;
  app.AppStore.instances = [{ clientId: 'alpha', versionId: '1.20.1', generatedAt: null, filesInIndex: 10,
    sizeBytes: 1048576, hasOptions: true, memory: { defaultMb: 4096, minMb: 2048, maxMb: 8192 } }];
  app.selectClient('alpha');`;

/** Replies where the run's command and (unless `cancelAnswers`) cancel_sync are held for ever. */
function replies(cancelAnswers: boolean): string {
  return `(() => { ${HOLD_REPLIES};
    return {
      sync_and_verify: (a) => window.hold('run')(a),
      verify_files_full: (a) => window.hold('run')(a),
      cancel_sync: ${cancelAnswers ? 'null' : `(a) => window.hold('cancel')(a)`},
      delete_instance: (a) => window.hold('delete')(a),
      get_features: { groups: [], features: [] }, refresh_me: null, get_instance_info: [], auto_memory: 4096,
    }; })()`;
}

const phase = (page: Page) =>
  page.evaluate(
    () => (window as unknown as { app: { AppStore: { sessions: Record<string, { phase: string; error: string | null }> } } }).app.AppStore.sessions.alpha,
  );

describe('a run the native side never ends', () => {
  it.each([
    { start: 'Играть', cancelAnswers: true },
    { start: 'Играть', cancelAnswers: false },
    { start: 'Синхронизировать', cancelAnswers: false },
    { start: 'Проверить файлы', cancelAnswers: true },
  ])('started by «$start», is left by «Отменить» (cancel_sync answers: $cancelAnswers)', async ({ start, cancelAnswers }) => {
    const o = await openScreens(s, {
      replies: replies(cancelAnswers),
      scene: SCENE + (start === 'Играть' ? `app.AppStore.route = 'launch';` : `app.AppStore.route = 'clientSettings';`),
    });
    try {
      if (start === 'Играть') await o.page.locator('.run-play').click();
      else await o.page.getByRole('button', { name: start }).click();
      await o.page.waitForFunction(`window.isHeld('run')`);
      if (start !== 'Играть') await o.page.evaluate(`window.app.AppStore.route = 'launch'`);
      await o.page.getByRole('button', { name: 'Отменить', exact: true }).click();
      await o.page.locator('.run-play').waitFor({ timeout: 4000 });
      expect(await phase(o.page)).toMatchObject({ phase: 'error', error: 'отменено' });
      expect(await o.page.locator('.run-play').isEnabled()).toBe(true);
      await o.page.getByText('отменено', { exact: true }).waitFor();
      // The left run's own end, when it comes at last, changes nothing.
      await o.page.evaluate(`window.refuse('run', 'скачивание прервано')`);
      await o.page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
      expect(await phase(o.page)).toMatchObject({ phase: 'error', error: 'отменено' });
      if (start !== 'Играть') {
        await o.page.evaluate(`window.app.AppStore.route = 'clientSettings'`);
        expect(await o.page.getByRole('button', { name: start }).isEnabled()).toBe(true);
      }
      expect(o.problems).toEqual([]);
    } finally {
      await o.close();
    }
  });
});

describe('a deletion the native side has not answered yet', () => {
  it('keeps the screen showing «Удаляем…» with the buttons off until the reply, then goes to the list', async () => {
    const o = await openScreens(s, { replies: replies(true), scene: SCENE + `app.AppStore.route = 'clientSettings';` });
    try {
      await o.page.getByRole('button', { name: 'Удалить клиент' }).click();
      await o.page.getByRole('button', { name: 'Удалить', exact: true }).click();
      await o.page.waitForFunction(`window.isHeld('delete')`);
      await o.page.getByText('Удаляем…').waitFor();
      for (const name of ['Удаляем…', 'Синхронизировать', 'Проверить файлы']) expect(await o.page.getByRole('button', { name }).isDisabled(), name).toBe(true);
      await o.page.evaluate(`window.release('delete', null)`);
      await o.page.waitForFunction(() => (window as unknown as { app: { AppStore: { route: string } } }).app.AppStore.route === 'clients');
      expect(o.problems).toEqual([]);
    } finally {
      await o.close();
    }
  });
});

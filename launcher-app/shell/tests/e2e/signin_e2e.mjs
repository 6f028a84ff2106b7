// End-to-end test of a password sign-in in the real program under Xvfb,
// against community-server with a demo account, driven over WebDriver. The
// session is stored through the Secret Service, so it runs inside
// scripts/test-keyring's private session bus with an unlocked keyring.
//
//   node signin_e2e.mjs BIN_DIR OUT_DIR
//
// Every process it starts it stops by its pid.
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import assert from 'node:assert/strict';
import { launcherConfig, script, session, startDisplay, startDriver, startServer, test, until } from './harness.mjs';

const [binDir, outDir] = process.argv.slice(2);
const work = mkdtempSync(join(tmpdir(), 'orvalis-signin-e2e-'));
const root = join(work, 'server');
const write = (rel, data) => {
  mkdirSync(dirname(join(root, rel)), { recursive: true });
  writeFileSync(join(root, rel), data);
};

await script(async () => {
  write('api/v1/config.json', launcherConfig([{ id: 'ru', name: 'Россия', apiUrl: '{{base}}/api/v1', dlUrl: '{{base}}/dl' }]));
  write('scenario.json', JSON.stringify({
    accounts: [
      {
        username: 'steve',
        password: 'pa ss',
        user: { userId: 'u-steve', username: 'steve', uuid: '11111111-2222-3333-4444-555555555555', permissions: ['play'] },
      },
    ],
  }));
  // A temporary folder of the test's own: an executable under /tmp (a
  // checkout there) would show the warning box before any window.
  mkdirSync(join(work, 'tmp'));
  const env = { ...process.env, LANG: 'C', NO_AT_BRIDGE: '1', TARVEX_DATA_DIR: join(work, 'data'), TMPDIR: join(work, 'tmp') };
  env.DISPLAY = await startDisplay(env);
  const server = await startServer(binDir, root, join(work, 'server.log'));
  env.TARVEX_BASE_URL = server.base;
  const wd = await startDriver(env);

  await test('a password sign-in typed into the page shows the signed-in layout; the accounts dialog lists the account as active', async () => {
    const s = await session(wd, join(binDir, 'orvalis'), 'main');
    try {
      await until('the sign-in form', async () => (await s.text('.password-form')) !== null, 30000);
      assert.equal(await s.run(`return document.querySelector('.password-form button[type=submit]').disabled;`).then((r) => r.ok), true);
      await s.type('input[autocomplete=username]', ' steve ');
      await s.type('input[autocomplete=current-password]', 'pa ss');
      writeFileSync(join(outDir, 'orvalis-signin-form.png'), await s.screenshot());
      await s.click('.password-form button[type=submit]');
      await until('the signed-in layout', async () => (await s.text('.sidebar')) !== null, 30000);
      assert.equal(await s.text('.auth-screen'), null);
      const login = server.requests().find((r) => r.path === '/api/v1/auth/password');
      assert.deepEqual(JSON.parse(login.body), { password: 'pa ss', username: 'steve' });
      await s.click('button[title="Переключить аккаунт"]');
      await until('the accounts dialog', async () => (await s.text('.accounts-modal .row.active')) !== null);
      const row = await s.text('.accounts-modal .row.active');
      assert.match(row, /steve/);
      assert.match(row, /активный/);
      assert.equal(await s.text('.accounts-modal .slots'), 'Занято 1 из 5 слотов на устройстве');
      writeFileSync(join(outDir, 'orvalis-signin-accounts.png'), await s.screenshot());

      // The support dialog from the drag bar's help button collects an archive into the support folder.
      await s.clickText('Готово');
      await s.click('button[title="Помощь с клиентом"]');
      await until('the support dialog', async () => (await s.text('.support-modal')) !== null);
      await s.clickText('Начать');
      await until('the collected archive', async () => (await s.text('.support-modal .card-title')) === 'Сбор данных завершён', 30000);
      const zips = readdirSync(join(work, 'data', 'support')).filter((f) => /^orvalis-report-\d{4}-\d\d-\d\d-\d\d-\d\d\.zip$/.test(f));
      assert.equal(zips.length, 1);
      assert.match(await s.text('.support-modal .card-sub'), /^2 файла · \d+ (Б|КБ)$/);
      await s.clickText('Продолжить');
      assert.equal(await s.text('.support-modal .zip'), zips[0]);
      writeFileSync(join(outDir, 'orvalis-support-ticket.png'), await s.screenshot());
    } finally {
      await s.end();
    }
  });
}, () => rmSync(work, { recursive: true, force: true }));

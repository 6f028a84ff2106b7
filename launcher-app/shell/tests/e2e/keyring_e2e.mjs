// The whole launcher with a locked login keyring whose unlock prompt is the
// real gcr-prompter, and the question a sign-in link for another account
// asks. Under Xvfb with openbox, a private session bus with gnome-keyring,
// the demo data of the build served by community-server, driven over
// WebDriver.
//
//   node keyring_e2e.mjs BIN_DIR KEY_FILE OUT_DIR [PROGRAM]
//
// PROGRAM (the built orvalis by default) is the launcher under test, run
// from copies in the test's folder, found and stopped by their pids.
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { mappedWindows, script, session, start, startDriver, startServer, stop, test, until } from './harness.mjs';
import { browserLog, privateEnv, programCopies, startBus, startDesktop, unlockPrompt } from './desktop.mjs';

const [binDir, keyFile, outDir, program = join(binDir, 'orvalis')] = process.argv.slice(2);
const work = mkdtempSync(join(tmpdir(), 'orvalis-keyring-e2e-'));
const root = join(work, 'server');
// The password startBus unlocks the keyring with.
const kKeyringPassword = 'orvalis-desktop-test';
const kPrompting = 'Разблокировка связки ключей';
const kLockedTitle = 'Связка ключей заблокирована';
const copies = programCopies(work, program);
const copyOfProgram = copies.next;
const isMain = (w) => w.title === 'Orvalis' && w.width === 1180 && w.height === 700;

await script(async () => {
  const base = privateEnv(join(work, 'desk'));
  const display = await startDesktop(work, base, { from: 220 });
  base.DISPLAY = display;
  const bus = await startBus(join(work, 'bus'), base, { keyring: true, prompter: true });
  const env = { ...bus.env, TARVEX_DATA_DIR: join(work, 'data') };
  cpSync(join(outDir, 'demo'), root, { recursive: true });
  const server = await startServer(binDir, root, join(work, 'server.log'), keyFile);
  env.TARVEX_BASE_URL = server.base;
  const wd = await startDriver(env);
  const xdotool = (args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'pipe', 'ignore'] });
  const lock = () => execFileSync('dbus-send', [`--bus=${bus.address}`, '--dest=org.freedesktop.secrets', '--type=method_call', '--print-reply',
    '/org/freedesktop/secrets', 'org.freedesktop.Secret.Service.Lock', 'array:objpath:/org/freedesktop/secrets/collection/login'], { stdio: 'ignore' });
  const prompt = (what) => until(what, () => unlockPrompt(display), 60000);
  const pageText = (s) => s.run('return document.body.innerText;').then((r) => r.ok ?? '');
  execFileSync(join(binDir, 'orvalis-cmd'), ['auth_password_login', JSON.stringify({ username: 'demo', password: 'demo' })], { env, stdio: 'pipe' });

  await test('a locked keyring: the boot view says it is being unlocked; dismissed, the sign-in screen says it is locked (not "no accounts") and "Повторить" signs the player in', async () => {
    lock();
    const copy = copyOfProgram();
    // The boot window's session check opens the keyring's prompt and waits for the player there.
    const boot = await session(wd, copy.exe, 'boot');
    try {
      const shown = await prompt('the unlock prompt over the boot view');
      await until('the boot view naming the keyring', async () => (await pageText(boot)).includes(kPrompting), 30000, { retryThrown: true });
      // Longer than any other call to the keyring may take: the prompt and the words stay.
      await new Promise((r) => setTimeout(r, 5000));
      assert.equal(unlockPrompt(display), shown, 'the prompt is still open');
      assert.ok((await pageText(boot)).includes(kPrompting));
      xdotool(['windowactivate', '--sync', shown, 'key', 'Escape']);
      await until('the prompt dismissed', () => unlockPrompt(display) === null, 30000);
    } finally {
      await boot.end();
    }
    // The main window's page on a keyring still locked: the prompt again, dismissed again.
    const main = await session(wd, copy.exe, 'main');
    try {
      const shown = await prompt('the unlock prompt over the main window');
      xdotool(['windowactivate', '--sync', shown, 'key', 'Escape']);
      const text = await until('the sign-in screen saying the keyring is locked', async () => {
        const t = await pageText(main);
        return t.includes(kLockedTitle) ? t : undefined;
      }, 60000, { retryThrown: true });
      assert.ok(text.includes('Повторить'), text);
      await main.clickText('Повторить');
      const again = await prompt('the unlock prompt after "Повторить"');
      // The password typed into the real prompter (its field takes keys once it has the focus).
      await until('the keyring unlocked at its prompt', async () => {
        if (unlockPrompt(display) === null) return true;
        xdotool(['windowactivate', '--sync', again, 'windowfocus', '--sync', again, 'type', '--delay', '30', kKeyringPassword]);
        xdotool(['key', '--window', again, 'Return']);
        await new Promise((r) => setTimeout(r, 3000));
        return unlockPrompt(display) === null;
      }, 60000);
      const me = await until('signed in as demo', async () => {
        const r = await main.run(`return await window.__ORVALIS__.invoke('get_me');`);
        return r.ok?.username === 'demo' && !(await pageText(main)).includes(kLockedTitle) ? r.ok : undefined;
      }, 60000, { retryThrown: true });
      assert.equal(me.username, 'demo');
    } finally {
      await main.end();
    }
  });

  await test('a sign-in link for another account than the active one asks the player, naming it; "Нет" keeps the active account', async () => {
    const copy = copyOfProgram();
    // Where the page shows the road to a browser sign-in for one more account, read in a driven copy
    // (the driven program has no single-instance guard, so no link reaches it).
    const spots = [];
    const driven = await session(wd, copy.exe, 'main');
    try {
      for (const [selector, label] of [['.side-item', 'Профиль'], ['button', 'Добавить аккаунт'], ['button', 'Войти через браузер']]) {
        const spot = await until(`"${label}"`, async () => (await driven.run(`const b = [...document.querySelectorAll(${JSON.stringify(selector)})].find((e) => e.textContent.trim() === ${JSON.stringify(label)});
          if (!b) return null;
          const r = b.getBoundingClientRect();
          if (${JSON.stringify(label)} !== 'Войти через браузер') b.click();
          return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`)).ok, 90000, { retryThrown: true });
        spots.push(spot);
        await new Promise((r) => setTimeout(r, 500));
      }
    } finally {
      await driven.end();
    }
    const first = start(copy.bin, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    first.err = '';
    first.stderr.on('data', (d) => { first.err += d; });
    try {
      const main = await until('the main window', () => mappedWindows(display).find(isMain), 90000);
      const asked = () => browserLog(join(work, 'desk')).length;
      const before = asked();
      await until('a browser sign-in started', async () => {
        const info = execFileSync('xwininfo', ['-id', main.id, '-display', display], { encoding: 'utf8' });
        const o = { x: +/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1], y: +/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1] };
        for (const spot of spots) {
          xdotool(['mousemove', String(o.x + spot.x), String(o.y + spot.y), 'click', '1']);
          await new Promise((r) => setTimeout(r, 1000));
        }
        return asked() > before;
      }, 90000);
      // A code for steve from the sign-in page, as the browser would get it, handed over by a later start.
      const page = await (await fetch(`${server.base}/login?user=steve`)).text();
      const code = /orvalis:\/\/auth\/callback\?code=([^"<]+)/.exec(page)[1];
      const later = start(copy.bin, [`orvalis://auth/callback?code=${code}`], { env, stdio: 'ignore' });
      await until('the later start handed over', () => later.exitCode !== null || later.signalCode !== null, 30000);
      const box = await until('the question box', () => mappedWindows(display).find((w) => w.title === 'Orvalis' && !isMain(w)), 60000)
        .catch((e) => { throw new Error(`${e.message}; the program said: ${first.err.split('\n').filter((l) => l && !/WARNING/.test(l)).slice(-8).join(' | ')}`); });
      assert.match(first.err, /asking the player: [^\n]*«steve»/);
      xdotool(['windowactivate', '--sync', box.id, 'key', 'Return']);
      await until('the link dropped', () => /the player did not confirm the account the link signs in/.test(first.err), 30000);
      const me = JSON.parse(execFileSync(join(binDir, 'orvalis-cmd'), ['get_me'], { env, encoding: 'utf8' }));
      assert.equal(me?.username, 'demo');
    } finally {
      await stop(first);
    }
  });

  await bus.end();
}, () => {
  copies.killAll();
  rmSync(work, { recursive: true, force: true });
});

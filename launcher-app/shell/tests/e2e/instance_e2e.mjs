// The program's single instance and its sign-in links on a desktop with a
// window manager (openbox) under Xvfb, with private HOME and XDG folders and
// buses of the test's own: what a later start brings forward, which links
// sign anyone in, a keyring service that never answers, and socket folders
// that are too long or shared with another user.
//
//   node instance_e2e.mjs BIN_DIR KEY_FILE OUT_DIR IDENTIFIER
//
// The displays are among :160-:199. Every process it starts it stops by its
// pid (the desktop's tools start no launcher that outlives a test: each hands
// its link to the running one).
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import assert from 'node:assert/strict';
import { launcherConfig, mappedWindows, script, session, sleep, start, startDriver, startServer, stop, test, until, windows } from './harness.mjs';
import { browserLog, privateEnv, startBus, startDesktop, webProcesses } from './desktop.mjs';

const [binDir, keyFile, outDir, identifier] = process.argv.slice(2);
const orvalis = join(binDir, 'orvalis');
const work = mkdtempSync(join(tmpdir(), 'orvalis-instance-e2e-'));
// Another user's processes below must reach the shared folder.
chmodSync(work, 0o755);
const root = join(work, 'server');
const write = (rel, data) => {
  mkdirSync(dirname(join(root, rel)), { recursive: true });
  writeFileSync(join(root, rel), data);
};
const release = (version, minVersion) => write('dl/launcher/latest.json', JSON.stringify({
  version, minVersion, notes: 'x', platforms: { 'linux-x64': { url: 'launcher/app.zip', sha256: 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855', size: 0 } },
}));
const accounts = [{ username: 'steve', password: 'pw', user: { userId: 'u-steve', username: 'steve', uuid: '11111111-2222-3333-4444-555555555555', permissions: ['play'] } }];
const scenario = (extra = {}) => write('scenario.json', JSON.stringify({ accounts, ...extra }));
const exited = (child) => new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r(child.exitCode) : child.once('exit', (c) => r(c))));
const xprop = (display, id, prop) => execFileSync('xprop', ['-display', display, '-id', id, prop], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
const xdotool = (display, args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'pipe', 'ignore'] });
function origin(display, id) {
  const info = execFileSync('xwininfo', ['-id', id, '-display', display], { encoding: 'utf8' });
  return { x: +/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1], y: +/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1] };
}
const isMain = (w) => w.title === 'Orvalis' && w.width === 1180 && w.height === 700;
const isBoot = (w) => w.title === 'Orvalis' && w.width === 460 && w.height === 372;
const dropped = (child) => (child.err.match(/no browser sign-in of this launcher is open/g) ?? []).length;

const killAll = (pids) => pids.forEach((p) => { try { process.kill(p, 'SIGKILL'); } catch { /* gone */ } });
// The program's web processes once none has come or gone for a second and a
// half. One killed while it still starts up takes WebKit's process launcher,
// and the program with it, down ("readPIDFromPeer: Unexpected short read"):
// the out-of-memory killer picks a process that has grown, not one starting.
// `over` ends the wait early (with no process) once the program has given up.
async function settledWebProcesses(pid, over = () => false) {
  let seen = '';
  let since = Date.now();
  return until(
    'the web processes settled',
    () => {
      if (over()) return [[]];
      const now = webProcesses(pid).sort((a, b) => a - b);
      if (now.join(',') !== seen) {
        seen = now.join(',');
        since = Date.now();
        return undefined;
      }
      return now.length > 0 && Date.now() - since >= 1500 ? [now] : undefined;
    },
    60000,
  ).then(([pids]) => pids);
}

/** The first window of `child` that `which` picks, or a failure that tells what there was. */
async function windowOf(child, display, which, what, ms = 90000) {
  try {
    return await until(what, () => mappedWindows(display).find(which), ms);
  } catch (e) {
    const said = child.err.split('\n').filter((l) => l && !/WARNING/.test(l)).slice(-15).join(' | ');
    throw new Error(`${e.message}; windows ${JSON.stringify(windows(display))}; the program said: ${said}`);
  }
}

let dataDirs = 0;
const freshData = () => join(work, `data-${++dataDirs}`);

/** The program (or a copy at `program`) started with `env`, its standard error kept. */
function launch(env, args = [], program = orvalis) {
  const child = start(program, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  child.err = '';
  child.stderr.on('data', (d) => { child.err += d; });
  return child;
}

await script(async () => {
  const base = privateEnv(join(work, 'desk'));
  const display = await startDesktop(work, base, { from: 160 });
  base.DISPLAY = display;
  write('api/v1/config.json', launcherConfig([{ id: 'ru', name: 'Россия', apiUrl: '{{base}}/api/v1', dlUrl: '{{base}}/dl' }]));
  scenario();
  release('0.0.1', '0.0.1');
  const server = await startServer(binDir, root, join(work, 'server.log'), keyFile);
  base.TARVEX_BASE_URL = server.base;
  const codePosts = () => server.requests().filter((r) => r.method === 'POST' && r.path === '/api/v1/auth/code');
  const entry = join(base.XDG_DATA_HOME, 'applications', `${identifier}.desktop`);
  // A code for steve from the sign-in page, as the browser would get it; no request of the launcher is confirmed by it.
  const freshCode = async () => {
    const page = await (await fetch(`${server.base}/login?user=steve`)).text();
    return /orvalis:\/\/auth\/callback\?code=([^"<]+)/.exec(page)[1];
  };
  const openLink = (env, link) => execFileSync('xdg-open', [link], { env, stdio: 'ignore', timeout: 60000 });

  await test('a later start brings forward what the player is to see: the updater of a required update (never the hidden main window), else the main window', async () => {
    const rows = [
      { name: 'a required update', release: ['9.0.0', '9.0.0'], shown: (w) => w.title === 'Обновление Orvalis' },
      { name: 'the main window', release: ['0.0.1', '0.0.1'], shown: isMain, minimise: true },
    ];
    try {
      await secondStarts(rows);
    } finally {
      release('0.0.1', '0.0.1');
    }
  });
  async function secondStarts(rows) {
    for (const row of rows) {
      release(...row.release);
      const env = { ...base, TARVEX_DATA_DIR: freshData() };
      const first = launch(env);
      try {
        const shown = await until(`${row.name}: its window`, () => mappedWindows(display).find(row.shown), 90000);
        await sleep(1500);
        for (let round = 1; round <= 3; round++) {
          if (row.minimise) {
            xdotool(display, ['windowminimize', '--sync', shown.id]);
            await until('minimised', () => /Iconic/.test(xprop(display, shown.id, 'WM_STATE')));
          }
          const later = launch(env);
          assert.equal(await Promise.race([exited(later), sleep(30000).then(() => 'still running')]), 0, `${row.name}, round ${round}: the later start's exit`);
          if (row.minimise) await until(`${row.name}, round ${round}: restored`, () => /Normal/.test(xprop(display, shown.id, 'WM_STATE')), 30000);
          for (let look = 0; look < 20; look++) {
            assert.deepEqual(mappedWindows(display).map((w) => w.id), [shown.id], `${row.name}, round ${round}: ${JSON.stringify(windows(display))}`);
            await sleep(100);
          }
        }
      } finally {
        await stop(first);
      }
    }
  }

  const bus = await startBus(join(work, 'bus'), base, { keyring: true });
  const env = bus.env;
  const wd = await startDriver(env);

  // Where the sign-in screen's "Войти через браузер" is in the main window, measured in a driven copy of the same size.
  let button;
  {
    const s = await session(wd, orvalis, 'main');
    try {
      button = await until('the browser sign-in button', async () => (await s.run(`
        const b = document.querySelector('.browser-btn');
        if (!b || window.innerWidth !== 1180) return null;
        const r = b.getBoundingClientRect();
        return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`)).ok, 90000);
    } finally {
      await s.end();
    }
  }

  await test('a sign-in link with no browser sign-in of the launcher open is dropped: nothing is sent and nobody is signed in', async () => {
    const data = freshData();
    const first = launch({ ...env, TARVEX_DATA_DIR: data });
    try {
      await windowOf(first, display, isMain, 'the main window');
      await until('the desktop entry', () => existsSync(entry), 30000);
      const before = codePosts().length;
      openLink(env, `orvalis://auth/callback?code=${await freshCode()}`);
      await until('both arrivals dropped', () => (first.err.match(/no browser sign-in of this launcher is open/g) ?? []).length >= 2, 30000)
        .catch(() => sleep(3000));
      assert.equal(codePosts().length, before, 'no code sent');
      assert.equal(existsSync(join(data, 'config', 'session.bin')), false, 'nobody signed in');
    } finally {
      await stop(first);
    }
  });

  await test('five browser sign-ins through the desktop: each link is redeemed once and its two arrivals end in one sign-in', async () => {
    for (let round = 1; round <= 5; round++) {
      const data = freshData();
      const first = launch({ ...env, TARVEX_DATA_DIR: data });
      try {
        const main = await windowOf(first, display, isMain, 'the main window');
        await until('the desktop entry', () => existsSync(entry), 30000);
        // Pressed until the page, once it shows the sign-in screen, has its sign-in page opened in the browser.
        const asked = () => browserLog(join(work, 'desk')).length;
        const requests = asked();
        await until(`round ${round}: a browser sign-in started`, async () => {
          const o = origin(display, main.id);
          xdotool(display, ['mousemove', String(o.x + button.x), String(o.y + button.y), 'click', '1']);
          await sleep(700);
          return asked() > requests;
        }, 60000);
        const code = await freshCode();
        const before = codePosts().length;
        openLink(env, `orvalis://auth/callback?code=${code}`);
        await until(`round ${round}: the session stored`, () => existsSync(join(data, 'config', 'session.bin')), 30000);
        await sleep(1500);
        const posts = codePosts().slice(before);
        assert.deepEqual(posts.map((p) => p.body), [JSON.stringify({ userCode: code })], `round ${round}: one redemption`);
        assert.doesNotMatch(first.err, /deep link/, `round ${round}`);
      } finally {
        await stop(first);
      }
    }
  });

  await test('a Secret Service that takes calls and never answers: window operations answer within 2 s, the account list fails in a few', async () => {
    // A signed-in data folder, whose account list needs the keyring.
    const signed = freshData();
    execFileSync(join(binDir, 'orvalis-cmd'), ['auth_password_login', JSON.stringify({ username: 'steve', password: 'pw' })],
      { env: { ...env, TARVEX_DATA_DIR: signed }, stdio: 'pipe' });
    assert.ok(existsSync(join(signed, 'config', 'session.bin')));
    const hung = await startBus(join(work, 'hung-bus'), { ...base, TARVEX_DATA_DIR: signed }, { hungSecrets: true });
    const hwd = await startDriver(hung.env);
    try {
      const s = await session(hwd, orvalis, 'main');
      try {
        await until('the page', async () => (await s.run('return !!window.__ORVALIS__;')).ok, 90000, { retryThrown: true });
        for (let round = 1; round <= 2; round++) {
          const r = await s.run(`
            const t0 = performance.now();
            const accounts = window.__ORVALIS__.invoke('list_accounts').then((v) => ({ ok: v, ms: performance.now() - t0 }), (e) => ({ err: String(e), ms: performance.now() - t0 }));
            await new Promise((r) => setTimeout(r, 200));
            const t1 = performance.now();
            await window.__ORVALIS__.window.isMaximized();
            const op = performance.now() - t1;
            return { op, accounts: await accounts };`);
          assert.ok(r.ok, JSON.stringify(r));
          assert.ok(r.ok.op < 2000, `round ${round}: a window operation took ${r.ok.op} ms`);
          assert.ok(r.ok.accounts.ms < 10000, `round ${round}: the account list took ${r.ok.accounts.ms} ms`);
        }
      } finally {
        await s.end();
      }
    } finally {
      await hung.end();
    }
  });

  await test('the single-instance guard holds with a 90-character data folder and with a shared socket folder where another user holds the lock', async () => {
    const shared = join(work, 'shared-run');
    mkdirSync(shared);
    chmodSync(shared, 0o1777);
    const lock = join(shared, `${identifier}.sock.lock`);
    const other = ['--reuid=65534', '--regid=65534', '--clear-groups'];
    const isRoot = process.getuid() === 0;
    const long = join(work, 'd'.repeat(Math.max(1, 90 - work.length - 1)));
    const rows = [
      { name: 'a 90-character data folder, no runtime folder', env: { ...base, TARVEX_DATA_DIR: long, XDG_RUNTIME_DIR: undefined } },
    ];
    // A shared temporary folder where another user made every folder name a
    // fallback in it could take, before the player's first start.
    const sharedTmp = join(work, 'shared-tmp');
    mkdirSync(sharedTmp);
    chmodSync(sharedTmp, 0o1777);
    if (isRoot) {
      rows.push({ name: 'a shared runtime folder, another user holding the lock and the socket name', env: { ...base, TARVEX_DATA_DIR: freshData(), XDG_RUNTIME_DIR: shared }, foreign: true });
      rows.push({ name: 'a shared runtime folder, another user squatting the temporary folder names', env: { ...base, TARVEX_DATA_DIR: freshData(), XDG_RUNTIME_DIR: shared, TMPDIR: sharedTmp }, squat: true });
    } else console.log('# not root: the shared-folder rows need another user and are left out');
    assert.ok(long.length >= 90);
    write('api/v1/config.json', launcherConfig([{ id: 'ru', name: 'Россия', apiUrl: 'http://127.0.0.1:9/api/v1', dlUrl: 'http://127.0.0.1:9/dl' }]));
    try {
      for (const row of rows) {
        const theirs = [];
        if (row.foreign) {
          // One process of the other user holds the lock and listens at the socket's name.
          const py = `import fcntl,socket,time\nf=open(${JSON.stringify(lock)},'w')\nfcntl.flock(f,fcntl.LOCK_EX)\ns=socket.socket(socket.AF_UNIX)\ns.bind(${JSON.stringify(join(shared, `${identifier}.sock`))})\ns.listen()\ntime.sleep(600)`;
          theirs.push(start('setpriv', [...other, '/usr/bin/python3', '-c', py]));
          await until('the other user\'s lock and socket', () => existsSync(lock) && existsSync(join(shared, `${identifier}.sock`)));
          await sleep(300);
        }
        if (row.squat) {
          const uid = process.getuid();
          const names = [`orvalis-${uid}`, ...Array.from({ length: 12 }, (_, n) => `orvalis-${uid}-${n + 1}`)];
          execFileSync('setpriv', [...other, 'mkdir', '-m', '0700', ...names.map((n) => join(sharedTmp, n))]);
          assert.ok(existsSync(join(sharedTmp, names[0])));
        }
        const first = launch(row.env);
        try {
          await until(`${row.name}: the boot window`, () => mappedWindows(display).find(isBoot), 60000);
          const later = launch(row.env);
          // An unguarded later start would open windows of its own and run on.
          assert.equal(await Promise.race([exited(later), sleep(30000).then(() => 'still running')]), 0, `${row.name}: ${later.err}`);
          for (let look = 0; look < 30; look++) {
            assert.equal(mappedWindows(display).filter(isBoot).length, 1, `${row.name}: ${JSON.stringify(windows(display))}`);
            await sleep(100);
          }
          assert.doesNotMatch(first.err + later.err, /single instance/, row.name);
        } finally {
          await stop(first);
          for (const t of theirs) await stop(t);
        }
      }
    } finally {
      write('api/v1/config.json', launcherConfig([{ id: 'ru', name: 'Россия', apiUrl: '{{base}}/api/v1', dlUrl: '{{base}}/dl' }]));
    }
  });

  await test('a program path with a space or a % in it: xdg-open and gio open hand the link to the running copy', async () => {
    for (const folder of ['app dir', 'app%41dir']) {
      const dir = join(work, folder);
      mkdirSync(dir);
      copyFileSync(orvalis, join(dir, 'orvalis'));
      chmodSync(join(dir, 'orvalis'), 0o755);
      const env2 = { ...base, TARVEX_DATA_DIR: freshData() };
      rmSync(entry, { force: true });
      const first = launch(env2, [], join(dir, 'orvalis'));
      try {
        await until(`${folder}: the desktop entry`, () => existsSync(entry), 60000);
        for (const tool of [['xdg-open'], ['gio', 'open']]) {
          const n = dropped(first);
          execFileSync(tool[0], [...tool.slice(1), 'orvalis://auth/callback?code=abc'], { env: env2, stdio: 'pipe', timeout: 60000 });
          await until(`${folder}, ${tool[0]}: the link at the running copy`, () => dropped(first) >= n + 2, 30000);
        }
      } finally {
        await stop(first);
      }
    }
  });

  await test('a window whose web process is killed loads its page again (the boot window on its first check too); killed again and again, the program ends with a box', async () => {
    // The release document answers late, so that the boot view is killed inside its first check.
    scenario({ faults: { '/dl/launcher/latest.json': { delayMs: 8000 } } });
    const env2 = { ...base, TARVEX_DATA_DIR: freshData() };
    const first = launch(env2);
    try {
      await until('the boot window', () => mappedWindows(display).find(isBoot), 90000);
      await until('the first check asked', () => server.asked('/dl/launcher/latest.json') >= 1, 60000);
      killAll(await settledWebProcesses(first.pid));
      scenario();
      await until('the main window after the boot view loaded again', () => mappedWindows(display).find(isMain), 90000);
      assert.match(first.err, /window `boot`: its web process [a-z ]+; loading the page again/);
      // The main window's page, loaded again, asks the server again.
      await sleep(2000);
      let asked = server.requests().length;
      killAll(await settledWebProcesses(first.pid));
      await until('the main page asking again', () => server.requests().length > asked, 60000);
      // Past a few reloads a minute: a box that says so, then the end. The main window's page may already
      // have been loaded when the boot view was killed (its first kill then counts too): the kills stop
      // once the program has given up.
      for (let kill = 0; kill < 3 && first.exitCode === null && !/giving up/.test(first.err); kill++) {
        asked = server.requests().length;
        killAll(await settledWebProcesses(first.pid, () => first.exitCode !== null || /giving up/.test(first.err)));
        await sleep(1500);
      }
      const box = await until('the box', () => mappedWindows(display).find((w) => w.title === 'Orvalis' && !isMain(w) && !isBoot(w)), 30000);
      xdotool(display, ['windowactivate', '--sync', box.id, 'key', 'Return']);
      assert.equal(await Promise.race([exited(first), sleep(30000).then(() => 'still running')]), 1);
      assert.match(first.err, /giving up/);
    } finally {
      scenario();
      await stop(first);
    }
  });

  await test('on a 1024x600 screen the main window opens inside the work area', async () => {
    const small = await startDesktop(work, base, { from: 180, screen: '1024x600x24' });
    const env2 = { ...base, DISPLAY: small, TARVEX_DATA_DIR: freshData() };
    const first = launch(env2);
    try {
      const main = await until('the main window', () => mappedWindows(small).find((w) => w.title === 'Orvalis' && w.width > 460), 90000);
      await sleep(1000);
      const o = origin(small, main.id);
      const now = mappedWindows(small).find((w) => w.id === main.id);
      assert.ok(o.x >= 0 && o.y >= 0 && o.x + now.width <= 1024 && o.y + now.height <= 600, JSON.stringify({ o, now }));
    } finally {
      await stop(first);
    }
  });

  await bus.end();
}, () => rmSync(work, { recursive: true, force: true }));

// End-to-end test of the start-up road under Xvfb: the boot window's checks
// against community-server, the hand-over to the main window or to the
// updater, and the update itself through WebDriver (WebKitWebDriver).
//
//   node boot_e2e.mjs BIN_DIR KEY_FILE OUT_DIR
//
// Every process it starts it stops by its pid; a restarted launcher is found
// by its executable in the test's folder and stopped by its pid too.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import assert from 'node:assert/strict';
import {
  launcherConfig, mappedWindows, processesIn, scaled, script, session, sleep, start, startDisplay, startDriver, startServer, stop, storedZip, test,
  until, windows,
} from './harness.mjs';
import { privateEnv, startBus } from './desktop.mjs';

const [binDir, keyFile, outDir] = process.argv.slice(2);
const work = mkdtempSync(join(tmpdir(), 'orvalis-boot-e2e-'));
const root = join(work, 'server');
const appDir = join(work, 'app');
const app = join(appDir, 'orvalis');

const write = (rel, data) => {
  mkdirSync(dirname(join(root, rel)), { recursive: true });
  writeFileSync(join(root, rel), data);
};

// Region "ru" is this server (or a closed port when offline), "eu" always a closed port.
function config(online) {
  const closed = 'http://127.0.0.1:9';
  const ru = online ? '{{base}}' : closed;
  write('api/v1/config.json', launcherConfig([
    { id: 'ru', name: 'Россия', apiUrl: `${ru}/api/v1`, dlUrl: `${ru}/dl` },
    { id: 'eu', name: 'Европа', apiUrl: `${closed}/api/v1`, dlUrl: `${closed}/dl` },
  ]));
}

let archive = Buffer.alloc(0);
// The server signs the document with the development key as it serves it.
function release(version, minVersion) {
  write('dl/launcher/latest.json', JSON.stringify({
    version,
    minVersion,
    notes: 'Новый экран профиля;\nБыстрее запуск',
    platforms: { 'linux-x64': { url: 'launcher/app.zip', sha256: createHash('sha256').update(archive).digest('hex'), size: archive.length } },
  }));
}

await script(async () => {
  // HOME, the XDG folders and the session bus are the test's own, so the
  // single-instance socket, the desktop entry, the caches and the keyring the
  // program reaches stay inside the test's folder. The program's temporary
  // folder is one of the test's own too: the copy of the executable below
  // lies under /tmp, which would show the warning box before any window.
  const desk = join(work, 'desk');
  const bus = await startBus(join(work, 'bus'), privateEnv(desk));
  const env = { ...bus.env, TARVEX_DATA_DIR: join(work, 'data') };
  const display = await startDisplay(env);
  env.DISPLAY = display;

  // The launcher runs from a copy in the test's folder: the update replaces that copy.
  mkdirSync(appDir);
  copyFileSync(join(binDir, 'orvalis'), app);
  execFileSync('chmod', ['755', app]);
  archive = storedZip([['orvalis', readFileSync(join(binDir, 'orvalis'))]]);
  write('dl/launcher/app.zip', archive);
  // A slow download (about 6 s), so that its progress shows even when the page answers slowly.
  write('scenario.json', JSON.stringify({ faults: { '/dl/launcher/app.zip': { trickle: { bytes: Math.ceil(archive.length / 50), intervalMs: 120 } } } }));
  config(true);
  release('9.0.0', '9.0.0');
  const server = await startServer(binDir, root, join(work, 'server.log'), keyFile);
  env.TARVEX_BASE_URL = server.base;

  await test('a required release maps the 520x340 "Обновление Orvalis" window, unmaps the boot window and never the main one', async () => {
    const run = start(app, [], { env });
    try {
      const updater = await until('the updater window', () => mappedWindows(display).find((w) => w.title === 'Обновление Orvalis'), 90000);
      assert.deepEqual([updater.width, updater.height], [520, 340]);
      await until('the release document asked by both views', () => server.asked('/dl/launcher/latest.json') >= 2, 60000);
      // The boot window goes once its view has handed over; on a loaded
      // machine that can take a while after the updater's map.
      await until('the boot window unmapped', () => !mappedWindows(display).some((w) => w.width === 460 && w.height === 372), 60000);
      await sleep(scaled(1000));
      assert.deepEqual(mappedWindows(display).map((w) => [w.title, w.width, w.height]), [['Обновление Orvalis', 520, 340]], JSON.stringify(windows(display)));
      // The boot and updater views ask once each; the main window's page,
      // loaded hidden, may make its own quiet check (update notices are on
      // in a fresh install), and nothing asks more.
      const asked = server.asked('/dl/launcher/latest.json');
      assert.ok(asked >= 2 && asked <= 3, `latest.json asked ${asked} times`);
    } finally {
      await stop(run);
    }
  });

  await test('an up-to-date release shows the 1180x700 main window after boot_finish', async () => {
    release('0.3.1', '0.1.0');
    const run = start(app, [], { env });
    try {
      const main = await until('the main window', () => mappedWindows(display).find((w) => w.width === 1180 && w.height === 700), 90000);
      assert.equal(main.title, 'Orvalis');
      await sleep(scaled(1000));
      assert.deepEqual(mappedWindows(display).map((w) => [w.width, w.height]), [[1180, 700]], JSON.stringify(windows(display)));
      // The boot view's manifest step asked for the configuration.
      assert.ok(server.asked('/api/v1/config') >= 1);
      // The program ran in the test's own folders and on its bus, nothing of the caller's session.
      const seen = Object.fromEntries(readFileSync(`/proc/${run.pid}/environ`, 'utf8').split('\0').filter(Boolean).map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]));
      for (const name of ['HOME', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_RUNTIME_DIR', 'TMPDIR']) {
        assert.ok(seen[name]?.startsWith(desk + '/'), `${name}=${seen[name]}`);
      }
      assert.equal(seen.DBUS_SESSION_BUS_ADDRESS, bus.address);
      await until('the desktop entry in the private XDG_DATA_HOME', () => readdirSync(join(desk, 'share', 'applications')).some((f) => f.endsWith('.desktop') && f !== 'test-browser.desktop'), 60000);
    } finally {
      await stop(run);
    }
  });

  const wd = await startDriver(env);

  await test('all regions offline keep the boot window in the error stage', async () => {
    config(false);
    const s = await session(wd, app, 'boot');
    try {
      await until('the error stage', async () => (await s.text('.error-text')) !== null, 90000);
      // The driver's web view is the boot window.
      assert.equal((await s.run('return window.__ORVALIS__.window.label;')).ok, 'boot');
      assert.deepEqual(mappedWindows(display).map((w) => [w.title, w.width, w.height]), [['Orvalis', 460, 372]], JSON.stringify(windows(display)));
      assert.equal(await s.text('.error-title'), 'Нет связи с сервером Orvalis');
      assert.equal(await s.text('.error-text'), 'Ни одно зеркало не отвечает.');
      assert.equal(await s.text('.boot-footer'), 'нет ответа от зеркала');
      await sleep(scaled(1500));
      assert.equal(await s.text('.error-text'), 'Ни одно зеркало не отвечает.');
      writeFileSync(join(outDir, 'orvalis-boot-error.png'), await s.screenshot());
    } finally {
      await s.end();
      config(true);
    }
  });

  await test('the updater: Обновить shows progress, then the native text, and Перезапустить starts a new process', async () => {
    release('0.3.2', '0.1.0');
    const s = await session(wd, app, 'updater');
    const before = new Set(processesIn(appDir));
    try {
      await until('the notes', async () => (await s.text('.notes')) !== null, 90000);
      assert.equal(await s.text('.versions'), '0.3.1 → 0.3.2');
      assert.equal((await s.run('return window.__ORVALIS__.window.label;')).ok, 'updater');
      assert.deepEqual(mappedWindows(display).map((w) => [w.title, w.width, w.height]), [['Обновление Orvalis', 520, 340]], JSON.stringify(windows(display)));
      await s.clickText('Обновить');
      // The percentage and the details read in one look, while the download runs.
      const shown = await until('a download percentage', async () => {
        const r = (await s.run(`const t = (q) => document.querySelector(q)?.textContent ?? null; return { percent: t('.percent'), details: t('.details') };`)).ok;
        return r && r.percent && /^\d+%$/.test(r.percent) ? r : null;
      }, 60000);
      assert.match(shown.details ?? '', /^app-0\.3\.2/, JSON.stringify(shown));
      writeFileSync(join(outDir, 'orvalis-updater-downloading.png'), await s.screenshot());
      await until('the done card', async () => (await s.text('.done-title')) === 'Обновление применено', 120000);
      assert.equal(await s.text('.done-text'), 'обновление 0.3.2 применено, перезапустите лаунчер');
      assert.equal(statSync(app).size, archive.length - 22 - 2 * 'orvalis'.length - 30 - 46);
      writeFileSync(join(outDir, 'orvalis-updater-done.png'), await s.screenshot());
      // The replaced build stays beside the new one until the next start.
      assert.ok(existsSync(join(appDir, 'orvalis.old')));
      const cmdline = (pid) => readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      const driven = [...before].map(cmdline);
      await s.run(`setTimeout(() => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Перезапустить').click(), 50);`);
      // A new process running the new build (a child not yet through its exec still shows the old one).
      const exe = (pid) => { try { return readlinkSync(`/proc/${pid}/exe`); } catch { return null; } };
      const fresh = await until('a new launcher process', () => processesIn(appDir).find((p) => !before.has(p) && exe(p) === app), 60000);
      try {
        // With the arguments of the one it replaces; its start removes the old copy.
        assert.ok(driven.includes(cmdline(fresh)), JSON.stringify([driven, cmdline(fresh)]));
        await until('the old copy removed by the new start', () => !existsSync(join(appDir, 'orvalis.old')), 60000);
      } finally {
        process.kill(fresh, 'SIGTERM');
      }
    } finally {
      await s.end();
    }
  });
  await bus.end();
}, () => {
  for (const pid of processesIn(appDir)) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // Already gone.
    }
  }
  rmSync(work, { recursive: true, force: true });
});

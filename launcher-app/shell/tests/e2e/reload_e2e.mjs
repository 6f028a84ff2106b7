// A window whose web process dies while something of the launcher runs gets
// that state back when its page loads again: the main window a game that
// runs (its launch panel with "Убить игру"), the updater an apply under way
// (its download, then its end); and the ended web processes leave no zombie. Under Xvfb with openbox, a private session
// bus with an unlocked gnome-keyring, the demo data of the build served by
// community-server, driven over WebDriver.
//
//   node reload_e2e.mjs BIN_DIR KEY_FILE OUT_DIR [PROGRAM]
//
// PROGRAM (the built orvalis by default) is the launcher under test: the rows
// run it from copies in the test's folder, found and stopped by their pids.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import assert from 'node:assert/strict';
import { processesIn, scaled, script, session, startDriver, startServer, storedZip, test, until } from './harness.mjs';
import { privateEnv, programCopy, startBus, startDesktop, webProcesses } from './desktop.mjs';

const [binDir, keyFile, outDir, program = join(binDir, 'orvalis')] = process.argv.slice(2);
const work = mkdtempSync(join(tmpdir(), 'orvalis-reload-e2e-'));
const root = join(work, 'server');
const write = (rel, data) => {
  mkdirSync(dirname(join(root, rel)), { recursive: true });
  writeFileSync(join(root, rel), data);
};
let archive = Buffer.alloc(0);
// The server signs the release document with the development key as it serves it.
const release = (version, minVersion) => write('dl/launcher/latest.json', JSON.stringify({
  version, minVersion, notes: 'Быстрее запуск',
  platforms: { 'linux-x64': { url: 'launcher/app.zip', sha256: createHash('sha256').update(archive).digest('hex'), size: archive.length } },
}));

let copies = 0;
const copyOfProgram = () => programCopy(join(work, `app-${++copies}`), program);

// The web processes of the copy in `dir` once none has come or gone for a
// second and a half (one killed while it starts up takes WebKit's process
// launcher, and the program with it, down).
async function settledWebProcesses(dir) {
  let seen = '';
  let since = Date.now();
  return until('the web processes settled', () => {
    const now = processesIn(dir).flatMap((p) => webProcesses(p)).sort((a, b) => a - b);
    if (now.join(',') !== seen) {
      seen = now.join(',');
      since = Date.now();
      return undefined;
    }
    return now.length > 0 && Date.now() - since >= 1500 ? [now] : undefined;
  }, 60000).then(([pids]) => pids);
}
const killAll = (pids) => pids.forEach((p) => { try { process.kill(p, 'SIGKILL'); } catch { /* gone */ } });
// The ended children (zombies) of the process `pid`.
const zombiesOf = (pid) => readdirSync('/proc').filter((n) => /^\d+$/.test(n)).flatMap((n) => {
  try {
    const stat = readFileSync(`/proc/${n}/stat`, 'utf8');
    const [state, ppid] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return state === 'Z' && Number(ppid) === pid ? [`${n} ${stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'))}`] : [];
  } catch {
    return [];
  }
});

await script(async () => {
  const desk = join(work, 'desk');
  const base = privateEnv(desk);
  const display = await startDesktop(work, base, { from: 200 });
  base.DISPLAY = display;
  const bus = await startBus(join(work, 'bus'), base, { keyring: true });
  const env = { ...bus.env, TARVEX_DATA_DIR: join(work, 'data') };

  cpSync(join(outDir, 'demo'), root, { recursive: true });
  // Named as the copies' executable, which the apply replaces.
  archive = storedZip([['orvalis-bin', readFileSync(program)]]);
  write('dl/launcher/app.zip', archive);
  // A slow download (about 8 s), so that the page is loaded again inside it.
  const scenario = JSON.parse(readFileSync(join(root, 'scenario.json'), 'utf8'));
  scenario.faults = { '/dl/launcher/app.zip': { trickle: { bytes: Math.ceil(archive.length / 60), intervalMs: 130 } } };
  write('scenario.json', JSON.stringify(scenario));
  release('0.0.1', '0.0.1');
  const server = await startServer(binDir, root, join(work, 'server.log'), keyFile);
  env.TARVEX_BASE_URL = server.base;
  const wd = await startDriver(env);
  const xdotool = (args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  // WebKit ends a page's automation session when its web process dies: a page
  // loaded again after that is reached through the desktop only, by a press
  // where the page loaded again by the driver showed its button.
  const spotOf = (s, label) => s.run(`const b = [...document.querySelectorAll('button')].find((e) => e.textContent.trim() === ${JSON.stringify(label)});
    if (!b) return null;
    const r = b.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`).then((r) => r.ok);
  // The window named `title`, or the shown window of the process `pid`.
  const windowOrigin = (title, pid) => {
    const id = xdotool(['search', '--onlyvisible', ...(pid ? ['--pid', String(pid)] : ['--name', `^${title}$`])]).trim().split('\n')[0];
    const info = execFileSync('xwininfo', ['-id', id, '-display', display], { encoding: 'utf8' });
    return { id, x: +/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1], y: +/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1] };
  };

  await test('the main window\'s web process killed during a game: the page loaded again shows the game\'s launch panel with "Убить игру"', async () => {
    // Signed in as demo, with the demo client installed behind a "JVM" that notes its pid and sleeps.
    execFileSync(join(binDir, 'orvalis-cmd'), ['auth_password_login', JSON.stringify({ username: 'demo', password: 'demo' })], { env, stdio: 'pipe' });
    const data = env.TARVEX_DATA_DIR;
    mkdirSync(join(data, 'instances', 'demo', 'main'), { recursive: true });
    copyFileSync(join(root, 'dl', 'clients', 'demo', 'index.json'), join(data, 'instances', 'demo', 'manifest.json'));
    const java = join(data, 'runtimes', 'java-17', 'bin', 'java');
    mkdirSync(dirname(java), { recursive: true });
    writeFileSync(java, `#!/bin/sh\necho $$ > '${work}/game.pid'\nexec sleep 600\n`, { mode: 0o755 });
    const copy = copyOfProgram();
    const s = await session(wd, copy.exe, 'main');
    let game = 0;
    try {
      const killButton = `return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Убить игру');`;
      await until('the page', async () => (await s.run('return !!window.__ORVALIS__;')).ok, 90000, { retryThrown: true });
      const launched = await s.run(`return await window.__ORVALIS__.invoke('launch', { clientId: 'demo' });`);
      assert.deepEqual(launched, { ok: null }, JSON.stringify(launched));
      game = Number(await until('the game', () => existsSync(join(work, 'game.pid')) && readFileSync(join(work, 'game.pid'), 'utf8').trim(), 30000));
      // The page that launched the game does not follow it (the launch came from outside its buttons)
      // until it is loaded again.
      assert.equal((await s.run(killButton)).ok, false);
      await wd('POST', `${s.path}/refresh`, {});
      await until('"Убить игру" on the page loaded again', async () => (await s.run(killButton)).ok, 60000, { retryThrown: true });
      assert.equal((await s.run(`return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Играть');`)).ok, false);
      const spot = await spotOf(s, 'Убить игру');
      // Its web process killed: the page loaded again in a new one has "Убить игру" at the same spot, and it ends the game.
      const killed = await settledWebProcesses(copy.dir);
      killAll(killed);
      await until('a new web process', () => { const now = processesIn(copy.dir).flatMap((p) => webProcesses(p)); return now.length > 0 && now.every((p) => !killed.includes(p)); }, 60000);
      await until('the game ended by "Убить игру" on the page loaded again', () => {
        try {
          process.kill(game, 0);
        } catch {
          return true;
        }
        const o = windowOrigin('Orvalis');
        xdotool(['mousemove', String(o.x + spot.x), String(o.y + spot.y), 'click', '1']);
        // One press at a time: once the game has ended, "Играть" takes the spot.
        return until('the game ended', () => { try { process.kill(game, 0); return false; } catch { return true; } }, 8000).catch(() => false);
      }, 90000);
      assert.match(copy.said(), /web process [a-z ]+; loading the page again/);
      game = 0;
    } finally {
      for (const pid of [game, Number(readFileSync(join(work, 'game.pid'), 'utf8'))]) if (pid) try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
      await s.end();
    }
  });

  await test('a web process that ends leaves no zombie: after three restarts of the main window\'s the program has no ended child', async () => {
    const copy = copyOfProgram();
    const s = await session(wd, copy.exe, 'main');
    try {
      await until('the page', async () => (await s.run('return !!window.__ORVALIS__;')).ok, 90000, { retryThrown: true });
      const [app] = processesIn(copy.dir);
      for (let round = 0; round < 3; round++) {
        const killed = await settledWebProcesses(copy.dir);
        killAll(killed);
        await until('a new web process', () => { const now = processesIn(copy.dir).flatMap((p) => webProcesses(p)); return now.length > 0 && now.every((p) => !killed.includes(p)); }, 60000);
      }
      await settledWebProcesses(copy.dir);
      // Each ended web process leaves its sandbox's inner process to the program, the subreaper.
      await until('no ended child of the program', () => zombiesOf(app).length === 0, scaled(20000)).catch(() => {
        throw new Error(`zombies of the program: ${zombiesOf(app).join(', ')}`);
      });
    } finally {
      await s.end();
    }
  });

  await test('the updater\'s page loaded again during a download shows the download, never "Обновить", then the apply\'s end', async () => {
    release('9.9.9', '0.1.0');
    const copy = copyOfProgram();
    const s = await session(wd, copy.exe, 'updater');
    try {
      await until('the notes', async () => (await s.text('.notes')) !== null, 90000, { retryThrown: true });
      await s.clickText('Обновить');
      await until('a download percentage', async () => /^\d+%$/.test((await s.text('.percent')) ?? ''), 60000);
      await wd('POST', `${s.path}/refresh`, {});
      const seen = await until('the page loaded again', async () => {
        const r = await s.run(`const t = (q) => document.querySelector(q)?.textContent ?? null;
          return { percent: t('.percent'), done: t('.done-title'), notes: t('.notes'),
                   update: [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Обновить') };`);
        return r.ok && (r.ok.percent !== null || r.ok.done !== null || r.ok.notes !== null) ? r.ok : undefined;
      }, 60000, { retryThrown: true });
      assert.ok(seen.percent !== null || seen.done !== null, JSON.stringify(seen));
      assert.equal(seen.update, false, `the page offers "Обновить" during the apply: ${JSON.stringify(seen)}`);
      await until('the done card', async () => (await s.text('.done-title')) === 'Обновление применено', 120000, { retryThrown: true });
      assert.equal(await s.text('.done-text'), 'обновление 9.9.9 применено, перезапустите лаунчер');
    } finally {
      await s.end();
      release('0.0.1', '0.0.1');
    }
  });

  await test('the updater\'s web process killed during a download: its page loaded again does not start over, shows the apply\'s end, and «Перезапустить» restarts', async () => {
    release('9.9.9', '0.1.0');
    const copy = copyOfProgram();
    const s = await session(wd, copy.exe, 'updater');
    try {
      await until('the notes', async () => (await s.text('.notes')) !== null, 90000, { retryThrown: true });
      const [app] = processesIn(copy.dir);
      const spot = await spotOf(s, 'Обновить');
      const swapped = statSync(copy.bin).ino;
      const downloads = server.asked('/dl/launcher/app.zip');
      await s.clickText('Обновить');
      await until('a download percentage', async () => /^\d+%$/.test((await s.text('.percent')) ?? ''), 60000);
      const checks = server.asked('/dl/launcher/latest.json');
      killAll(processesIn(copy.dir).flatMap((p) => webProcesses(p)));
      await until('a new web process', () => processesIn(copy.dir).flatMap((p) => webProcesses(p)).length > 0, 60000);
      // The apply goes on without the page: it ends by putting the new build in place of the copy's.
      await until('the apply\'s end', () => statSync(copy.bin).ino !== swapped, 120000);
      // A page that started over would have checked for the release again (and offered "Обновить").
      assert.equal(server.asked('/dl/launcher/latest.json'), checks, 'the page loaded again checked for the release anew');
      // «Перезапустить», where the page loaded again shows it, ends this copy (for the new build).
      await until('the restart by «Перезапустить» on the page loaded again', () => {
        try {
          process.kill(app, 0);
        } catch {
          return true;
        }
        const o = windowOrigin(null, app);
        xdotool(['mousemove', String(o.x + spot.x), String(o.y + spot.y), 'click', '1']);
        return until('the copy ended', () => { try { process.kill(app, 0); return false; } catch { return true; } }, 4000).catch(() => false);
      }, 60000);
      assert.equal(server.asked('/dl/launcher/app.zip'), downloads + 1, 'one download');
      assert.match(copy.said(), /web process [a-z ]+; loading the page again/);
    } finally {
      await s.end();
      release('0.0.1', '0.0.1');
    }
  });

  await bus.end();
}, () => {
  for (let n = 1; n <= copies; n++) {
    for (const pid of processesIn(join(work, `app-${n}`))) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // Already gone.
      }
    }
  }
  rmSync(work, { recursive: true, force: true });
});

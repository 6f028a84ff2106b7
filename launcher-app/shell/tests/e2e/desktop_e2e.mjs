// The program on a desktop with a window manager (openbox) under Xvfb: what
// a later start does to windows the player has not been shown yet, what a
// focus request does to a minimised window, and the double press on a drag
// bar, pressed with the X server's own test pointer (xdotool).
//
//   node desktop_e2e.mjs BIN_DIR OUT_DIR
//
// The display is one of :140-:159. Every process it starts it stops by its pid.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import assert from 'node:assert/strict';
import {
  launcherConfig, mappedWindows, script, session, sleep, start, startDriver, startServer, stop, test, until, windows,
} from './harness.mjs';
import { startDesktop, webProcesses } from './desktop.mjs';

const [binDir, outDir] = process.argv.slice(2);
const orvalis = join(binDir, 'orvalis');
const work = mkdtempSync(join(tmpdir(), 'orvalis-desktop-e2e-'));
const root = join(work, 'server');
const write = (rel, data) => {
  mkdirSync(dirname(join(root, rel)), { recursive: true });
  writeFileSync(join(root, rel), data);
};

const xprop = (display, id, prop) =>
  execFileSync('xprop', ['-display', display, '-id', id, prop], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
const xdotool = (display, args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'pipe', 'ignore'] });
function origin(display, id) {
  const info = execFileSync('xwininfo', ['-id', id, '-display', display], { encoding: 'utf8' });
  return { x: +/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1], y: +/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1] };
}

await script(async () => {
  mkdirSync(join(work, 'tmp'));
  mkdirSync(join(work, 'run'), { mode: 0o700 });
  const env = {
    ...process.env, LANG: 'C', NO_AT_BRIDGE: '1', TARVEX_DATA_DIR: join(work, 'data'), XDG_RUNTIME_DIR: join(work, 'run'),
    XDG_DATA_HOME: join(work, 'share'), XDG_CONFIG_HOME: join(work, 'config'), HOME: join(work, 'home'), TMPDIR: join(work, 'tmp'),
  };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  delete env.WAYLAND_DISPLAY;
  const display = await startDesktop(work, env);
  env.DISPLAY = display;

  // No region answers, so the boot view stays in its error stage and never hands over to the main window.
  write('api/v1/config.json', launcherConfig([{ id: 'ru', name: 'Россия', apiUrl: 'http://127.0.0.1:9/api/v1', dlUrl: 'http://127.0.0.1:9/dl' }]));
  const server = await startServer(binDir, root, join(work, 'server.log'));
  env.TARVEX_BASE_URL = server.base;

  await test('a sign-in link handed over while the boot window checks leaves the main window unmapped; closing the boot window ends the program', async () => {
    const first = start(orvalis, [], { env });
    try {
      await until('the boot window', () => mappedWindows(display).find((w) => w.width === 460 && w.height === 372), 90000);
      await until('the boot view asking for the regions', () => server.asked('/api/v1/config') >= 1, 90000);
      for (let round = 1; round <= 3; round++) {
        const second = start(orvalis, [`orvalis://auth/callback?code=boot${round}`], { env });
        const code = await new Promise((r) => (second.exitCode !== null ? r(second.exitCode) : second.once('exit', (c) => r(c))));
        assert.equal(code, 0, `round ${round}: the later start's exit`);
        // The running copy acts on the link within moments of the hand-over (before the mend, the main
        // window was mapped at once); it is watched for a good while after.
        for (let look = 0; look < 30; look++) {
          assert.deepEqual(mappedWindows(display).map((w) => [w.width, w.height]), [[460, 372]], JSON.stringify(windows(display)));
          await sleep(100);
        }
      }
      // Closed by the window manager (its close key), the boot window ends the program as its own close button does.
      const boot = mappedWindows(display).find((w) => w.width === 460 && w.height === 372);
      const ended = new Promise((r) => (first.exitCode !== null ? r(first.exitCode) : first.once('exit', (c) => r(c))));
      // The key reaches the window manager only once the window has its focus: pressed again while the program runs.
      let code = 'still running';
      for (let press = 0; press < 6 && code === 'still running'; press++) {
        try {
          xdotool(display, ['windowactivate', '--sync', boot.id, 'key', 'alt+F4']);
        } catch {
          // The window has gone meanwhile: the program is on its way out.
        }
        code = await Promise.race([ended, sleep(10000).then(() => 'still running')]);
      }
      assert.equal(code, 0, 'the end after the close key');
    } finally {
      await stop(first);
    }
  });

  await test('a window is mapped once its page is laid out: never while its web process has drawn nothing, and a few seconds after it was asked for when the page never comes', async () => {
    const asked = server.asked('/api/v1/config');
    const app = start(orvalis, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let said = '';
    app.stderr.on('data', (d) => { said += d; });
    // Every web process of the program is held as soon as it appears, before it can lay the page out, as a
    // machine too busy to run it would hold it.
    const held = new Set();
    let heldAt = null;
    let mappedAt = null;
    let saidWhenMapped = '';
    try {
      const t0 = performance.now();
      for (let round = 0; mappedAt === null && performance.now() - t0 < 60000; round++) {
        for (const p of webProcesses(app.pid)) {
          if (held.has(p)) continue;
          process.kill(p, 'SIGSTOP');
          held.add(p);
          heldAt ??= performance.now();
        }
        if (round % 10 === 0 && mappedWindows(display).some((w) => w.width === 460 && w.height === 372)) {
          mappedAt = performance.now();
          // What the program wrote before the window was seen is read in the loop's next pass.
          await new Promise((r) => setImmediate(r));
          saidWhenMapped = said;
        }
        await sleep(5);
      }
      console.log(`# held ${held.size} web process(es) ${Math.round(heldAt - t0)} ms after the start; the boot window mapped ${Math.round(mappedAt - t0)} ms after the start`);
      assert.ok(heldAt !== null, 'a web process of the program was seen');
      assert.ok(mappedAt !== null, 'the boot window was mapped in the end');
      // Before the mend it was mapped at once, black until the page came; now only when the wait for the page
      // ends (3 s after it was asked for), which the program says as it maps it.
      assert.match(saidWhenMapped, /window `boot`: its page is not laid out yet; shown as it is/);
      // Let go, the page comes and the program goes on.
      held.forEach((p) => { try { process.kill(p, 'SIGCONT'); } catch { /* gone */ } });
      held.clear();
      await until('the boot view asking for the regions', () => server.asked('/api/v1/config') > asked, 90000);
      assert.equal(app.exitCode, null, 'the program still runs');
    } finally {
      held.forEach((p) => { try { process.kill(p, 'SIGCONT'); } catch { /* gone */ } });
      await stop(app);
    }
  });

  await test('a web process that stops answering gets a notice with "Подождать" and "Перезапустить окно"; the restart and the exit leave no web process behind', async () => {
    const app = start(orvalis, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let said = '';
    app.stderr.on('data', (d) => { said += d; });
    const held = new Set();
    const hold = () => {
      for (const p of webProcesses(app.pid)) {
        if (held.has(p)) continue;
        process.kill(p, 'SIGSTOP');
        held.add(p);
      }
    };
    const alive = (p) => { try { process.kill(p, 0); return !/^[^)]*\) Z/.test(readFileSync(`/proc/${p}/stat`, 'utf8')); } catch { return false; } };
    const isBoot = (w) => w.width === 460 && w.height === 372;
    try {
      await until('the boot window', () => mappedWindows(display).find(isBoot), 90000);
      await until('the boot view asking for the regions', () => server.asked('/api/v1/config') >= 1, 90000);
      const boot = mappedWindows(display).find(isBoot);
      hold();
      assert.ok(held.size > 0, 'a web process of the program');
      // Input the stopped process cannot take: its answer is then awaited, and missed.
      let notice;
      await until('the notice over the window', () => {
        try { xdotool(display, ['mousemove', '--window', boot.id, '120', '200', 'click', '1', 'key', 'Tab']); } catch { /* busy */ }
        notice = mappedWindows(display).find((w) => !isBoot(w));
        return notice && /does not answer; asking the player/.test(said);
      }, 90000).catch((e) => { throw new Error(`${e.message}; the program said: ${said}`); });
      // Before the mend the window stayed frozen with no word; its web process was left stopped.
      const stopped = [...held];
      // "Перезапустить окно", the second of the two buttons along the notice's foot.
      await until('the restart', () => {
        try {
          xdotool(display, ['mousemove', '--window', notice.id, String(Math.round(notice.width * 0.8)), String(notice.height - 22), 'click', '1']);
        } catch { /* gone */ }
        return /the player restarts its web process/.test(said) && /loading the page again/.test(said);
      }, 30000).catch((e) => { throw new Error(`${e.message}; the program said: ${said}; notice ${JSON.stringify(notice)}`); });
      // The boot window's own web process (the hidden main window's stays held).
      await until('the stopped web process ended', () => stopped.some((p) => !alive(p)), 30000);
      await until('a new web process for the page', () => webProcesses(app.pid).some((p) => !stopped.includes(p)), 60000);
      // Stopped again, the program's end still ends it.
      hold();
      const again = [...held].filter(alive);
      assert.ok(again.length > 0, 'the new web process');
      const ended = new Promise((r) => (app.exitCode !== null ? r(app.exitCode) : app.once('exit', (c) => r(c))));
      let code = 'still running';
      for (let press = 0; press < 6 && code === 'still running'; press++) {
        try {
          const w = mappedWindows(display).find(isBoot);
          if (w) xdotool(display, ['windowactivate', '--sync', w.id, 'key', 'alt+F4']);
        } catch { /* gone */ }
        code = await Promise.race([ended, sleep(10000).then(() => 'still running')]);
      }
      assert.equal(code, 0, `the end after the close key: ${said}`);
      await until('no web process left', () => again.every((p) => !alive(p)), 30000);
    } finally {
      held.forEach((p) => { try { process.kill(p, 'SIGCONT'); } catch { /* gone */ } });
      await stop(app);
    }
  });

  const wd = await startDriver(env);

  await test('open_updater on a minimised updater window leaves it minimised and asks for attention', async () => {
    const s = await session(wd, orvalis, 'updater');
    try {
      const updater = await until('the updater window', () => mappedWindows(display).find((w) => w.title === 'Обновление Orvalis'), 90000);
      for (let round = 1; round <= 3; round++) {
        assert.equal((await s.run('await window.__ORVALIS__.window.minimize();')).err, undefined);
        await until('the window minimised', () => /Iconic/.test(xprop(display, updater.id, 'WM_STATE')), 30000);
        const r = await s.run(`return await window.__ORVALIS__.invoke('open_updater');`);
        assert.deepEqual(r, { ok: null });
        await until('a call for attention', () => /DEMANDS_ATTENTION/.test(xprop(display, updater.id, '_NET_WM_STATE')), 30000);
        for (let look = 0; look < 10; look++) {
          assert.match(xprop(display, updater.id, 'WM_STATE'), /Iconic/);
          await sleep(100);
        }
        // Restored by the window manager (as from the taskbar), it is shown and answers again.
        xdotool(display, ['windowactivate', updater.id]);
        await until('the window restored', () => /Normal/.test(xprop(display, updater.id, 'WM_STATE')), 30000);
        await until('the call for attention answered', () => !/DEMANDS_ATTENTION/.test(xprop(display, updater.id, '_NET_WM_STATE')), 30000);
      }
    } finally {
      await s.end();
    }
  });

  await test('a double press on the empty part of the drag bar toggles maximise every time; a press and a pull moves the window', async () => {
    const s = await session(wd, orvalis, 'main');
    try {
      const main = await until('the main window', () => mappedWindows(display).find((w) => w.width >= 1080 && w.title === 'Orvalis'), 90000);
      await until('the drag bar', async () => (await s.run(`return !!document.querySelector('[data-drag-region]');`)).ok, 90000);
      // A point of the bar where the bar itself, not one of its items, is pressed.
      const barPoint = async () => {
        const r = await s.run(`
          const bar = document.querySelector('[data-drag-region]');
          const box = bar.getBoundingClientRect();
          const y = Math.round(box.top + box.height / 2);
          const mid = Math.round(box.left + box.width / 2);
          for (let d = 0; d < box.width / 2; d += 7) {
            for (const x of [mid - d, mid + d]) if (document.elementFromPoint(x, y) === bar) return { x, y };
          }
          return null;`);
        assert.ok(r.ok, JSON.stringify(r));
        const o = origin(display, main.id);
        return { x: o.x + r.ok.x, y: o.y + r.ok.y };
      };
      const maximised = async () => (await s.run('return await window.__ORVALIS__.window.isMaximized();')).ok;
      assert.equal(await maximised(), false);
      for (let round = 1; round <= 8; round++) {
        const p = await barPoint();
        xdotool(display, ['mousemove', String(p.x), String(p.y), 'click', '--repeat', '2', '--delay', '80', '1']);
        const want = round % 2 === 1;
        await until(`round ${round}: maximised ${want}`, async () => (await maximised()) === want, 30000);
        // Past the double-click time, so that the next round starts afresh.
        await sleep(700);
      }
      // One press without a pull neither moves nor maximises.
      const still = origin(display, main.id);
      const p = await barPoint();
      xdotool(display, ['mousemove', String(p.x), String(p.y), 'click', '1']);
      await sleep(1000);
      assert.deepEqual(origin(display, main.id), still);
      assert.equal(await maximised(), false);
      // A press and a pull moves it by the pull, also when the page is slow
      // to answer the press (its thread held for 600 ms, as on a busy
      // machine). The shell starts the move at the first motion after the
      // page has asked for it, which can come after the pull's last step: the
      // pointer is then nudged at the end point, as a hand holding the button
      // would, until the window follows, and let go there once the window is
      // where it belongs.
      for (const heldMs of [0, 600]) {
        const from = origin(display, main.id);
        const q = await barPoint();
        if (heldMs > 0) {
          await s.run(`window.addEventListener('mousedown', () => { const t = Date.now() + ${heldMs}; while (Date.now() < t); }, { capture: true, once: true });`);
        }
        xdotool(display, ['mousemove', String(q.x), String(q.y), 'mousedown', '1']);
        for (let step = 1; step <= 6; step++) {
          xdotool(display, ['mousemove', String(q.x + 10 * step), String(q.y + 8 * step)]);
          await sleep(50);
        }
        const to = { x: q.x + 60, y: q.y + 48 };
        let nudge = 0;
        const moved = await until(`held ${heldMs} ms: the window moved`, () => {
          const o = origin(display, main.id);
          if (o.x !== from.x || o.y !== from.y) return o;
          nudge ^= 1;
          xdotool(display, ['mousemove', String(to.x + nudge), String(to.y)]);
          return null;
        }, 30000);
        xdotool(display, ['mousemove', String(to.x), String(to.y)]);
        await until('the window at the end of the pull', () => {
          const o = origin(display, main.id);
          return o.x - from.x === 60 && o.y - from.y === 48;
        }, 30000).catch(() => {});
        xdotool(display, ['mouseup', '1']);
        await sleep(500);
        const end = origin(display, main.id);
        assert.deepEqual([end.x - from.x, end.y - from.y], [60, 48], JSON.stringify({ heldMs, from, moved, end }));
      }
      writeFileSync(join(outDir, 'orvalis-desktop-main.png'), await s.screenshot());
    } finally {
      await s.end();
    }
  });
}, () => rmSync(work, { recursive: true, force: true }));

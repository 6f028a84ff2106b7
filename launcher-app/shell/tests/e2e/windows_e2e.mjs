// End-to-end test of the window shell under Xvfb: the windows the program
// maps, and the page bridge driven over WebDriver (WebKitWebDriver).
//
//   node windows_e2e.mjs BIN_DIR OUT_DIR
//
// Every process it starts (Xvfb, orvalis, the driver) it stops by its pid.
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { scaled, script, sleep, start, startDisplay, startDriver, test, until, windows } from './harness.mjs';

const [binDir, outDir] = process.argv.slice(2);
const orvalis = join(binDir, 'orvalis');
const data = mkdtempSync(join(tmpdir(), 'orvalis-e2e-'));

// The X windows titled "Orvalis" with their map state, size and depth.
const orvalisWindows = (display) => windows(display).filter((w) => w.title === 'Orvalis');

// A key pressed on the window `id` (the pointer moved onto it: without a window manager the focus follows it).
function press(id, keys) {
  execFileSync('xdotool', ['mousemove', '--window', id, '20', '20', 'key', keys], { env: { ...process.env, DISPLAY: env.DISPLAY } });
}

// The desktop entry and the single-instance socket stay inside the test's
// folder. The program's temporary folder is one of the test's own, so that
// an executable under /tmp (a checkout there) shows no warning box first.
const temp = join(data, 'tmp');
mkdirSync(temp);
// The windows that start-up maps are checked with no server behind them: a
// server that answers every boot check (the demo one) hands boot over to main
// at once. The page under WebDriver talks to the given server.
const noServer = 'http://127.0.0.1:9';

const env = { ...process.env, DISPLAY: undefined, XDG_RUNTIME_DIR: undefined, XDG_DATA_HOME: join(data, 'share'), TARVEX_DATA_DIR: join(data, 'orvalis'), TARVEX_BASE_URL: process.env.ORVALIS_E2E_BASE_URL || noServer, TMPDIR: temp, LANG: 'C', NO_AT_BRIDGE: '1' };

await script(async () => {
  // With a compositor, so that the transparent window corners show.
  const display = await startDisplay(env);
  env.DISPLAY = display;
  const startEnv = { ...env, TARVEX_BASE_URL: noServer };

  await test('the program maps only the 460x372 boot window, with a 32-bit visual', async () => {
    const app = start(orvalis, [], { env: startEnv });
    const shown = await until('a mapped Orvalis window', () => { const m = orvalisWindows(display).filter((w) => w.mapped); return m.length ? m : null; }, 90000);
    await sleep(scaled(1000));
    const all = orvalisWindows(display);
    const mapped = all.filter((w) => w.mapped);
    assert.equal(mapped.length, 1, JSON.stringify(all));
    assert.deepEqual([mapped[0].width, mapped[0].height, mapped[0].depth], [460, 372, 32]);
    assert.ok(!all.some((w) => w.mapped && w.width === 1180), 'main must stay unmapped');
    assert.ok(shown.length === 1);
    process.kill(app.pid, 'SIGTERM');
    await new Promise((r) => (app.exitCode !== null ? r() : app.once('exit', r)));
  });

  await test('a copy inside the temporary folder shows the warning box first; after its OK the boot window', async () => {
    const copy = join(temp, 'orvalis');
    copyFileSync(orvalis, copy);
    execFileSync('chmod', ['755', copy]);
    const app = start(copy, [], { env: startEnv });
    try {
      const shown = await until('the warning box', () => orvalisWindows(display).find((w) => w.mapped), 90000);
      // The box waits for its OK: the start-up goes no further meanwhile.
      await sleep(scaled(1500));
      const mapped = orvalisWindows(display).filter((w) => w.mapped);
      assert.deepEqual(mapped.map((w) => w.id), [shown.id], JSON.stringify(mapped));
      assert.ok(shown.width !== 460 && shown.width !== 1180, JSON.stringify(shown));
      press(shown.id, 'Return');
      const boot = await until('the boot window after the OK', () => orvalisWindows(display).find((w) => w.mapped && w.width === 460 && w.height === 372), 90000);
      assert.ok(!orvalisWindows(display).some((w) => w.id === shown.id && w.mapped));
      assert.equal(boot.depth, 32);
    } finally {
      process.kill(app.pid, 'SIGTERM');
      await new Promise((r) => (app.exitCode !== null || app.signalCode !== null ? r() : app.once('exit', r)));
      rmSync(copy, { force: true });
    }
  });

  // TARVEX_WEBVIEW2_SETUP=fail: every install step fails, so the prompts come one after another as boxes.
  const prompts = [
    ['No at the first prompt ends the start with 0', ['alt+n']],
    ['Yes at the first prompt leads to the last one; its No ends the start with 0', ['alt+y', 'alt+n']],
  ];
  for (const [name, answers] of prompts) {
    await test(`web-runtime prompts under a display: ${name}, no window`, async () => {
      const app = start(orvalis, [], { env: { ...startEnv, TARVEX_WEBVIEW2_SETUP: 'fail' } });
      const ended = new Promise((r) => (app.exitCode !== null ? r(app.exitCode) : app.once('exit', (code) => r(code))));
      try {
        const seen = new Set();
        for (const key of answers) {
          const box = await until('a prompt', () => {
            const mapped = orvalisWindows(display).filter((w) => w.mapped);
            assert.ok(!mapped.some((w) => w.width === 460 || w.width === 1180), JSON.stringify(mapped));
            return mapped.find((w) => !seen.has(w.id));
          }, 90000);
          seen.add(box.id);
          press(box.id, key);
        }
        const code = await Promise.race([ended, sleep(60000).then(() => 'still running')]);
        assert.equal(code, 0);
        assert.equal(seen.size, answers.length);
      } finally {
        if (app.exitCode === null && app.signalCode === null) process.kill(app.pid, 'SIGTERM');
        await ended;
      }
    });
  }

  const wd = await startDriver(env);

  const session = await wd('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: orvalis, args: ['--automation'] } } },
  });
  const sid = session.sessionId;
  const s = `/session/${sid}`;
  // Runs `body` (an async function's text, given the bridge as `b`) in the page.
  const page = (body) =>
    wd('POST', `${s}/execute/async`, {
      script: `const done = arguments[arguments.length - 1];
        (async (b) => { ${body} })(window.__ORVALIS__).then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ err: String(e) }));`,
      args: [],
    });

  try {
    await until('the entry page', async () => (await wd('GET', `${s}/url`)).startsWith('app://localhost/'), 90000);
    // Scripts may wait long for the program on a loaded machine.
    await wd('POST', `${s}/timeouts`, { script: 120000 });

    await test('the page is titled Orvalis', async () => {
      await until('the title', async () => (await wd('GET', `${s}/title`)) === 'Orvalis', 60000);
    });

    await test('invoke answers replies and rejects with the error text', async () => {
      const r = await page(`
        const out = {};
        out.version = await b.invoke('app_version');
        out.launch = await b.invoke('Launch').then(() => 'resolved', (e) => e);
        out.kill = await b.invoke('kill_game', {}).then(() => 'resolved', (e) => e);
        out.bytes = await b.invoke('kill_game', new Uint8Array([1, 2])).then(() => 'resolved', (e) => e);
        out.ping = await b.invoke('smoke_ping', { payload: 'x' });
        return out;`);
      assert.deepEqual(Object.keys(r), ['ok'], JSON.stringify(r));
      assert.equal(r.ok.version, '0.3.1');
      assert.equal(r.ok.launch, 'Command Launch not found');
      // The shell's argument-error text around the missing-key and bytes-payload texts.
      assert.equal(r.ok.kill, 'invalid args `clientId` for command `kill_game`: command kill_game missing required key clientId');
      assert.match(r.ok.bytes, /command kill_game expected a value for key clientId but the IPC call used a bytes payload$/);
      assert.equal(r.ok.ping.echo, 'x');
      assert.match(r.ok.ping.webkitgtk, /^2\.\d+\.\d+$/);
    });

    await test('the window object: label, six functions, not maximised, a refused facility', async () => {
      const r = await page(`
        const w = b.window;
        const fns = ['minimize', 'close', 'startDragging', 'toggleMaximize', 'isMaximized', 'onResized'].map((n) => typeof w[n]);
        const max = await w.isMaximized();
        const resized = [];
        const unlisten = await w.onResized(() => resized.push(1));
        return { label: w.label, fns, max, unlisten: typeof unlisten };`);
      assert.equal(r.ok.label, 'main');
      assert.deepEqual(r.ok.fns, Array(6).fill('function'));
      assert.equal(r.ok.max, false);
      assert.equal(r.ok.unlisten, 'function');
    });

    await test("only the top frame's bridge is answered: a message without its key, or from a same-origin frame, is refused", async () => {
      const r = await page(`
        const refused = 'the page bridge serves only the top frame of app://localhost';
        const outcome = (p) => Promise.race([
          p.then((v) => 'answered ' + v, (e) => (String(e && e.message ? e.message : e).includes(refused) ? 'refused' : 'other ' + e)),
          new Promise((r) => setTimeout(() => r('no answer'), 20000)),
        ]);
        // A frame of the page's own origin, the blank one every frame starts with.
        const frame = document.createElement('iframe');
        document.body.appendChild(frame);
        const inner = frame.contentWindow.webkit.messageHandlers.orvalis;
        const out = {
          top: await outcome(window.webkit.messageHandlers.orvalis.postMessage(JSON.stringify({ invoke: 'app_version' }))),
          guessed: await outcome(window.webkit.messageHandlers.orvalis.postMessage(JSON.stringify({ invoke: 'app_version', key: '0'.repeat(32) }))),
          frame: await outcome(inner.postMessage(JSON.stringify({ invoke: 'app_version' }))),
          frameWindow: await outcome(inner.postMessage(JSON.stringify({ window: 'minimize' }))),
          bridgeInFrame: typeof frame.contentWindow.__ORVALIS__,
          still: await b.invoke('app_version'),
        };
        frame.remove();
        return out;`);
      assert.deepEqual(r.ok, { top: 'refused', guessed: 'refused', frame: 'refused', frameWindow: 'refused', bridgeInFrame: 'undefined', still: '0.3.1' });
    });

    await test('pages, scripts and styles are served with their types and the policy', async () => {
      const r = await page(`
        const out = {};
        for (const p of ['/clients', '/', '/index.html?x#y']) {
          const res = await fetch(p);
          out[p] = { type: res.headers.get('content-type'), csp: res.headers.get('content-security-policy'),
                     acao: res.headers.get('access-control-allow-origin'), title: /<title>Orvalis<\\/title>/.test(await res.text()) };
        }
        const css = document.querySelector('link[rel=stylesheet]').getAttribute('href');
        const res = await fetch(css);
        out.css = { type: res.headers.get('content-type'), csp: res.headers.get('content-security-policy') };
        return out;`);
      for (const p of ['/clients', '/', '/index.html?x#y']) {
        const got = r.ok[p];
        assert.equal(got.type, 'text/html', p);
        assert.equal(got.title, true, p);
        assert.equal(got.acao, 'app://localhost', p);
        const directives = got.csp.split('; ');
        for (const d of ["default-src 'self'", "style-src 'self' 'unsafe-inline'", "img-src 'self' data:"]) assert.ok(directives.includes(d), got.csp);
        assert.ok(directives.some((d) => /^script-src 'self'( 'sha256-[A-Za-z0-9+/=]{44}')+$/.test(d)), got.csp);
      }
      assert.deepEqual(r.ok.css, { type: 'text/css', csp: null });
    });

    await test('a listener receives the error state of sync_and_verify for "a b", and nothing after its unlisten ran', async () => {
      const r = await page(`
        const first = [];
        const kept = [];
        const errors = (list) => list.filter((e) => e.event === 'launcher://state' && e.payload.state === 'error');
        const wait = async (list, n) => {
          const end = Date.now() + 60000;
          while (errors(list).length < n && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
        };
        const unlisten = await b.listen('launcher://state', (e) => first.push(e));
        await b.listen('launcher://state', (e) => kept.push(e));
        const reply1 = await b.invoke('sync_and_verify', { clientId: 'a b' }).then(() => 'resolved', (e) => e);
        await wait(first, 1);
        const seen = errors(first).map((e) => e.payload);
        unlisten();
        const reply2 = await b.invoke('sync_and_verify', { clientId: 'a b' }).then(() => 'resolved', (e) => e);
        // The kept listener sees the second failure: by then it has reached every window.
        await wait(kept, 2);
        return { reply1, reply2, seen, first: errors(first).length, kept: errors(kept).length };`);
      assert.deepEqual(Object.keys(r), ['ok'], JSON.stringify(r));
      const { reply1, reply2, seen, first, kept } = r.ok;
      assert.notEqual(reply1, 'resolved');
      assert.equal(reply2, reply1);
      assert.deepEqual(seen, [{ state: 'error', clientId: 'a b', detail: reply1 }]);
      assert.equal(first, 1);
      assert.equal(kept, 2);
    });

    await test('the events of many syncs reach the page whole, each client\'s in order and before its reply, several in one call, a frame\'s pause between two calls', async () => {
      const r = await page(`
        const n = 40;
        const ids = Array.from({ length: n }, (_, i) => 'many' + i);
        const seen = new Map(ids.map((id) => [id, []]));
        let calls = 0;
        let inCall = false;
        let events = 0;
        // When each call starts and when its microtasks are done.
        const starts = [];
        const ends = [];
        const unlisten = await b.listen('launcher://state', (e) => {
          if (!seen.has(e.payload.clientId)) return;
          // Events handed over in one script call run before its microtasks.
          if (!inCall) { inCall = true; calls++; starts.push(performance.now()); queueMicrotask(() => { inCall = false; ends.push(performance.now()); }); }
          events++;
          seen.get(e.payload.clientId).push(e.payload);
        });
        const replies = await Promise.all(ids.map((id) =>
          b.invoke('sync_and_verify', { clientId: id }).then(() => ({ id, reply: 'resolved', before: [] }),
            (err) => ({ id, reply: err, before: seen.get(id).map((p) => p.state) }))));
        const end = Date.now() + 60000;
        while ([...seen.values()].some((l) => !l.some((p) => p.state === 'error')) && Date.now() < end)
          await new Promise((r) => setTimeout(r, 50));
        unlisten();
        return { replies, seen: Object.fromEntries(seen), calls, events, starts, ends };`);
      assert.deepEqual(Object.keys(r), ['ok'], JSON.stringify(r).slice(0, 2000));
      const { replies, seen, calls, events, starts, ends } = r.ok;
      for (const { id, reply, before } of replies) {
        assert.notEqual(reply, 'resolved', id);
        const states = seen[id].map((p) => p.state);
        assert.ok(['syncing,error', 'queued,syncing,error'].includes(states.join()), `${id}: ${states}`);
        // The reply is posted after the error event: the page has it by then.
        assert.deepEqual(before, states, id);
        assert.deepEqual(seen[id].at(-1), { state: 'error', clientId: id, detail: reply });
        for (const p of seen[id].slice(0, -1)) assert.deepEqual(p, { state: p.state, clientId: id });
      }
      assert.ok(calls < events, `${events} events in ${calls} calls`);
      // The shell waits for each call and a frame (16 ms) after it, so that
      // the page draws: no call follows the one before at once.
      for (let i = 1; i < starts.length; i++)
        assert.ok(starts[i] - ends[i - 1] >= 8, `calls ${i} and ${i + 1} ${(starts[i] - ends[i - 1]).toFixed(1)} ms apart`);
    });

    await test('navigation to another origin leaves the page on app://localhost', async () => {
      await page(`location = 'http://127.0.0.1:9/elsewhere'; await new Promise((r) => setTimeout(r, ${scaled(1000)}));`);
      assert.ok((await wd('GET', `${s}/url`)).startsWith('app://localhost/'));
      const r = await page(`return typeof window.__ORVALIS__.invoke;`);
      assert.equal(r.ok, 'function');
    });

    await test('a screenshot of the window', async () => {
      const png = await wd('GET', `${s}/screenshot`);
      writeFileSync(join(outDir, 'orvalis-main.png'), Buffer.from(png, 'base64'));
    });
  } finally {
    await wd('DELETE', s).catch(() => {});
  }
}, () => rmSync(data, { recursive: true, force: true }));

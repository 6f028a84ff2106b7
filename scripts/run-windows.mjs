// The launcher's windows for scripts/run without a display: the program under
// Xvfb, driven over WebDriver against the server and the data directory of the
// run (TARVEX_BASE_URL, TARVEX_DATA_DIR), where the demo client is installed
// and the demo account's session is kept. It ends on the main window signed in
// with the demo account and leaves two screenshots in OUT_DIR:
// orvalis-main.png (the catalogue with the demo client installed and the
// banner of the demo's launcher release) and orvalis-launch.png (the launch
// screen with the demo game's console). Last, it applies that release, which
// replaces the launcher in LAUNCHER_DIR.
//
//   node scripts/run-windows.mjs LAUNCHER_DIR OUT_DIR
//
// LAUNCHER_DIR holds the launcher executable "orvalis" that it starts.
//
// Every process it starts it stops by its pid.
import { writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { script, session, startDisplay, startDriver, test, until } from '../launcher-app/shell/tests/e2e/harness.mjs';

const [binDir, outDir] = process.argv.slice(2).map((p) => resolve(p));

// The page's texts these steps look for.
const CLIENTS = 'Клиенты';
const SETTINGS = 'Настройки';
const OPEN_CONSOLE = 'Открыть консоль';
const PLAY = 'Играть';
const INSTALLED_CARD = '.client-card[data-id="demo"]:not(.not-installed)';
const UPDATE_BANNER = '.update-banner .banner-title';
const GAME_ENDED = 'игра завершилась';

await script(async () => {
  const env = { ...process.env, LANG: 'C', NO_AT_BRIDGE: '1' };
  env.DISPLAY = await startDisplay(env);
  const wd = await startDriver(env);
  const s = await session(wd, join(binDir, 'orvalis'), 'main');
  const clickText = async (css, text) => {
    await until(`"${text}" in ${css}`, async () =>
      (await s.run(`return [...document.querySelectorAll(${JSON.stringify(css)})].some((e) => e.textContent.trim() === ${JSON.stringify(text)});`)).ok);
    await s.run(`[...document.querySelectorAll(${JSON.stringify(css)})].find((e) => e.textContent.trim() === ${JSON.stringify(text)}).click();`);
  };
  const shot = async (name) => {
    writeFileSync(join(outDir, name), await s.screenshot());
    console.log(`screenshot: ${join(outDir, name)}`);
  };
  try {
    await test('the main window signed in with the demo account', async () => {
      // As the boot window does at the end of its checks: the main window is shown.
      await s.run(`await window.__ORVALIS__.invoke('boot_finish');`);
      await until('the main window', async () => (await s.text('#app > .frame')) !== null, 60000);
      // The session the command layer's sign-in kept; without one, the demo account signs in here.
      const signedIn = await until('the signed-in or the signed-out screen', async () => {
        if ((await s.text('.sidebar')) !== null) return 'yes';
        return (await s.text('.password-form')) !== null ? 'no' : null;
      }, 60000);
      if (signedIn === 'no') {
        const r = await s.run(`return await window.__ORVALIS__.invoke('auth_password_login', { username: 'demo', password: 'demo' });`);
        if (r.err) throw new Error(`the demo sign-in: ${r.err}`);
        await s.run(`location.href = 'app://localhost/';`);
        await until('the signed-in layout', async () => (await s.text('.sidebar')) !== null, 60000);
      }
    });

    await test('the catalogue with the demo client installed (orvalis-main.png)', async () => {
      await clickText('.side-item', CLIENTS);
      // The card of an installed client carries no "not-installed" mark.
      await until('the demo card, installed', async () => (await s.text(INSTALLED_CARD)) !== null, 60000);
      // The banners arrive after the cards: the picture waits for every
      // showcase banner to be drawn (or to have failed), 30 s at most.
      const drawn = await until(
        'the banners drawn',
        async () =>
          (
            await s.run(`const want = (await window.__ORVALIS__.invoke('list_profiles')).filter((p) => p.banner).length;
              const imgs = [...document.querySelectorAll('.client-card img.banner-img')];
              if (imgs.length < want || !imgs.every((i) => i.complete && i.naturalWidth > 0)) return null;
              // Loaded is not yet drawn: decoded, then two frames.
              await Promise.all(imgs.map((i) => i.decode().catch(() => {})));
              await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
              return \`\${imgs.length} of \${want}\`;`)
          ).ok,
        30000,
      ).catch((e) => `not all (${e.message})`);
      console.log(`banners: ${drawn}`);
      // The main window's update check at start offers the demo's release.
      const offered = await until('the update banner', async () => s.text(UPDATE_BANNER), 30000).catch((e) => `none (${e.message})`);
      console.log(`update offered: ${offered}`);
      await shot('orvalis-main.png');
      // The card selects the client that the launch screen starts.
      await s.click('.client-card[data-id="demo"]');
      await until('the demo card selected', async () => (await s.text('.client-card.selected[data-id="demo"]')) !== null);
    });

    await test("the launch screen with the demo game's console (orvalis-launch.png)", async () => {
      // The debug mode brings the console onto the launch screen.
      await clickText('.side-item', SETTINGS);
      const debug = 'button[role="switch"][aria-label="Режим отладки"]';
      await until('the debug switch', async () => (await s.text(debug)) !== null);
      if ((await s.run(`return document.querySelector(${JSON.stringify(debug)}).getAttribute('aria-checked');`)).ok !== 'true') await s.click(debug);
      await clickText('button', OPEN_CONSOLE);
      await clickText('.run-play', PLAY);
      await until('the end of the demo game', async () => ((await s.text('.console-rows')) ?? '').includes(GAME_ENDED), 180000);
      await until('the play button back', async () => (await s.run(`return document.querySelector('.run-play:not([disabled])') !== null;`)).ok);
      await shot('orvalis-launch.png');
    });

    await test("the demo's launcher release installed into the running copy's folder", async () => {
      // What the updater window's install button calls; the program runs on
      // as it was until a restart.
      const r = await s.run(`return await window.__ORVALIS__.invoke('apply_launcher_update');`);
      if (r.err) throw new Error(`apply_launcher_update: ${r.err}`);
      console.log(`update applied: ${r.ok}`);
    });
  } finally {
    await s.end();
  }
});

// The page of the main window in the real program (build/bin/orvalis
// --automation under Xvfb, driven by WebKitWebDriver) against the community
// server with the demo data: the start sequence fills the store from the real
// native side, and the same steps as with the fake shell give the same screens.

import { closeSync, existsSync, mkdirSync, openSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { clickText, Harness, openForFile, reloadSignedIn, SHOTS_DIR, signIn, until } from './harness';
import { Keys, type Session } from './webdriver';

let h: Harness;
let s: Session;
openForFile((opened) => ({ h, s } = opened));

/** Whether this machine draws without a GPU, as the shell decides: Mesa told so, or no render node opens. */
function drawnInSoftware(): boolean {
  const always = process.env.LIBGL_ALWAYS_SOFTWARE;
  if (always !== undefined && always !== '' && always !== '0' && always !== 'false') return true;
  let names: string[];
  try {
    names = readdirSync('/dev/dri').filter((n) => n.startsWith('renderD'));
  } catch {
    return true;
  }
  return !names.some((n) => {
    try {
      closeSync(openSync(join('/dev/dri', n), 'r+'));
      return true;
    } catch {
      return false;
    }
  });
}

/** The thread names of every web process started for the program with data folder `dataDir`, by pid. */
function webProcessThreads(dataDir: string): Map<number, string[]> {
  const found = new Map<number, string[]>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (!readFileSync(`/proc/${entry}/comm`, 'utf8').startsWith('WebKitWebProces')) continue;
      if (!readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(`TARVEX_DATA_DIR=${dataDir}`)) continue;
      const tasks = readdirSync(`/proc/${entry}/task`);
      found.set(
        Number(entry),
        tasks.map((t) => readFileSync(`/proc/${entry}/task/${t}/comm`, 'utf8').trim()),
      );
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

async function shot(name: string): Promise<void> {
  mkdirSync(SHOTS_DIR, { recursive: true });
  writeFileSync(join(SHOTS_DIR, `${name}.png`), await s.screenshot());
}

/** The launch screen console's rows: their text and whether they are the launcher's own. */
async function consoleRows(): Promise<{ t: string; launcher: boolean }[]> {
  return s.run(`
    return [...document.querySelectorAll('.console-rows .console-line')].map((r) => ({
      t: r.textContent,
      launcher: r.classList.contains('l-launcher'),
    }));`);
}

// The element's rendered text as the page has it (the driver's own text
// command answers "" for text clipped with an ellipsis).
async function textOf(css: string): Promise<string> {
  const text = await s.run<string | null>('return document.querySelector(args[0])?.innerText ?? null;', css);
  if (text === null) throw new Error(`no element ${css}`);
  return text;
}

/** ORVALIS_TEST_TIME_SCALE: how much longer than on an idle machine a timed bound may take (at least 1). */
function timeScale(): number {
  const v = Number(process.env.ORVALIS_TEST_TIME_SCALE ?? '');
  return Number.isFinite(v) && v >= 1 ? v : 1;
}

/** The failed run's error as the launch screen shows it, or null. */
async function runError(): Promise<string | null> {
  return s.run<string | null>(`return document.querySelector('.launch-error .error-plate-message')?.textContent ?? null;`);
}

describe('the main window in the real program', () => {
  it('runs the page as the main window; signed out, the sign-in body shows', async () => {
    expect(await s.run('return window.__ORVALIS__.window.label;')).toBe('main');
    // As the boot window does at the end of its checks: the main window is shown.
    expect(await s.run(`return window.__ORVALIS__.invoke('boot_finish');`)).toBeNull();
    await until('the frame', () => s.findAll('#app > .frame').then((l) => l.length === 1));
    expect(await s.findAll('.sidebar')).toEqual([]);
  });

  it('after a sign-in the start sequence brings the user, the version and the regions', async () => {
    expect(await signIn(s)).toBe('confirmed');
    // A fresh page runs the start sequence again, now with somebody signed in.
    await reloadSignedIn(s);
    const greeting = await until('the greeting', () => textOf('.side-greeting'));
    expect(greeting).toMatch(/^(Доброе утро|Добрый день|Добрый вечер), alice$/);
    expect(await textOf('.side-account-name')).toBe('alice');

    // The regions of the demo configuration: this server selected and reachable.
    const mirror = await until('the selected mirror', async () => {
      const t = await textOf('.side-mirror-name');
      return t.startsWith('Локальный сервер') ? t : null;
    });
    expect(mirror).toMatch(/^Локальный сервер( · \d+ мс)?$/);

    await clickText(s, '.side-item', 'Настройки');
    await until('the version card', async () => (await textOf('.side-version .mono')) === '0.3.1 · linux-x64');
    await shot('e2e-main-settings');
  });

  it("the mirror dialog lists the server's regions, the offline one not pickable; Escape closes it", async () => {
    await s.click(await s.find('.side-mirror'));
    const dialog = await until('the dialog', () => s.findAll('[role="dialog"][aria-label="Выбор зеркала"]').then((l) => l[0]));
    expect(dialog).toBeTruthy();
    const rows = await s.run<{ name: string; offline: boolean; picked: boolean; flag: string }[]>(`
      return [...document.querySelectorAll('.pick-row')].map((r) => ({
        name: r.querySelector('.pick-title').textContent,
        offline: r.classList.contains('offline'),
        picked: r.classList.contains('picked'),
        flag: r.querySelector('svg.flag').dataset.flag,
      }));`);
    expect(rows).toEqual([
      { name: 'Локальный сервер', offline: false, picked: true, flag: 'globe' },
      { name: 'Недоступное зеркало', offline: true, picked: false, flag: 'globe' },
    ]);
    await shot('e2e-mirror-dialog');
    await s.press(Keys.Escape);
    await until('the dialog to close', () => s.findAll('[role="dialog"]').then((l) => l.length === 0));
  });

  it('an asked update check answers with a toast', async () => {
    await clickText(s, 'button', 'проверить обновления');
    const title = await until('a toast', () => textOf('.toast-title'));
    expect(['Обновлений нет', 'Не удалось проверить обновления']).toContain(title);
  });

  it('"Синхронизировать" of the demo client downloads it, and the debug console shows the run\'s lines', async () => {
    // The card selects the client; the debug mode brings the console onto the
    // launch screen, and the launch screen leads to the client's settings.
    await clickText(s, '.side-item', 'Клиенты');
    await s.click(await until('the demo card', () => s.findAll('.client-card[data-id="demo"]').then((l) => l[0])));
    await until('the demo card selected', () => s.findAll('.client-card.selected[data-id="demo"]').then((l) => l.length === 1));
    await clickText(s, '.side-item', 'Настройки');
    await s.click(await s.find('button[role="switch"][aria-label="Режим отладки"]'));
    await until('the debug mode on', () => s.findAll('button[role="switch"][aria-label="Режим отладки"][aria-checked="true"]').then((l) => l.length === 1));
    await clickText(s, 'button', 'Открыть консоль');
    await until('the launch console', () => textOf('.console-body').then((t) => t.includes('вывод игры появится здесь…')));
    await clickText(s, '.side-settings', 'Настройки клиента');
    await until('the client settings', () => textOf('.screen-sub').then((t) => t === 'Демо · опциональные моды и память'));
    expect(await textOf('.side-client-state')).toContain('не установлен');

    // Every text the sync button shows, from the click to the end of the sync.
    await s.run(`
      const button = document.querySelector('.sync-btn');
      window.__syncTexts = [button.textContent];
      new MutationObserver(() => {
        const t = button.textContent;
        if (window.__syncTexts[window.__syncTexts.length - 1] !== t) window.__syncTexts.push(t);
      }).observe(button, { subtree: true, childList: true, characterData: true });`);
    await clickText(s, '.sync-btn', 'Синхронизировать');
    // The toast of a sync that went through, or the button back without one:
    // then the run failed, and its error is the last line of the console.
    const toast = await until(
      'the end of the sync',
      () =>
        s.run<{ title: string; sub: string } | 'failed' | null>(`
          const t = [...document.querySelectorAll('.toast')].find((e) => e.querySelector('.toast-title')?.textContent === 'Синхронизация завершена');
          if (t) return { title: t.querySelector('.toast-title').textContent, sub: t.querySelector('.toast-sub')?.textContent ?? '' };
          const texts = window.__syncTexts;
          return texts.length > 2 && texts[texts.length - 1] === 'Синхронизировать' ? 'failed' : null;`),
      60_000,
    );
    if (toast === 'failed') {
      await clickText(s, '.side-item', 'Настройки');
      await clickText(s, 'button', 'Открыть консоль');
      const rows = await consoleRows();
      throw new Error(`the sync failed:\n${rows.map((l) => l.t).join('\n')}`);
    }
    expect(toast).toEqual({ title: 'Синхронизация завершена', sub: 'demo · demo-1.0' });
    await until('the installed client', () => textOf('.side-client-state').then((t) => /^установлен · \S/.test(t.trim())));
    await until('the button back', () => textOf('.sync-btn').then((t) => t.trim() === 'Синхронизировать'));
    expect(await s.run('return window.__syncTexts;')).toEqual(['Синхронизировать', 'Синхронизируем…', 'Синхронизировать']);
    await shot('e2e-client-synced');

    // What the sync put into the data folder: the runtime, the game's jars
    // (not the Windows-only library), the assets and the game folder's files.
    const data = h.dataDir;
    for (const file of [
      'runtimes/java-17/bin/java',
      'versions/demo-1.0/demo-1.0.jar',
      'libraries/org/orvalis/demo-lib/1.0/demo-lib-1.0.jar',
      'assets/indexes/demo-1.json',
      'instances/demo/main/options.txt',
      'instances/demo/main/config/demo.cfg',
    ]) {
      expect(existsSync(join(data, file)), file).toBe(true);
    }
    expect(existsSync(join(data, 'libraries/org/orvalis/demo-win'))).toBe(false);

    // The run's lines in the debug console, in order.
    await clickText(s, '.side-item', 'Настройки');
    await clickText(s, 'button', 'Открыть консоль');
    const rows = await until('the sync lines', async () => {
      const r = await consoleRows();
      return r.some((l) => l.t === 'синхронизировано: demo-1.0') ? r : null;
    });
    expect(rows.every((l) => l.launcher)).toBe(true);
    const stamp = String.raw`\[\d\d:\d\d:\d\d\] `;
    const expected = [
      new RegExp(`^${stamp}сессия demo: «Синхронизировать»$`),
      new RegExp(`^${stamp}синхронизация: подписанный index\\.json, фичи, JRE, проверка файлов$`),
      new RegExp(`^${stamp}JRE .*java-17: первая установка из архива`),
      new RegExp(`^${stamp}скачивание: \\d+ файлов · \\d`),
      new RegExp(`^${stamp}скачивание завершено: \\d`),
      new RegExp(`^${stamp}файлы проверены, синхронизация завершена$`),
      /^синхронизировано: demo-1\.0$/,
    ];
    let at = 0;
    for (const line of rows) if (at < expected.length && expected[at].test(line.t)) at++;
    expect(at, rows.map((l) => l.t).join('\n')).toBe(expected.length);
    expect(await textOf('.console-count')).toBe(`${rows.length} строк`);
    await shot('e2e-sync-console');
  });

  it('"Играть" on the launch screen syncs, runs the demo game and ends with "игра завершилась (код 0)"', async () => {
    await clickText(s, '.run-play', 'Играть');
    // The game's end, or the run's error (its console then says why).
    const rows = await until(
      'the end of the game',
      async () => {
        const r = await consoleRows();
        return r.some((l) => l.t.startsWith('игра завершилась')) || (await runError()) !== null ? r : null;
      },
      90_000,
    );
    const texts = rows.map((l) => l.t);
    const all = texts.join('\n');
    // A new run: the console starts again with the play session.
    expect(texts[0], all).toMatch(/^\[\d\d:\d\d:\d\d\] сессия demo: «Играть»$/);
    expect(texts.at(-1), all).toBe('игра завершилась (код 0)');
    expect(rows.at(-1)!.launcher).toBe(true);
    const stamp = String.raw`\[\d\d:\d\d:\d\d\] `;
    const expected = [
      new RegExp(`^${stamp}синхронизация: подписанный index\\.json, фичи, JRE, проверка файлов$`),
      new RegExp(`^${stamp}файлы проверены, клиент готов к запуску$`),
      new RegExp(`^${stamp}процесс игры запущен — дальше вывод самой игры$`),
      /^игра завершилась \(код 0\)$/,
    ];
    let at = 0;
    for (const line of texts) if (at < expected.length && expected[at].test(line)) at++;
    expect(at, all).toBe(expected.length);
    // The demo game's own output: a line on stdout, its last words on stderr.
    const game = rows.filter((l) => !l.launcher);
    expect(
      game.some((l) => l.t.startsWith('демо-клиент запущен (java 17')),
      all,
    ).toBe(true);
    const done = await s.run<string | null>(
      `return [...document.querySelectorAll('.console-rows .console-line')].find((r) => r.textContent === 'demo game: done')?.className ?? null;`,
    );
    expect(done).toBe('console-line l-err');
    await until('the exit on the progress card', () => textOf('.progress-counts').then((t) => t.trim() === 'игра завершилась (код 0)'));
    await until('the play button back', () => s.findAll('.run-play:not([disabled])').then((l) => l.length === 1));
    await shot('e2e-game-exited');
  });

  it('the page marks itself as the shell says it is drawn; marked as drawn without a GPU, its tags move in steps of 0.16 s in WebKitGTK', async () => {
    // Under WebDriver the shell keeps compositing (drawnInSoftware false); outside it, without a GPU, not.
    const said = await s.run<{ bridge: unknown; marked: boolean }>(
      'return { bridge: window.__ORVALIS__.window.drawnInSoftware, marked: document.documentElement.classList.contains("drawn-in-software") };',
    );
    const off = process.env.WEBKIT_DISABLE_COMPOSITING_MODE;
    const uncomposited = off !== undefined && off !== '' && off !== '0';
    expect(said).toEqual({ bridge: uncomposited, marked: uncomposited });
    await s.run('document.documentElement.classList.add("drawn-in-software");');
    // A tag of each moving style, seeked within one tick and into the next.
    const seen = await s.run<{ sparks: string[]; shine: string[]; spans: string }>(`
      const bar = document.createElement('div');
      bar.innerHTML = '<span class="tag shine">блеск</span><span class="tag particles">искры<i class="spark"></i><i class="spark"></i><i class="spark"></i></span>';
      document.body.prepend(bar);
      const at = (name, ms) => {
        const a = document.getAnimations().find((x) => x.animationName === name);
        a.pause();
        a.currentTime = ms;
        const s = getComputedStyle(a.effect.target, a.effect.pseudoElement);
        return name === 'tag-sparks-stepped' ? s.backgroundPosition : s.transform;
      };
      const r = {
        sparks: [at('tag-sparks-stepped', 170), at('tag-sparks-stepped', 310), at('tag-sparks-stepped', 330)],
        shine: [at('tag-shine-stepped', 2090), at('tag-shine-stepped', 2230), at('tag-shine-stepped', 2250)],
        spans: getComputedStyle(bar.querySelector('.spark')).display,
      };
      bar.remove();
      document.documentElement.classList.toggle('drawn-in-software', window.__ORVALIS__.window.drawnInSoftware);
      return r;`);
    expect(seen.spans).toBe('none');
    for (const [a, b, c] of [seen.sparks, seen.shine]) {
      expect(b).toBe(a);
      expect(c).not.toBe(b);
    }
  });

  it('without a GPU the pages are painted on the processor: no web process of the program has a GPU painting thread', async () => {
    // Mesa's software GL crashed WebKit's GPU painting thread under load; the page loaded again and the session ended.
    if (!drawnInSoftware()) return;
    // A repaint of the whole page, so the painting threads are there.
    await s.run(
      'document.body.style.opacity = "0.99"; await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); document.body.style.opacity = ""; return null;',
    );
    const threads = webProcessThreads(h.dataDir);
    expect(threads.size).toBeGreaterThan(0);
    expect([...threads.values()].flat().filter((name) => /^SkiaGPU/.test(name))).toEqual([]);
  });

  it('a catalogue of nine clients scrolls in its grid with every card whole, and the last card installs its client', async () => {
    await clickText(s, '.side-item', 'Клиенты');
    const ids = await until('the nine cards with their banners', async () => {
      const l = await s.run<string[]>(`
        const cards = [...document.querySelectorAll('.client-card')];
        return cards.every((c) => c.querySelector('img.banner-img')?.complete) ? cards.map((c) => c.dataset.id) : [];`);
      return l.length >= 9 ? l : null;
    });
    expect(ids[0]).toBe('demo');
    expect(ids.at(-1)).toBe('harbor');
    // A toast of an earlier step (they leave after 5.2 s) lies over the
    // grid's corner: the cards are measured once none is left.
    await until('no toast over the grid', () => s.run<boolean>('return document.querySelectorAll(".toast").length === 0;'));
    // Each card at its full height with its button inside it and within reach,
    // its banner inside its strip; the grid scrolls to the last one.
    const cards = await s.run<{ id: string; height: number; buttonInside: boolean; reached: boolean; bannerInside: boolean }[]>(`
      return [...document.querySelectorAll('.client-card')].map((card) => {
        card.scrollIntoView({ block: 'nearest' });
        const c = card.getBoundingClientRect();
        const button = card.querySelector('.card-actions button');
        const b = button.getBoundingClientRect();
        const strip = card.querySelector('.card-banner').getBoundingClientRect();
        const img = card.querySelector('img.banner-img').getBoundingClientRect();
        const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
        return {
          id: card.dataset.id,
          height: Math.round(c.height),
          buttonInside: b.top >= c.top && b.bottom <= c.bottom,
          reached: hit !== null && button.contains(hit),
          bannerInside: img.top >= strip.top - 0.5 && img.bottom <= strip.bottom + 0.5,
        };
      });`);
    for (const c of cards) {
      expect(c, c.id).toEqual({ id: c.id, height: cards[0].height, buttonInside: true, reached: true, bannerInside: true });
    }
    expect(cards[0].height).toBeGreaterThan(280);
    expect(await s.run('const g = document.querySelector(".card-grid"); return g.scrollHeight > g.clientHeight;')).toBe(true);
    await shot('e2e-catalogue-last-card');

    const install = await s.find('.client-card[data-id="harbor"] .install-btn');
    expect(await s.run<string>('return document.querySelector(args[0]).textContent.trim();', '.client-card[data-id="harbor"] .install-btn')).toBe('Установить');
    await s.click(install);
    await until('the launch screen of the last client', () => textOf('.launch-screen .screen-title').then((t) => t === 'Гавань'));
    const end = await until(
      'the end of its game',
      async () => {
        const error = await runError();
        if (error !== null) return { error };
        return (await textOf('.progress-counts')).trim() === 'игра завершилась (код 0)' ? { error: null } : null;
      },
      90_000,
    );
    expect(end).toEqual({ error: null });
    for (const file of ['instances/harbor/main/options.txt', 'instances/harbor/main/config/demo.cfg']) {
      expect(existsSync(join(h.dataDir, file)), file).toBe(true);
    }
    await clickText(s, '.side-item', 'Клиенты');
    await until('the last card installed', () =>
      s
        .run<string | null>('return document.querySelector(\'.client-card[data-id="harbor"] .card-actions button\')?.textContent.trim() ?? null;')
        .then((t) => t === 'Играть'),
    );
  });
  it('the console with following off holds the first row in view while 500 lines come, as WebKitGTK anchors nothing', async () => {
    // The last client of the catalogue has run: its launch screen, through its settings.
    await s.click(await until('the harbor card', () => s.findAll('.client-card[data-id="harbor"]').then((l) => l[0])));
    await until('harbor selected', () => s.findAll('.client-card.selected[data-id="harbor"]').then((l) => l.length === 1));
    await clickText(s, '.side-item', 'Настройки');
    await clickText(s, 'button', 'Открыть консоль');
    await until('the launch console', () => s.findAll('.console-body').then((l) => l.length === 1));
    // Game output as the shell delivers it: one script call per batch into the page's event entry.
    const emit = (from: number, n: number) =>
      s.run(
        `const lines = [];
         for (let i = args[0]; i < args[0] + args[1]; i++) lines.push([false, 'line ' + i]);
         window.__ORVALIS_EVENT__('launcher://mc-stdout', JSON.stringify({ clientId: 'harbor', lines }));
         return null;`,
        from,
        n,
      );
    for (let from = 0; from < 3000; from += 1000) await emit(from, 1000);
    await until('2000 rows drawn', () =>
      s
        .run<string | null>(`return document.querySelector('.console-rows').lastElementChild?.lastElementChild?.textContent ?? null;`)
        .then((t) => t === 'line 2999'),
    );
    const firstInView = () =>
      s.run<{ text: string; top: number }>(`
        const body = document.querySelector('.console-body');
        const top = body.getBoundingClientRect().top;
        const row = [...body.querySelectorAll('.console-line')].find((r) => r.getBoundingClientRect().bottom > top);
        return { text: row.textContent, top: Math.round(row.getBoundingClientRect().top) };`);
    await s.run(`
      const body = document.querySelector('.console-body');
      body.scrollTop = body.scrollHeight / 2;
      body.dispatchEvent(new Event('scroll'));
      return null;`);
    await until('following off', () => s.findAll('.to-latest').then((l) => l.length === 1));
    const before = await firstInView();
    expect(before.text).toMatch(/^line \d+$/);
    for (let from = 3000; from < 3500; from += 100) await emit(from, 100);
    await until('the last of the 500 lines drawn', () =>
      s
        .run<string | null>(`return document.querySelector('.console-rows').lastElementChild?.lastElementChild?.textContent ?? null;`)
        .then((t) => t === 'line 3499'),
    );
    expect(await firstInView()).toEqual(before);
    await shot('e2e-console-held');
  });

  it('the wheel over the console moves its rows and its bar, and back at the end it follows again', async () => {
    // The held console of the row above, following off somewhere in the middle.
    const state = () =>
      s.run<{ top: number; gap: number; thumb: number; follow: boolean; x: number; y: number }>(`
        const body = document.querySelector('.console-body');
        const r = body.getBoundingClientRect();
        const thumb = document.querySelector('.console-thumb').getBoundingClientRect().top;
        return { top: body.scrollTop, gap: body.scrollHeight - body.scrollTop - body.clientHeight, thumb,
          follow: document.querySelector('.follow-dot') !== null, x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`);
    const before = await state();
    expect(before.follow).toBe(false);
    await s.wheel(before.x, before.y, 1200);
    // The bar is placed on the scroll event the engine sends with its next frame.
    const down = await until('the rows and the thumb moved down', async () => {
      const now = await state();
      return now.top !== before.top && now.thumb !== before.thumb ? now : null;
    });
    expect(down.top - before.top).toBe(1200);
    expect(down.thumb).toBeGreaterThan(before.thumb);
    await s.wheel(before.x, before.y, down.gap + 200);
    await until('following again at the end', async () => {
      const now = await state();
      return now.gap < 1 && now.follow;
    });
  });

  it('a selection dragged below the console moves its rows down and takes them in, and stops when let go', async () => {
    // The console of the rows above, now in the middle with following off.
    const state = () =>
      s.run<{ top: number; follow: boolean; lastInView: number; x: number; y: number; toY: number; selected: number[] }>(`
        const body = document.querySelector('.console-body');
        const r = body.getBoundingClientRect();
        const rows = [...body.querySelectorAll('.console-line')];
        const first = rows.find((row) => row.getBoundingClientRect().top >= r.top).getBoundingClientRect();
        const last = rows.filter((row) => row.getBoundingClientRect().bottom <= r.bottom).pop();
        const selected = [...window.getSelection().toString().matchAll(/(?:line|steady) (\\d+)/g)].map((m) => Number(m[1]));
        return { top: body.scrollTop, follow: document.querySelector('.follow-dot') !== null,
          lastInView: Number(last.textContent.split(' ')[1]), x: Math.round(first.left + 1), y: Math.round(first.top + first.height / 2),
          toY: Math.round(Math.min(r.bottom + 60, window.innerHeight - 2)), selected };`);
    await s.run(`
      const body = document.querySelector('.console-body');
      body.scrollTop = body.scrollHeight / 2;
      body.dispatchEvent(new Event('scroll'));
      return null;`);
    await until('following off', () => s.findAll('.to-latest').then((l) => l.length === 1));
    const before = await state();
    await s.pressAndHold(before.x, before.y, before.x, before.toY);
    let held: Awaited<ReturnType<typeof state>>;
    try {
      held = await until('the rows moved down and the selection went on into them', async () => {
        const now = await state();
        return now.top > before.top + 300 && now.selected.some((n) => n > before.lastInView + 10) ? now : null;
      });
    } finally {
      await s.release();
    }
    expect(held.follow).toBe(false);
    const released = (await state()).top;
    await s.run('for (let i = 0; i < 10; i++) await new Promise((r) => requestAnimationFrame(r)); return null;');
    expect((await state()).top).toBe(released);
    await shot('e2e-console-selected');
  });

  it('with the console shown, frames keep coming and every line is drawn while 20 lines arrive every 100 ms', async () => {
    // How many frames a second WebKitGTK draws here is a figure of the
    // machine (bench/ui/console/run --real); what holds on any machine is
    // that the page never stops drawing while the lines stream in.
    const seconds = 3;
    const r = await s.run<{ frames: number; longestGapMs: number; last: string | null; sent: number }>(
      `const [seconds] = args;
       let frames = 0;
       let last = performance.now();
       let longest = 0;
       let on = true;
       const tick = (now) => {
         frames++;
         longest = Math.max(longest, now - last);
         last = now;
         if (on) requestAnimationFrame(tick);
       };
       requestAnimationFrame(tick);
       let k = 0;
       const feed = setInterval(() => {
         const lines = [];
         for (let i = 0; i < 20; i++, k++) lines.push([false, 'steady ' + k]);
         window.__ORVALIS_EVENTS__(['launcher://mc-stdout', JSON.stringify({ clientId: 'harbor', lines })]);
       }, 100);
       await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
       clearInterval(feed);
       const sent = k;
       await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
       on = false;
       return { frames, longestGapMs: longest, last: document.querySelector('.console-rows').lastElementChild?.lastElementChild?.textContent ?? null, sent };`,
      seconds,
    );
    expect(r.sent).toBeGreaterThanOrEqual(20);
    expect(r.last).toBe(`steady ${r.sent - 1}`);
    expect(r.frames).toBeGreaterThanOrEqual(seconds);
    expect(r.longestGapMs).toBeLessThan(2000 * timeScale());
  });
});

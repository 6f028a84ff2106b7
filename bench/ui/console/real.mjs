// The real program's half of the console benchmark (see ./run --real): the
// program under its own Xvfb, driven over WebDriver, against community-server
// with a copy of the demo data. Not a test: nothing here fails a build.
//
//   node bench/ui/console/real.mjs [BUILD_DIR] [--idle S] [--batch N] [--total N] [--rate S]
//                                  [--cards N] [--size WxH] [--screen WxHxD]
//
// (./run --real runs it on a private session bus with a keyring.)
// 1. Idle: the clients screen of the demo catalogue, its first six cards given
//    the animated tags (`shine`, `particles`) beside a plain one, shown and
//    nothing happening; then the window minimised. The share of one core the
//    program takes (its own process and its web processes, from /proc), and
//    that of the X server, which draws what the program sends.
// 2. The console: the launch screen with the debug console shown, and game
//    output delivered as the shell delivers it (one script call carrying a
//    frame's events into the page's event entry) in batches of N lines up to
//    ten batches past the 50,000-line cap; per batch the time from the call
//    to the page's next frame.
//    The lines come through the page's own event entry from a WebDriver
//    script, not from a game's pipes through the shell's forwarder.
// 3. Frames drawn per second (requestAnimationFrame) over S seconds (--rate,
//    10) while 20 lines arrive every 100 ms: on the launch screen with the
//    console shown, and with the console closed (the settings screen shown).
// 4. A flood through the shell's own event path (--flood N, 200,000 lines;
//    0 for none): the demo client synced from the page, its runtime's bin/java
//    replaced by a script that writes N lines as fast as it can, then
//    `launch` from the page with the console shown at the cap. The lines go
//    the way a game's do (its pipes, the forwarder's batches, the shell's
//    event calls); the page notes each call (its first event to the end of
//    its microtasks, the store and the console's drawing) and every frame
//    until the last line (LAST-LINE) is in, and the web process's resident
//    memory is sampled meanwhile; then the lines delivered and the peak
//    memory (VmHWM) of orvalis and of each web process.
// ORVALIS_BENCH_PROGRAM runs another build of the program (a before-build)
// against the same build's server and data.
// --cards N (the demo catalogue's own count when smaller) fills the catalogue
// up to N cards with copies of the demo clients, every other one carrying the
// animated tags; --size WxH sets the window's size before the idle figure (the
// idle line says how many cards are in view then); --screen WxHxD sets the X
// screen (1600x1000x24), and GDK_SCALE from the caller's environment holds
// (GDK_SCALE=2 with --screen 1920x1080x24: a 960x540 logical screen).
// ORVALIS_BENCH_BY_PROCESS=1 adds each process's share to the idle lines.
// Every process it starts it stops by its pid.
import {
  closeSync,
  cpSync,
  openSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
  mkdirSync,
} from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..", "..");
const args = process.argv.slice(2);
const build = resolve(
  repo,
  args[0] && !args[0].startsWith("--") ? args.shift() : "build",
);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at === -1 ? fallback : Number(args[at + 1]);
};
const IDLE_S = option("--idle", 10);
const BATCH = option("--batch", 2000);
const CAP = 50_000;
const TOTAL = option("--total", CAP + 10 * BATCH);
const RATE_S = option("--rate", 10);
const FLOOD = option("--flood", 200_000);
const CARDS = option("--cards", 0);
const SIZE = (() => {
  const at = args.indexOf("--size");
  if (at === -1) return null;
  const [width, height] = args[at + 1].split("x").map(Number);
  return { width, height };
})();
const SCREEN = (() => {
  const at = args.indexOf("--screen");
  return at === -1 ? undefined : args[at + 1];
})();
const IDLE_GOAL = 0.15;
const BATCH_GOAL_MS = 50;
const load = () =>
  loadavg()
    .map((x) => x.toFixed(2))
    .join(" ");
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const harness = await import(
  pathToFileURL(
    join(repo, "launcher-app", "shell", "tests", "e2e", "harness.mjs"),
  ).href
);
const work = mkdtempSync(join(tmpdir(), "orvalis-bench-console-real-"));

/** Parent and CPU ticks of every process (Linux /proc). */
function processTable() {
  const table = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      table.set(Number(name), {
        comm,
        ppid: Number(fields[1]),
        ticks: Number(fields[11]) + Number(fields[12]),
      });
    } catch {
      // Gone meanwhile.
    }
  }
  return table;
}

/** CPU seconds of `root` and its descendants. */
function treeSeconds(table, root) {
  let ticks = 0;
  const todo = [root];
  while (todo.length > 0) {
    const pid = todo.pop();
    ticks += table.get(pid)?.ticks ?? 0;
    for (const [child, p] of table) if (p.ppid === pid) todo.push(child);
  }
  return ticks / 100;
}

/** The pid of our own child named `comm`. */
function ownChild(comm) {
  for (const [pid, p] of processTable())
    if (p.ppid === process.pid && p.comm === comm) return pid;
  throw new Error(`no ${comm} child`);
}

/** Shares of a core over `seconds` of the program (the driver's tree: orvalis and its web processes) and of Xvfb. */
async function idleShares(seconds) {
  const driver = ownChild("WebKitWebDriver");
  const xvfb = ownChild("Xvfb");
  const t0 = processTable();
  const start = performance.now();
  await harness.sleep(seconds * 1000);
  const t1 = processTable();
  const wall = (performance.now() - start) / 1000;
  if (process.env.ORVALIS_BENCH_BY_PROCESS) {
    const by = new Map();
    for (const [pid, p] of t1) {
      let q = pid;
      while (q && q !== driver) q = t1.get(q)?.ppid;
      if (q !== driver) continue;
      const d = (p.ticks - (t0.get(pid)?.ticks ?? 0)) / 100 / wall;
      if (d > 0.005) by.set(`${p.comm}(${pid})`, d.toFixed(3));
    }
    console.log(`idle: by process ${JSON.stringify(Object.fromEntries(by))}`);
  }
  return {
    program: (treeSeconds(t1, driver) - treeSeconds(t0, driver)) / wall,
    x: (treeSeconds(t1, xvfb) - treeSeconds(t0, xvfb)) / wall,
  };
}

/** A render node that opens, and Mesa not told to draw in software: a GPU (the shell's own rule). */
function gpuHere() {
  const always = process.env.LIBGL_ALWAYS_SOFTWARE;
  if (always && always !== "0" && always !== "false") return false;
  try {
    return readdirSync("/dev/dri").some((n) => {
      if (!n.startsWith("renderD")) return false;
      try {
        closeSync(openSync(join("/dev/dri", n), "r+"));
        return true;
      } catch {
        return false;
      }
    });
  } catch {
    return false;
  }
}

function prepareRoot() {
  const root = join(work, "server");
  cpSync(join(build, "demo"), root, { recursive: true });
  const profilesPath = join(root, "api", "v1", "profiles.json");
  const profiles = JSON.parse(readFileSync(profilesPath, "utf8"));
  const tags = [
    { text: "сезон", style: "shine" },
    { text: "ивент", style: "particles" },
    "pvp",
  ];
  profiles.slice(0, 6).forEach((p) => (p.tags = tags));
  // Copies of the demo clients up to --cards, every other one with the
  // animated tags (a long catalogue of which only a few cards are in view).
  const own = profiles.length;
  for (let i = own; i < CARDS; i++) {
    const copy = { ...profiles[i % own], id: `copy${i}`, name: `Копия ${i}` };
    copy.tags = i % 2 === 0 ? tags : ["pvp"];
    profiles.push(copy);
  }
  writeFileSync(profilesPath, JSON.stringify(profiles));
  return root;
}

async function main() {
  console.log(`load average at the start: ${load()}`);
  const root = prepareRoot();
  const server = await harness.startServer(
    join(build, "bin"),
    root,
    join(work, "server.log"),
    join(build, "dev-keys", "index-signing.pem"),
  );
  mkdirSync(join(work, "tmp"));
  const env = {
    ...process.env,
    LANG: "C",
    LC_ALL: "C",
    NO_AT_BRIDGE: "1",
    GDK_BACKEND: "x11",
    TMPDIR: join(work, "tmp"),
    TARVEX_BASE_URL: server.base,
    TARVEX_DATA_DIR: join(work, "data"),
  };
  delete env.WAYLAND_DISPLAY;
  // Under WebDriver the program keeps compositing (the driver's screenshots
  // need it); without a GPU it draws without outside WebDriver, and so here.
  if (!gpuHere()) env.WEBKIT_DISABLE_COMPOSITING_MODE = "1";
  env.DISPLAY = await harness.startDisplay(env, SCREEN);
  harness.start("openbox", ["--sm-disable"], {
    env,
    stdio: ["ignore", "ignore", "ignore"],
  });
  const wd = await harness.startDriver(env);
  const program = process.env.ORVALIS_BENCH_PROGRAM
    ? resolve(process.env.ORVALIS_BENCH_PROGRAM)
    : join(build, "bin", "orvalis");
  const s = await harness.session(wd, program, "main");
  const run = async (body) => {
    const r = await s.run(body);
    if ("err" in r) throw new Error(r.err);
    return r.ok;
  };
  try {
    await wd("POST", `${s.path}/timeouts`, { script: 600000 });
    await harness.until(
      "the page bridge",
      async () =>
        (await s.run("return typeof window.__ORVALIS__;")).ok === "object",
      90000,
      { retryThrown: true },
    );
    await run(`await window.__ORVALIS__.invoke('boot_finish');`);
    const reply = await run(
      `return await window.__ORVALIS__.invoke('auth_password_login', { username: 'demo', password: 'demo' });`,
    );
    if (reply.status !== "confirmed")
      throw new Error(`sign-in: ${JSON.stringify(reply)}`);
    await wd("POST", `${s.path}/url`, { url: "app://localhost/" });
    await harness.until(
      "the catalogue",
      async () =>
        (
          await s.run(
            `return document.querySelectorAll('.client-card .tag.particles').length;`,
          )
        ).ok >= 6,
      60000,
      { retryThrown: true },
    );
    if (SIZE) await wd("POST", `${s.path}/window/rect`, SIZE);
    // The banners decoded and the first toasts gone: then nothing happens.
    await harness.sleep(7000);
    if (IDLE_S > 0) {
      const view = await run(`
        const cards = [...document.querySelectorAll('.client-card')];
        const inView = cards.filter((c) => {
          const r = c.getBoundingClientRect();
          return r.bottom > 0 && r.top < innerHeight && r.right > 0 && r.left < innerWidth;
        }).length;
        const grid = document.querySelector('.card-grid')?.getBoundingClientRect();
        const shownInGrid = grid ? cards.filter((c) => {
          const r = c.getBoundingClientRect();
          return r.bottom > grid.top && r.top < grid.bottom;
        }).length : inView;
        return { cards: cards.length, inView: Math.min(inView, shownInGrid), animated: document.querySelectorAll('.client-card .tag.particles, .client-card .tag.shine').length,
          w: innerWidth, h: innerHeight };`);
      console.log(
        `idle: ${view.cards} cards (${view.animated} animated tags), ${view.inView} in view, window ${view.w}x${view.h}`,
      );
      const shown = await idleShares(IDLE_S);
      // The tags do move: pictures of the window over 2.4 s, the distinct ones counted.

      const seen = new Set();
      for (let i = 0; i < 12; i++) {
        const png = await wd("GET", `${s.path}/screenshot`);
        seen.add(png);
        await harness.sleep(200);
      }
      console.log(
        `idle: the window drawn ${seen.size} different ways in 12 pictures over 2.4 s`,
      );
      await wd("POST", `${s.path}/window/minimize`, {});
      await harness.sleep(1000);
      const hidden = await idleShares(IDLE_S);
      await wd("POST", `${s.path}/window/maximize`, {}).catch(() => {});
      await wd("POST", `${s.path}/window/rect`, {
        width: 1180,
        height: 760,
      }).catch(() => {});
      console.log(
        `idle (real program): clients screen, the demo catalogue${CARDS > 0 ? ` filled to ${CARDS} cards` : ", 6 cards with animated tags"}, ${IDLE_S} s each, load average ${load()}`,
      );
      console.log(
        `idle: shown_core_share=${shown.program.toFixed(3)} x_server=${shown.x.toFixed(3)} minimised_core_share=${hidden.program.toFixed(3)} x_server=${hidden.x.toFixed(3)} goal=${shown.program < IDLE_GOAL ? "met" : "missed"} (< ${IDLE_GOAL} shown)`,
      );
    }
    await consoleFigures(s, run);
  } finally {
    await s.end();
  }
}

// In the page: game output as the shell delivers it, a frame's events in one
// call of the page's event entry; the time to the page's next frame.
const BATCH_SCRIPT = `
  const [n, from] = args;
  const lines = [];
  for (let i = 0; i < n; i++) {
    const k = from + i;
    const t = k % 5 === 0 ? '[Render thread/WARN] \\u001b[33mchunk ' + k + ' took long\\u001b[0m'
      : k % 11 === 0 ? '\\tat net.minecraft.client.Main.run(Main.java:' + k + ')'
      : '[12:00:00] [Worker-Main-' + (k % 8) + '/INFO]: line ' + k + ' of the game output';
    lines.push([k % 13 === 0, t]);
  }
  const t0 = performance.now();
  window.__ORVALIS_EVENTS__(['launcher://mc-stdout', JSON.stringify({ clientId: 'demo', lines })]);
  // The page's own work: the store, then the views' effects (a microtask).
  await null;
  await null;
  const t1 = performance.now();
  let t2 = 0;
  await new Promise((r) => requestAnimationFrame(() => { t2 = performance.now(); setTimeout(r, 0); }));
  const t3 = performance.now();
  return { ms: t3 - t0, script: t1 - t0, toFrame: t2 - t1, frame: t3 - t2,
    rows: document.querySelectorAll('.console-body .console-line').length };`;

// In the page: frames drawn per second over S seconds while 20 lines come every 100 ms.
const RATE_SCRIPT = `
  const [seconds, from] = args;
  let frames = 0;
  let k = from;
  let on = true;
  const count = () => { frames++; if (on) requestAnimationFrame(count); };
  requestAnimationFrame(count);
  const feed = setInterval(() => {
    const lines = [];
    for (let i = 0; i < 20; i++, k++) lines.push([false, '[12:00:00] [Render thread/INFO]: steady line ' + k]);
    window.__ORVALIS_EVENTS__(['launcher://mc-stdout', JSON.stringify({ clientId: 'demo', lines })]);
  }, 100);
  await new Promise((r) => setTimeout(r, seconds * 1000));
  on = false;
  clearInterval(feed);
  return frames / seconds;`;

async function clickText(run, css, text) {
  await harness.until(`"${text}"`, () =>
    run(
      `const e = [...document.querySelectorAll(${JSON.stringify(css)})].find((b) => b.textContent.includes(${JSON.stringify(text)})); if (e) e.click(); return !!e;`,
    ),
  );
}

async function consoleFigures(s, run) {
  await run(`document.querySelector('.client-card[data-id="demo"]').click();`);
  await clickText(run, ".side-item", "Настройки");
  await run(
    `document.querySelector('button[role="switch"][aria-label="Режим отладки"][aria-checked="false"]')?.click();`,
  );
  await clickText(run, "button", "Открыть консоль");
  await harness.until("the console", () =>
    run(`return document.querySelector('.console-body') !== null;`),
  );
  console.log(
    `console (real program): batches of ${BATCH} lines up to ${TOTAL}, load average ${load()}`,
  );
  const atCap = [];
  let worst = 0;
  let maxRows = 0;
  for (let from = 0; from < TOTAL; from += BATCH) {
    const r = await run(
      `${BATCH_SCRIPT.replace("const [n, from] = args;", `const [n, from] = [${Math.min(BATCH, TOTAL - from)}, ${from}];`)}`,
    );
    worst = Math.max(worst, r.ms);
    maxRows = Math.max(maxRows, r.rows);
    if (process.env.ORVALIS_BENCH_PHASES)
      console.log(
        `batch to ${from + BATCH}: ${r.ms.toFixed(1)} ms (script ${r.script.toFixed(1)}, to the frame ${r.toFrame.toFixed(1)}, the frame ${r.frame.toFixed(1)}) rows=${r.rows}`,
      );
    if (from >= CAP) atCap.push(r.ms);
  }
  if (atCap.length > 0) {
    console.log(
      `at the cap (real program, ${CAP} lines kept): batches=${atCap.length} median_frame_ms=${median(atCap).toFixed(1)} worst_frame_ms=${Math.max(...atCap).toFixed(1)} goal=${Math.max(...atCap) < BATCH_GOAL_MS ? "met" : "missed"} (< ${BATCH_GOAL_MS} ms)`,
    );
  } else
    console.log(
      `at the cap (real program): not reached (--total ${TOTAL} <= ${CAP})`,
    );
  console.log(
    `console (real program): worst_frame_ms=${worst.toFixed(1)} max_rows=${maxRows}`,
  );
  if (FLOOD > 0) await flood(run);
  if (RATE_S <= 0) return;
  const rate = (from) =>
    run(
      RATE_SCRIPT.replace(
        "const [seconds, from] = args;",
        `const [seconds, from] = [${RATE_S}, ${from}];`,
      ),
    );
  const open = await rate(TOTAL);
  // The console closed: the settings screen shows while the same lines come.
  await clickText(run, ".side-item", "Настройки");
  await harness.until("the console closed", () =>
    run(`return document.querySelector('.console-body') === null;`),
  );
  const closed = await rate(TOTAL + 1_000_000);
  console.log(
    `frame rate (real program, 20 lines per 100 ms, ${RATE_S} s each): console_open_fps=${open.toFixed(1)} console_closed_fps=${closed.toFixed(1)} ratio=${(open / closed).toFixed(2)} goal=${open / closed >= 0.6 ? "met" : "missed"} (>= 0.6), load average ${load()}`,
  );
}

// The flooding game: N lines of game output as fast as awk writes them.
const FLOOD_JAVA = (n) => `#!/bin/sh
exec awk 'BEGIN { for (i = 0; i < ${n}; i++) {
  if (i % 5 == 0) printf "[12:00:00] [Render thread/WARN] \\033[33mchunk %d took long\\033[0m\\n", i
  else if (i % 11 == 0) printf "\\tat net.minecraft.client.Main.run(Main.java:%d)\\n", i
  else printf "[12:00:00] [Worker-Main-%d/INFO]: flood line %d of the game output\\n", i % 8, i
} print "LAST-LINE" }'
`;

// In the page: the launch, each event call and every frame until the flood's
// last line (LAST-LINE) is in. It answers once the game is launched; the
// state is polled (one WebDriver call would time out on a long flood).
/** The value at share `p` of the sorted values (0.99: the 99th percentile). */
function percentile(values, p) {
  if (values.length === 0) return undefined;
  const sorted = [...values].sort((x, y) => x - y);
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
}

const FLOOD_SCRIPT = `
  const b = window.__ORVALIS__;
  const calls = [];
  const frames = [];
  let lines = 0;
  let inCall = false;
  let first = 0;
  let last = 0;
  let done;
  const all = new Promise((r) => (done = r));
  const unlisten = await b.listen('launcher://mc-stdout', (e) => {
    const now = performance.now();
    if (!inCall) {
      inCall = true;
      // Queued behind the page's own listener's work: runs once the store
      // and the console's drawing are done.
      queueMicrotask(() => {
        inCall = false;
        calls.push(performance.now() - now);
      });
    }
    if (first === 0) first = now;
    last = now;
    const batch = e.payload.lines;
    lines += batch.length;
    if (batch.length > 0 && batch[batch.length - 1][1] === 'LAST-LINE') done();
  });
  let on = true;
  const frame = (t) => { frames.push(performance.now()); if (on) requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
  let over = false;
  all.then(() => (over = true));
  const result = () => {
  on = false;
  unlisten();
  const during = frames.filter((t) => t >= first && t <= last);
  const gaps = [];
  for (let i = 1; i < during.length; i++) gaps.push(during[i] - during[i - 1]);
  const shown = [...document.querySelectorAll('.console-body .console-line')];
  return { lines, seconds: (last - first) / 1000, calls, gaps, rows: shown.length,
    lastShown: shown.slice(-5).some((e) => e.textContent.includes('LAST-LINE')) };
  };
  window.__benchFlood = { over: () => over, lines: () => lines, result };
  await b.invoke('launch', { clientId: 'demo' });`;

/** Peak resident memory (VmHWM) of the program and the sum of its web processes', in MiB. */
function peakRssMib() {
  const driver = ownChild("WebKitWebDriver");
  const table = processTable();
  const hwm = (pid) => {
    try {
      const m = /VmHWM:\s+(\d+)/.exec(
        readFileSync(`/proc/${pid}/status`, "utf8"),
      );
      return m ? Number(m[1]) / 1024 : 0;
    } catch {
      return 0;
    }
  };
  let program = 0;
  const web = [];
  for (const [pid, p] of table) {
    let q = p.ppid;
    while (q && q !== driver) q = table.get(q)?.ppid;
    if (q !== driver) continue;
    if (p.comm === "orvalis") program = Math.max(program, hwm(pid));
    else if (p.comm === "WebKitWebProces") web.push(hwm(pid));
  }
  return { program, web };
}

/** Resident memory of the web processes under the driver, in MiB. */
function webRssMib() {
  const driver = ownChild("WebKitWebDriver");
  const table = processTable();
  let kib = 0;
  for (const [pid, p] of table) {
    if (p.comm !== "WebKitWebProces") continue;
    let q = pid;
    while (q && q !== driver) q = table.get(q)?.ppid;
    if (q !== driver) continue;
    try {
      const m = /VmRSS:\s+(\d+)/.exec(
        readFileSync(`/proc/${pid}/status`, "utf8"),
      );
      if (m) kib += Number(m[1]);
    } catch {
      // Gone meanwhile.
    }
  }
  return kib / 1024;
}

async function flood(run) {
  await run(
    `await window.__ORVALIS__.invoke('sync_and_verify', { clientId: 'demo' });`,
  );
  let java = null;
  const walk = (dir) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, e.name);
      if (e.isDirectory()) walk(path);
      else if (e.name === "java" && dir.endsWith("/bin")) java = path;
    }
  };
  walk(join(work, "data", "runtimes"));
  if (java === null) throw new Error("no bin/java under the runtimes");
  writeFileSync(java, FLOOD_JAVA(FLOOD), { mode: 0o755 });
  const peak0 = peakRssMib();
  const rss0 = webRssMib();
  let rssMax = rss0;
  const sampler = setInterval(() => {
    rssMax = Math.max(rssMax, webRssMib());
  }, 100);
  let r;
  try {
    await run(FLOOD_SCRIPT);
    const limit = performance.now() + 60_000 + FLOOD / 10;
    while (!(await run(`return window.__benchFlood.over();`))) {
      if (performance.now() > limit) break;
      await harness.sleep(1000);
    }
    r = await run(`return window.__benchFlood.result();`);
  } finally {
    clearInterval(sampler);
  }
  const rss1 = webRssMib();
  const peak = peakRssMib();
  const calls = r.calls;
  const gaps = r.gaps;
  const fmt = (x) => (x === undefined ? "-" : x.toFixed(1));
  console.log(
    `flood (real program, ${FLOOD} lines through launch, at the cap), load average ${load()}`,
  );
  console.log(
    `flood: lines=${r.lines} seconds=${r.seconds.toFixed(2)} calls=${calls.length} median_call_ms=${fmt(median(calls))} worst_call_ms=${fmt(Math.max(...calls))} p99_call_ms=${fmt(percentile(calls, 0.99))} calls_over_goal=${calls.filter((c) => c > BATCH_GOAL_MS).length} over_goal_at=${calls.flatMap((c, i) => (c > BATCH_GOAL_MS ? [i] : [])).slice(0, 20).join(",") || "-"} frames=${gaps.length} median_frame_gap_ms=${fmt(median(gaps))} worst_frame_gap_ms=${fmt(gaps.length ? Math.max(...gaps) : undefined)} web_rss_mib=${rss0.toFixed(0)}/${rssMax.toFixed(0)}/${rss1.toFixed(0)} rows=${r.rows} goal=${calls.length && Math.max(...calls) <= BATCH_GOAL_MS ? "met" : "missed"} (<= ${BATCH_GOAL_MS} ms a call)`,
  );
  console.log(
    `flood: written=${FLOOD + 1} delivered=${r.lines} last_line=${r.lastShown ? "shown" : "missing"} peak_rss_mib=${peak0.program.toFixed(1)}/${peak.program.toFixed(1)} web_peak_rss_mib=${peak0.web.map((x) => x.toFixed(1)).join("+")}/${peak.web.map((x) => x.toFixed(1)).join("+")} (VmHWM before/after the flood)`,
  );
}

let code = 0;
try {
  await main();
} catch (e) {
  console.error(`bench-ui-console-real: ${e.stack || e}`);
  code = 1;
} finally {
  await harness.stopAll();
  rmSync(work, { recursive: true, force: true });
}
process.exit(code);

// Benchmark (not a test): the real program's sync against the headless runner's.
//
//   node bench/ui/sync.mjs [BUILD_DIR] [--small N] [--runs N]     (default: build, 4000 files, 3 runs)
//
// Publishes one client of N files of 1-64 KiB (its index, a runtimes index
// with a small runtime, the configuration) under community-server, which
// signs the documents with the build's development key. Then, median of the
// runs, each into an empty data folder:
//   cmd   orvalis-cmd --serve runs sync_and_verify (events to a file)
//   page  the real program under Xvfb, driven over WebDriver: its own page
//         (the one the player sees, with its stores listening) calls
//         sync_and_verify through the page bridge, and the time runs until
//         the reply reaches the page
// Last line:
//   ui-sync: files=N cmd_s=C page_s=P page_over_cmd=P/C
// Goal: page_over_cmd at most 1.15. Every process it starts it stops by its pid.
import { createHash } from 'node:crypto';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync, chmodSync, readFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { createInterface } from 'node:readline';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const args = process.argv.slice(2);
const build = resolve(repo, args[0] && !args[0].startsWith('--') ? args.shift() : 'build');
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at === -1 ? fallback : Number(args[at + 1]);
};
const SMALL = option('--small', 4000);
const RUNS = Math.max(1, option('--runs', 3));
const CLIENT = 'bench';
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const load = () => loadavg().map((x) => x.toFixed(2)).join(' ');
const work = mkdtempSync(join(tmpdir(), 'orvalis-bench-ui-sync-'));
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// Deterministic bytes: a xorshift stream, so every run publishes the same client.
function bytesOf(seed, size) {
  const out = Buffer.alloc(size);
  let x = (seed * 2654435761) >>> 0 || 1;
  for (let i = 0; i < size; i += 4) {
    x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
    out.writeUInt32LE(x, Math.min(i, size - 4));
  }
  return out;
}

function write(path, bytes) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, bytes);
}

function publish(root) {
  const main = join(root, 'dl', 'clients', CLIENT, 'main');
  const files = [];
  for (let i = 0; i < SMALL; i++) {
    const size = 1024 + ((i * 7919) % (63 * 1024));
    const data = bytesOf(i + 1, size);
    const rel = `small/${String(i % 64).padStart(2, '0')}/f${i}.bin`;
    write(join(main, rel), data);
    files.push({ path: rel, sha256: sha256(data), size });
  }
  write(join(root, 'dl', 'clients', CLIENT, 'index.json'), JSON.stringify({
    formatVersion: 1, clientId: CLIENT, generatedAt: '2026-12-01T10:00:00Z',
    profile: { name: 'bench', game: 'hytale', access: { visible: true }, runtime: 'jre',
      jvm: { memory: { defaultMb: 1024, minMb: 512, maxMb: 2048 } }, syncRules: [{ path: '**', mode: 'verify' }] },
    files,
  }));
  const jre = join(work, 'jre');
  const java = '#!/bin/sh\necho bench\n';
  write(join(jre, 'bin', 'java'), java);
  chmodSync(join(jre, 'bin', 'java'), 0o755);
  execFileSync('tar', ['-C', jre, '-czf', join(work, 'jre.tar.gz'), 'bin']);
  const archive = readFileSync(join(work, 'jre.tar.gz'));
  const manifest = JSON.stringify({ files: [{ path: 'bin/java', sha256: sha256(java), size: java.length, executable: true }] });
  write(join(root, 'dl', 'runtimes', 'jre', 'linux.tar.gz'), archive);
  write(join(root, 'dl', 'runtimes', 'jre', 'manifest.json'), manifest);
  write(join(root, 'dl', 'runtimes', 'index.json'), JSON.stringify({ formatVersion: 1, runtimes: { jre: { major: 17, platforms: {
    'linux-x64': { archive: 'runtimes/jre/linux.tar.gz', sha256: sha256(archive), size: archive.length,
      manifest: 'runtimes/jre/manifest.json', manifestSha256: sha256(manifest) } } } } }));
  return files;
}

// One sync through orvalis-cmd --serve: the seconds from the request line to its reply.
async function cmdSync(harness, env) {
  const child = harness.start(join(build, 'bin', 'orvalis-cmd'), ['--events', join(work, 'cmd-events.jsonl'), '--serve'],
    { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const next = () => new Promise((r) => lines.once('line', r));
  // Its start-up first: the time is the sync's alone, as on the page.
  let reply = next();
  child.stdin.write(JSON.stringify({ id: 0, command: 'app_version' }) + '\n');
  await reply;
  reply = next();
  const t0 = performance.now();
  child.stdin.write(JSON.stringify({ id: 1, command: 'sync_and_verify', args: { clientId: CLIENT } }) + '\n');
  const text = await reply;
  const s = (performance.now() - t0) / 1000;
  child.stdin.end();
  await harness.stop(child);
  const answer = JSON.parse(text);
  if (!('ok' in answer)) throw new Error(`orvalis-cmd: ${text}`);
  return s;
}

async function pageSync(harness, wd, env) {
  const s = await harness.session(wd, join(build, 'bin', 'orvalis'), 'main');
  try {
    await harness.until('the page bridge', async () => (await s.run('return typeof window.__ORVALIS__;')).ok === 'object', 90000, { retryThrown: true });
    await wd('POST', `${s.path}/timeouts`, { script: 600000 });
    // The page's own start sequence (configuration, regions, the signed-out
    // view) runs first, as a player's page has done long before a sync.
    await harness.sleep(3000);
    const r = await s.run(`
      const t0 = performance.now();
      await window.__ORVALIS__.invoke('sync_and_verify', { clientId: ${JSON.stringify(CLIENT)} });
      return (performance.now() - t0) / 1000;`);
    if (!('ok' in r)) throw new Error(`page: ${r.err}`);
    return r.ok;
  } finally {
    await s.end();
  }
}

const harness = await import(pathToFileURL(join(repo, 'launcher-app', 'shell', 'tests', 'e2e', 'harness.mjs')).href);
let code = 0;
try {
  console.log(`load average at the start: ${load()}`);
  const root = join(work, 'server');
  console.log(`publishing ${SMALL} files under ${root}`);
  const files = publish(root);
  write(join(root, 'api', 'v1', 'config.json'), harness.launcherConfig([{ id: 'local', name: 'Локальный', apiUrl: '{{base}}/api/v1', dlUrl: '{{base}}/dl' }]));
  const server = await harness.startServer(join(build, 'bin'), root, join(work, 'server.log'), join(build, 'dev-keys', 'index-signing.pem'));
  mkdirSync(join(work, 'tmp'));
  const env = { ...process.env, LANG: 'C', NO_AT_BRIDGE: '1', XDG_RUNTIME_DIR: undefined, XDG_DATA_HOME: join(work, 'share'),
    TMPDIR: join(work, 'tmp'), TARVEX_BASE_URL: server.base };
  env.DISPLAY = await harness.startDisplay(env);
  const cmd = [];
  const page = [];
  for (let run = 0; run < RUNS; run++) {
    env.TARVEX_DATA_DIR = join(work, `cmd-${run}`);
    const c = await cmdSync(harness, { ...env });
    rmSync(env.TARVEX_DATA_DIR, { recursive: true, force: true });
    // The driver starts the program with its own environment: one driver per data folder.
    env.TARVEX_DATA_DIR = join(work, `page-${run}`);
    const wd = await harness.startDriver({ ...env });
    const p = await pageSync(harness, wd, env);
    rmSync(env.TARVEX_DATA_DIR, { recursive: true, force: true });
    console.log(`run ${run + 1}: orvalis-cmd ${c.toFixed(3)} s, page ${p.toFixed(3)} s`);
    cmd.push(c);
    page.push(p);
  }
  console.log(`load average at the end: ${load()}`);
  const c = median(cmd);
  const p = median(page);
  console.log(`ui-sync: files=${files.length} cmd_s=${c.toFixed(3)} page_s=${p.toFixed(3)} page_over_cmd=${(p / c).toFixed(2)}`);
} catch (e) {
  console.error(`bench-ui-sync: ${e.stack || e}`);
  code = 1;
} finally {
  await harness.stopAll();
  rmSync(work, { recursive: true, force: true });
}
process.exit(code);

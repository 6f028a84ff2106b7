// The real parts of the end-to-end suite: an X server (Xvfb) with a
// compositor and a window manager, the community server with the demo data
// on a loopback port, and WebKitWebDriver, which starts build/bin/orvalis.
// Every process started here is stopped by its pid in `stop`.

import { spawn, type ChildProcess, type StdioOptions } from 'node:child_process';
import { cpSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { driverReady, Session } from './webdriver';

const here = dirname(fileURLToPath(import.meta.url));
export const REPO_DIR = resolve(here, '..', '..', '..');
export const BUILD_DIR = resolve(REPO_DIR, process.env.ORVALIS_BUILD_DIR ?? 'build');
export const BIN_DIR = join(BUILD_DIR, 'bin');
export const SHOTS_DIR = process.env.ORVALIS_UI_SHOTS ?? join(BUILD_DIR, 'ui-shots');
/** The demo client's served root that the build makes (target demo-data). */
export const DEMO_DIR = join(BUILD_DIR, 'demo');

/** The account the suite signs in with. */
export const ACCOUNT = {
  username: 'alice',
  password: 'e2e-pw',
  user: { userId: 'u-alice', username: 'alice', uuid: 'a11ce000-0000-4000-8000-000000000001', permissions: ['play'] },
};

export const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** Polls `probe` every 100 ms until it gives a truthy value. */
export async function until<T>(what: string, probe: () => T | Promise<T>, ms = 30_000): Promise<NonNullable<T>> {
  const end = Date.now() + ms;
  let last: unknown;
  for (;;) {
    try {
      const v = await probe();
      if (v) return v as NonNullable<T>;
      last = v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${String(last)})`);
    await sleep(100);
  }
}

function freePort(): Promise<number> {
  return new Promise((res, rej) => {
    const s = createServer();
    s.once('error', rej);
    s.listen(0, '127.0.0.1', () => {
      const addr = s.address();
      const port = typeof addr === 'object' && addr ? addr.port : 0;
      s.close(() => res(port));
    });
  });
}

export class Harness {
  readonly tmp = mkdtempSync(join(tmpdir(), 'orvalis-ui-e2e-'));
  private readonly started: ChildProcess[] = [];
  env: NodeJS.ProcessEnv = {};
  serverBase = '';
  driverBase = '';
  session: Session | null = null;

  private start(cmd: string, args: string[], stdio: StdioOptions = ['ignore', 'ignore', 'inherit'], env = this.env): ChildProcess {
    const child = spawn(cmd, args, { env, stdio });
    child.on('error', (e) => console.log(`# ${cmd}: ${e.message}`));
    this.started.push(child);
    return child;
  }

  private async startXvfb(): Promise<string> {
    const xvfb = this.start(
      'Xvfb',
      ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'],
      ['ignore', 'ignore', 'inherit', 'pipe'],
      process.env,
    );
    let text = '';
    xvfb.stdio[3]!.on('data', (d: Buffer) => {
      text += d.toString();
    });
    await until('Xvfb', () => text.includes('\n'));
    return `:${text.split('\n')[0].trim()}`;
  }

  /** The launcher's data folder of the program under test. */
  get dataDir(): string {
    return join(this.tmp, 'data');
  }

  /**
   * A copy of the built demo root (the demo client with its game, runtime and
   * agents) with the suite's sign-in account beside the demo accounts, served
   * with the build's development signing key.
   */
  private async startServer(): Promise<void> {
    if (!existsSync(join(DEMO_DIR, 'dl', 'clients', 'demo', 'index.json'))) {
      throw new Error(`${DEMO_DIR} is not built (target demo-data; it needs a JDK, see scripts/install-deps)`);
    }
    const root = join(this.tmp, 'server');
    cpSync(DEMO_DIR, root, { recursive: true });
    const scenarioPath = join(root, 'scenario.json');
    const scenario = existsSync(scenarioPath) ? (JSON.parse(readFileSync(scenarioPath, 'utf8')) as { accounts?: unknown[] }) : {};
    scenario.accounts = [...(scenario.accounts ?? []), ACCOUNT];
    writeFileSync(scenarioPath, JSON.stringify(scenario, null, 2));
    const key = join(BUILD_DIR, 'dev-keys', 'index-signing.pem');
    const server = this.start(
      join(BIN_DIR, 'community-server'),
      ['--root', root, '--port', '0', '--log', join(this.tmp, 'requests.log'), ...(existsSync(key) ? ['--key', key] : [])],
      ['ignore', 'pipe', 'inherit'],
      process.env,
    );
    const lines = createInterface({ input: server.stdout! });
    const port = await new Promise<string>((res, rej) => {
      lines.once('line', res);
      server.once('exit', () => rej(new Error('community-server ended before it listened')));
    });
    lines.close();
    this.serverBase = `http://127.0.0.1:${port.trim()}`;
  }

  async up(): Promise<void> {
    await this.startServer();
    const display = await this.startXvfb();
    this.env = {
      ...process.env,
      DISPLAY: display,
      TARVEX_DATA_DIR: this.dataDir,
      TARVEX_BASE_URL: this.serverBase,
      LANG: 'C',
      LC_ALL: 'C',
      NO_AT_BRIDGE: '1',
      GDK_BACKEND: 'x11',
    };
    delete this.env.WAYLAND_DISPLAY;
    // A compositor, so transparent corners show, and a window manager, so
    // the shell's window operations (minimise, maximise, move) are honoured.
    this.start('xcompmgr', []);
    this.start('openbox', ['--sm-disable']);
    const port = await freePort();
    this.start('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1']);
    this.driverBase = `http://127.0.0.1:${port}`;
    await until('the driver', () => driverReady(this.driverBase));
  }

  /** A session of the program with the page of the main window under automation. */
  async open(): Promise<Session> {
    const session = await Session.start(this.driverBase, join(BIN_DIR, 'orvalis'), ['--automation']);
    this.session = session;
    await until('the entry page', async () => (await session.url()).startsWith('app://localhost/'));
    return session;
  }

  async stop(): Promise<void> {
    if (this.session) await this.session.end().catch(() => {});
    this.session = null;
    for (const child of this.started.reverse()) {
      if (child.exitCode !== null || child.signalCode !== null || child.pid === undefined) continue;
      const ended = new Promise((r) => child.once('exit', r));
      process.kill(child.pid, 'SIGTERM');
      const t = setTimeout(() => {
        if (child.exitCode === null && child.signalCode === null) process.kill(child.pid!, 'SIGKILL');
      }, 5000);
      await ended;
      clearTimeout(t);
    }
    this.started.length = 0;
    rmSync(this.tmp, { recursive: true, force: true });
  }
}

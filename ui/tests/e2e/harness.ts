// The real parts of the end-to-end suite: an X server (Xvfb) with a
// compositor and a window manager, the community server with the demo data
// on a loopback port, and WebKitWebDriver, which starts build/bin/orvalis.
// Every process started here is stopped by its pid in `stop`.

import { cpSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll } from 'vitest';
import { Processes, until as poll } from '../../../launcher-app/shell/tests/e2e/harness.mjs';
import { Session } from './webdriver';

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

export { sleep } from '../../../launcher-app/shell/tests/e2e/harness.mjs';

/** Polls `probe` every 100 ms until it gives a truthy value; a probe that throws is asked again. */
export const until = <T>(what: string, probe: () => T | Promise<T>, ms = 30_000) => poll(what, probe, ms, { retryThrown: true });

/** How the program is shown: the X screen's size and the environment it adds (GDK_SCALE, …). */
export interface Display {
  screen?: string;
  env?: Record<string, string>;
}

export class Harness {
  constructor(private readonly shown: Display = {}) {}

  readonly tmp = mkdtempSync(join(tmpdir(), 'orvalis-ui-e2e-'));
  private readonly processes = new Processes();
  env: NodeJS.ProcessEnv = {};
  serverBase = '';
  driverBase = '';
  session: Session | null = null;

  /** The launcher's data folder of the program under test. */
  get dataDir(): string {
    return join(this.tmp, 'data');
  }

  /**
   * A copy of the built demo root (the demo client with its game, runtime and
   * agents) with the suite's sign-in account beside the demo accounts, served
   * with the build's development signing key. The release document is the
   * one of this build's own version (the scenario's alias of latest.json to
   * current.json), so the launcher finds itself up to date here, where the
   * demo as shipped offers a newer release.
   */
  private async startServer(): Promise<void> {
    if (!existsSync(join(DEMO_DIR, 'dl', 'clients', 'demo', 'index.json'))) {
      throw new Error(`${DEMO_DIR} is not built (target demo-data; it needs a JDK, see scripts/install-deps)`);
    }
    const root = join(this.tmp, 'server');
    cpSync(DEMO_DIR, root, { recursive: true });
    const scenarioPath = join(root, 'scenario.json');
    const scenario = existsSync(scenarioPath)
      ? (JSON.parse(readFileSync(scenarioPath, 'utf8')) as { accounts?: unknown[]; aliases?: Record<string, string> })
      : {};
    scenario.accounts = [...(scenario.accounts ?? []), ACCOUNT];
    scenario.aliases = { ...scenario.aliases, '/dl/launcher/latest.json': '/dl/launcher/current.json' };
    writeFileSync(scenarioPath, JSON.stringify(scenario, null, 2));
    const key = join(BUILD_DIR, 'dev-keys', 'index-signing.pem');
    const server = await this.processes.server(BIN_DIR, root, join(this.tmp, 'requests.log'), existsSync(key) ? key : undefined);
    this.serverBase = server.base;
  }

  async up(): Promise<void> {
    await this.startServer();
    // With a compositor, so that transparent corners show.
    const display = await this.processes.display(process.env, this.shown.screen);
    this.env = {
      ...process.env,
      DISPLAY: display,
      TARVEX_DATA_DIR: this.dataDir,
      TARVEX_BASE_URL: this.serverBase,
      LANG: 'C',
      LC_ALL: 'C',
      NO_AT_BRIDGE: '1',
      GDK_BACKEND: 'x11',
      ...this.shown.env,
    };
    delete this.env.WAYLAND_DISPLAY;
    // A window manager, so that the shell's window operations (minimise,
    // maximise, move) are honoured.
    this.processes.start('openbox', ['--sm-disable'], { env: this.env, stdio: ['ignore', 'ignore', 'inherit'] });
    this.driverBase = (await this.processes.driver(this.env)).base;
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
    await this.processes.stopAll();
    rmSync(this.tmp, { recursive: true, force: true });
  }
}

/**
 * Brings the harness up with the program's session open before a file's
 * tests, hands both to `take`, and stops them after the tests; a start that
 * fails is stopped before the failure goes on.
 */
export function openForFile(take: (opened: { h: Harness; s: Session }) => void, shown: Display = {}): void {
  let h: Harness | undefined;
  beforeAll(async () => {
    h = new Harness(shown);
    try {
      await h.up();
      take({ h, s: await h.open() });
    } catch (e) {
      await h.stop();
      h = undefined;
      throw e;
    }
  });
  afterAll(async () => {
    await h?.stop();
  });
}

/** Signs the suite's account in through the bridge, as the sign-in form does; answers the reply's status. */
export async function signIn(s: Session): Promise<string> {
  const reply = await s.run<{ status: string }>(
    `return window.__ORVALIS__.invoke('auth_password_login', { username: args[0], password: args[1] });`,
    ACCOUNT.username,
    ACCOUNT.password,
  );
  return reply.status;
}

/** Loads the page afresh, which runs the start sequence, and waits for the signed-in frame. */
export async function reloadSignedIn(s: Session): Promise<void> {
  await s.navigate('app://localhost/');
  await until('the signed-in frame', () => s.findAll('.sidebar').then((l) => l.length === 1));
}

/** Clicks the element of `css` whose text is `text`, once there is one. */
export async function clickText(s: Session, css: string, text: string): Promise<void> {
  const el = await until(`"${text}" in ${css}`, () => s.findByText(css, text));
  await s.click(el);
}

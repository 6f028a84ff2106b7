// Every command the page declares must exist in the native command table:
// build/bin/orvalis-cmd is asked for each name, in a temporary data folder,
// against a closed loopback base, with a recording xdg-open first on PATH so
// nothing is opened.

import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { chmodSync, existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { commandNames } from '../../src/ipc/commands';
import { REPO_DIR } from './chromium';

// Commands the page calls whose native rows are still being built. This list
// only shrinks: a name on it that the table already has fails the test, so
// it cannot go stale. When it is empty, delete it.
const NOT_YET_BUILT = new Set([
  // One name per line, so that rows landing side by side do not meet.
  'launch',
]);

const CMD = process.env.ORVALIS_CMD ?? join(REPO_DIR, 'build', 'bin', 'orvalis-cmd');

let dir: string;
let closedBase: string;

beforeAll(async () => {
  if (!existsSync(CMD)) throw new Error(`${CMD} is missing: build the native side first (scripts/build)`);
  dir = mkdtempSync(join(tmpdir(), 'orvalis-ui-cmd-'));
  // A port that was just free and is closed again: every request is refused at once.
  const port = await new Promise<number>((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const p = (s.address() as { port: number }).port;
      s.close(() => resolve(p));
    });
  });
  closedBase = `http://127.0.0.1:${port}`;
  writeFileSync(join(dir, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$*" >> "${join(dir, 'opened.log')}"\n`);
  chmodSync(join(dir, 'xdg-open'), 0o755);
});

afterAll(() => {
  if (dir) rmSync(dir, { recursive: true, force: true });
});

interface Run {
  code: number | null;
  stderr: string;
}

function ask(name: string): Promise<Run> {
  // A data folder per command, so the asks can run at once.
  const data = join(dir, 'data', name);
  return new Promise((resolve, reject) => {
    const child = spawn(CMD, [name, '{}'], {
      env: {
        ...process.env,
        TARVEX_DATA_DIR: data,
        TARVEX_BASE_URL: closedBase,
        PATH: `${dir}:${process.env.PATH}`,
      },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => {
      if (child.pid) process.kill(child.pid, 'SIGKILL');
      reject(new Error(`orvalis-cmd ${name} did not end within 20 s`));
    }, 20_000);
    child.on('error', reject);
    child.on('close', (code) => {
      clearTimeout(timer);
      resolve({ code, stderr });
    });
  });
}

describe('declared commands', () => {
  it('the not-yet-built list names only declared commands', () => {
    for (const name of NOT_YET_BUILT) expect(commandNames).toContain(name);
  });

  it.concurrent.for(commandNames)('%s exists in the native table (or is listed as not yet built)', async (name, { expect }) => {
    const run = await ask(name);
    const missing = run.stderr.includes(`Command ${name} not found`);
    if (NOT_YET_BUILT.has(name)) {
      expect(missing, `${name} exists now: take it off NOT_YET_BUILT`).toBe(true);
    } else {
      expect(missing, `Command ${name} not found`).toBe(false);
    }
  });

});

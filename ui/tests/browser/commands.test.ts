// Every command the page declares must exist in the native command table:
// build/bin/orvalis-cmd is asked for each name, in a temporary data folder,
// against a closed loopback base, with a recording xdg-open first on PATH so
// nothing is opened.

import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { chmodSync, existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, it } from 'vitest';
import { commandNames } from '../../src/ipc/commands';
import { REPO_DIR } from './chromium';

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
  it.concurrent.for(commandNames)('%s exists in the native table', async (name, { expect }) => {
    const run = await ask(name);
    expect(run.stderr.includes(`Command ${name} not found`), `Command ${name} not found`).toBe(false);
  });
});

// Installs tests/fake-shell.js into the test's DOM, as the browser tests run it
// before the page's scripts.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const source = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '..', 'fake-shell.js'), 'utf8');

export interface FakeShell {
  label?: string;
  replies?: Record<string, unknown>;
  maximized?: boolean;
  drawnInSoftware?: boolean | null;
  calls: { name: string; args: unknown }[];
  listens: string[];
  emit(event: string, payload: unknown): void;
  resize(): void;
}

declare global {
  interface Window {
    fakeShell?: FakeShell;
  }
}

export function installFakeShell(config: Partial<FakeShell> = {}): FakeShell {
  window.fakeShell = config as FakeShell;
  new Function(source)();
  return window.fakeShell;
}

export function removeFakeShell(): void {
  delete window.__ORVALIS__;
  delete window.fakeShell;
}

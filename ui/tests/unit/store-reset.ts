// Puts the store back to its initial values between tests, and small helpers for tests that drive actions through the
// fake shell.
import { forgetRuns } from '../../src/actions/run-wait';
import { AppStore, initialStore } from '../../src/store/app.svelte';
import type { FakeShell } from './fake-shell';

export function resetStore(): void {
  // The launcher log stays the list the views follow; it is only emptied.
  const { console: _log, ...initial } = initialStore();
  Object.assign(AppStore, initial);
  AppStore.console.length = 0;
  // A run a test left open is no run of the next test's.
  forgetRuns();
}

/** Lets every pending reply and its continuations run. */
export function settle(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

/** A reply the test answers by hand: `reply` gives the function for `fakeShell.replies`. */
export function deferred<T = unknown>(): {
  reply: () => Promise<T>;
  resolve: (value: T) => void;
  reject: (text: string) => void;
} {
  let resolve!: (value: T) => void;
  let reject!: (text: string) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { reply: () => promise, resolve, reject };
}

export function callNames(shell: FakeShell): string[] {
  return shell.calls.map((c) => c.name);
}

export const aUser = {
  userId: 'u1',
  username: 'steve',
  uuid: '00000000-0000-0000-0000-000000000001',
  permissions: [],
};

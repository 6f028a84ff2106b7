import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import {
  callCommand,
  closeWindow,
  commandArgKeys,
  commandNames,
  isWindowMaximized,
  kBadProfiles,
  kNoBridge,
  listen,
  minimizeWindow,
  onWindowResized,
  shellPresent,
  startDragging,
  toggleMaximize,
  windowLabel,
} from '../../src/ipc';
import { installFakeShell, removeFakeShell } from './fake-shell';

afterEach(removeFakeShell);

describe('the fake shell', () => {
  it('offers exactly the bridge contract', () => {
    installFakeShell();
    const b = window.__ORVALIS__!;
    expect(Object.keys(b).sort()).toEqual(['invoke', 'listen', 'window']);
    expect(Object.keys(b.window).sort()).toEqual([
      'close',
      'drawnInSoftware',
      'isMaximized',
      'label',
      'minimize',
      'onResized',
      'startDragging',
      'toggleMaximize',
    ]);
    expect(b.window.label).toBe('main');
  });

  it('rejects unscripted names and {error} replies with their texts', async () => {
    const shell = installFakeShell({ replies: { bad: { error: 'плохо' } } });
    await expect(window.__ORVALIS__!.invoke('nope')).rejects.toBe('Command nope not found');
    await expect(window.__ORVALIS__!.invoke('bad', { a: 1 })).rejects.toBe('плохо');
    expect(shell.calls).toEqual([
      { name: 'nope', args: {} },
      { name: 'bad', args: { a: 1 } },
    ]);
  });

  it('delivers emits as {event, payload} until unlisten', async () => {
    const shell = installFakeShell();
    const got: unknown[] = [];
    const unlisten = await window.__ORVALIS__!.listen('launcher://state', (e) => got.push(e));
    shell.emit('launcher://state', { state: 'ready', clientId: 'a' });
    shell.emit('launcher://other', { x: 1 });
    unlisten();
    shell.emit('launcher://state', { state: 'syncing', clientId: 'a' });
    expect(got).toEqual([{ event: 'launcher://state', payload: { state: 'ready', clientId: 'a' } }]);
    expect(shell.listens).toEqual(['launcher://state']);
  });

  it('answers isMaximized from its setting and records window operations', async () => {
    const shell = installFakeShell({ maximized: true, label: 'updater' });
    const w = window.__ORVALIS__!.window;
    expect(w.label).toBe('updater');
    await expect(w.isMaximized()).resolves.toBe(true);
    shell.maximized = false;
    await expect(w.isMaximized()).resolves.toBe(false);
    await w.minimize();
    await w.close();
    await w.startDragging();
    await w.toggleMaximize();
    expect(shell.calls.map((c) => c.name)).toEqual([
      'window:isMaximized',
      'window:isMaximized',
      'window:minimize',
      'window:close',
      'window:startDragging',
      'window:toggleMaximize',
    ]);
  });
});

describe('callCommand', () => {
  it('passes named arguments, leaves them out for commands without, and resolves to the reply as its decoder reads it', async () => {
    const shell = installFakeShell({
      replies: {
        app_version: '0.3.1',
        toggle_pinned: (args: { clientId: string }) => Promise.resolve([args.clientId, 7, 'b', args.clientId]),
        boot_finish: null,
      },
    });
    await expect(callCommand('app_version')).resolves.toBe('0.3.1');
    await expect(callCommand('toggle_pinned', { clientId: 'eu' })).resolves.toEqual(['eu', 'b']);
    await expect(callCommand('boot_finish')).resolves.toBeNull();
    expect(shell.calls).toEqual([
      { name: 'app_version', args: {} },
      { name: 'toggle_pinned', args: { clientId: 'eu' } },
      { name: 'boot_finish', args: {} },
    ]);
  });

  it('rejects with the native text as it came', async () => {
    installFakeShell({ replies: { toggle_pinned: { error: 'недопустимый id клиента: ../x (разрешены A-Za-z0-9_-)' } } });
    await expect(callCommand('toggle_pinned', { clientId: '../x' })).rejects.toBe('недопустимый id клиента: ../x (разрешены A-Za-z0-9_-)');
  });

  it('turns page-side errors into their text form', async () => {
    installFakeShell({
      replies: {
        get_me: () => {
          throw new TypeError('boom');
        },
        // A reply that cannot cross as JSON.
        get_config: () => 10n,
        list_profiles: () => undefined,
      },
    });
    await expect(callCommand('get_me')).rejects.toBe('TypeError: boom');
    const notJson = await callCommand('get_config').then(
      () => 'resolved',
      (e: unknown) => e,
    );
    expect(typeof notJson).toBe('string');
    expect(notJson).toMatch(/BigInt/);
    // A reply of another kind than declared is refused with its decoder's text.
    await expect(callCommand('list_profiles')).rejects.toBe(kBadProfiles);
  });

  it('without the shell, calls are refused by the page and nothing is present', async () => {
    expect(shellPresent()).toBe(false);
    expect(windowLabel()).toBe('main');
    await expect(callCommand('app_version')).rejects.toBe(kNoBridge);
    await expect(listen('launcher://state', () => {})).rejects.toBe(kNoBridge);
    for (const op of [minimizeWindow, closeWindow, startDragging, toggleMaximize, isWindowMaximized]) {
      await expect(op()).rejects.toBe(kNoBridge);
    }
    await expect(onWindowResized(() => {})).rejects.toBe(kNoBridge);
  });

  it('window operations reach the shell and pass its refusals on as text', async () => {
    const shell = installFakeShell({ label: 'boot' });
    expect(shellPresent()).toBe(true);
    expect(windowLabel()).toBe('boot');
    await minimizeWindow();
    await closeWindow();
    expect(shell.calls.map((c) => c.name)).toEqual(['window:minimize', 'window:close']);
    window.__ORVALIS__!.window.minimize = () => Promise.reject('окно не может это');
    await expect(minimizeWindow()).rejects.toBe('окно не может это');
  });

  it('declares argument keys for every command', () => {
    expect(commandNames.length).toBe(51);
    expect(commandArgKeys.set_features).toEqual(['clientId', 'changes']);
    expect(new Set(commandNames).size).toBe(commandNames.length);
    for (const name of commandNames) expect(name).toMatch(/^[a-z]+(_[a-z]+)*$/);
  });

  // The native side's list of its commands and the keys each reads, in order
  // (its own tests hold the native table to it).
  it('declares the keys the native command reads, in its order', () => {
    const table = JSON.parse(readFileSync(join(process.cwd(), '../launcher-app/tests/commands/command_table.json'), 'utf8')) as {
      name: string;
      args: [string, string][];
    }[];
    const native = new Map(table.map((row) => [row.name, row.args.map(([key]) => key)]));
    for (const name of commandNames) {
      expect(native.has(name), `${name} is not a native command`).toBe(true);
      expect([...commandArgKeys[name]], name).toEqual(native.get(name));
    }
  });
});

describe('listen', () => {
  it('hands the payload on and stops at unlisten', async () => {
    const shell = installFakeShell();
    const got: unknown[] = [];
    const unlisten = await listen('launcher://progress', (p) => got.push(p));
    const p = { clientId: 'a', stage: 'download', done: 1, total: 2, bytesDone: 3, bytesTotal: 4, current: 'x' };
    shell.emit('launcher://progress', p);
    unlisten();
    shell.emit('launcher://progress', p);
    expect(got).toEqual([p]);
  });

  it.each([
    ['launcher://state', null],
    ['launcher://state', 'ready'],
    ['launcher://state', [1, 2]],
    ['launcher://state', { state: 'ready' }],
    ['launcher://progress', { stage: 'download', done: 1 }],
    ['launcher://progress', { clientId: 7 }],
    ['launcher://mc-stdout', { lines: [[false, 'x']] }],
    ['launcher://mc-stdout', { clientId: 'a', lines: 'x' }],
    ['launcher://auth', 42],
    ['launcher://update', null],
  ] as const)('drops %s payload %j', async (event, payload) => {
    const shell = installFakeShell();
    let calls = 0;
    await listen(event, () => calls++);
    expect(() => shell.emit(event, payload)).not.toThrow();
    expect(calls).toBe(0);
  });

  it('passes auth and update payloads without a client id', async () => {
    const shell = installFakeShell();
    const got: unknown[] = [];
    await listen('launcher://auth', (p) => got.push(p));
    await listen('launcher://update', (p) => got.push(p));
    shell.emit('launcher://auth', { status: 'already' });
    shell.emit('launcher://update', { stage: 'installing' });
    expect(got).toEqual([{ status: 'already' }, { stage: 'installing' }]);
  });
});

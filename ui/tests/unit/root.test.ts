import { fireEvent, render, screen } from '@testing-library/svelte';

import { afterEach, describe, expect, it, vi } from 'vitest';
import { trackMaximized } from '../../src/actions/window';
import WindowButtons from '../../src/components/WindowButtons.svelte';
import { AppStore } from '../../src/store/app.svelte';
import { blockedKey, guardInput } from '../../src/views/guard-input';
import { startPage } from '../../src/views/root';
import { installFakeShell, removeFakeShell } from './fake-shell';

// What went unhandled between the call and stop(): a rejection no one
// caught reaches Node's process here (the page's own window event is not
// raised under happy-dom), an error thrown by a handler the window's.
function collectUnhandled(): { stop: () => Promise<unknown[]> } {
  const seen: unknown[] = [];
  const onRejection = (reason: unknown) => seen.push(reason);
  const onError = (e: ErrorEvent) => seen.push(e.error);
  process.on('unhandledRejection', onRejection);
  window.addEventListener('error', onError);
  return {
    stop: async () => {
      await new Promise((r) => setTimeout(r, 0));
      process.off('unhandledRejection', onRejection);
      window.removeEventListener('error', onError);
      return seen;
    },
  };
}

afterEach(() => {
  removeFakeShell();
  AppStore.maximized = false;
  document.body.innerHTML = '';
});

describe('page root', () => {
  it.each([
    ['boot', 'boot'],
    ['updater', 'updater'],
    ['main', 'frame'],
    ['other', 'frame'],
    [null, 'frame'],
  ])('label %s mounts .%s', async (label, cls) => {
    if (label !== null) installFakeShell({ label });
    const target = document.createElement('div');
    document.body.append(target);
    await startPage(target);
    expect(target.children.length).toBe(1);
    expect(target.firstElementChild!.classList.contains(cls)).toBe(true);
  });

  it('outside the shell the main view shows only its notice', async () => {
    const target = document.createElement('div');
    document.body.append(target);
    await startPage(target);
    expect(target.querySelector('h1')!.textContent).toBe('Orvalis');
    expect(target.textContent).toContain('Запущено в обычном браузере');
    expect(target.querySelector('button')).toBeNull();
  });

  it('every view has one drag region at its top', async () => {
    for (const label of ['boot', 'updater', 'main']) {
      installFakeShell({ label });
      const target = document.createElement('div');
      document.body.append(target);
      await startPage(target);
      expect(target.querySelectorAll('[data-drag-region]').length).toBe(1);
      // The view's start talks to the shell; let it finish before the shell goes.
      await new Promise((r) => setTimeout(r, 0));
      removeFakeShell();
    }
  });

  it('the main frame carries maximized while the store says so', async () => {
    installFakeShell({ label: 'main' });
    const target = document.createElement('div');
    document.body.append(target);
    await startPage(target);
    const frame = target.firstElementChild!;
    expect(frame.classList.contains('maximized')).toBe(false);
    AppStore.maximized = true;
    await Promise.resolve();
    await vi.waitFor(() => expect(frame.classList.contains('maximized')).toBe(true));
  });
});

describe('WindowButtons', () => {
  it('minimise and close act on the window', async () => {
    const shell = installFakeShell();
    render(WindowButtons);
    await fireEvent.click(screen.getByTitle('Свернуть'));
    await fireEvent.click(screen.getByTitle('Закрыть'));
    expect(shell.calls.map((c) => c.name)).toEqual(['window:minimize', 'window:close']);
  });

  it('a refused operation is swallowed', async () => {
    installFakeShell();
    window.__ORVALIS__!.window.close = () => Promise.reject('нельзя');
    const unhandled = collectUnhandled();
    render(WindowButtons);
    await fireEvent.click(screen.getByTitle('Закрыть'));
    expect(await unhandled.stop()).toEqual([]);
  });

  it('outside the shell the buttons do nothing', async () => {
    const unhandled = collectUnhandled();
    const { unmount: done } = render(WindowButtons);
    await fireEvent.click(screen.getByTitle('Свернуть'));
    await fireEvent.click(screen.getByTitle('Закрыть'));
    expect(await unhandled.stop()).toEqual([]);
    expect(window.__ORVALIS__).toBeUndefined();
    done();
  });
});

describe('trackMaximized', () => {
  it('reads the state now and again after every resize', async () => {
    const shell = installFakeShell({ maximized: true });
    await trackMaximized();
    expect(AppStore.maximized).toBe(true);
    shell.maximized = false;
    shell.resize();
    await vi.waitFor(() => expect(AppStore.maximized).toBe(false));
    expect(shell.calls.filter((c) => c.name === 'window:isMaximized').length).toBe(2);
  });

  it('follows later resizes when the first reading fails', async () => {
    const shell = installFakeShell({ maximized: true });
    const read = window.__ORVALIS__!.window.isMaximized;
    window.__ORVALIS__!.window.isMaximized = () => Promise.reject('нет');
    await trackMaximized();
    expect(AppStore.maximized).toBe(false);
    window.__ORVALIS__!.window.isMaximized = read;
    shell.resize();
    await vi.waitFor(() => expect(AppStore.maximized).toBe(true));
  });

  it('swallows failures and keeps the last value', async () => {
    installFakeShell();
    AppStore.maximized = true;
    window.__ORVALIS__!.window.isMaximized = () => Promise.reject('нет');
    window.__ORVALIS__!.window.onResized = () => Promise.reject('нет');
    await expect(trackMaximized()).resolves.toBeUndefined();
    expect(AppStore.maximized).toBe(true);
  });
});

describe('guardInput', () => {
  type Keys = { key: string; ctrlKey?: boolean; metaKey?: boolean; shiftKey?: boolean; altKey?: boolean };
  const blocked: Keys[] = [
    { key: 'F12' },
    { key: 'F5' },
    { key: 'F3' },
    { key: 'F7' },
    { key: 'BrowserBack' },
    { key: 'BrowserForward' },
    { key: 'r', ctrlKey: true },
    { key: 'R', metaKey: true },
    { key: 'c', ctrlKey: true, shiftKey: true },
    { key: 'I', metaKey: true, shiftKey: true },
    { key: 'j', ctrlKey: true, shiftKey: true },
    ...['p', 'P', 'u', 'U', 's', 'S', 'f', 'F', 'g', 'G', '+', '-', '=', '0'].map((key) => ({ key, ctrlKey: true })),
    { key: 'ArrowLeft', altKey: true },
    { key: 'ArrowRight', altKey: true },
  ];
  const allowed: Keys[] = [
    { key: 'a', ctrlKey: true },
    { key: 'c', ctrlKey: true },
    { key: 'v', ctrlKey: true },
    { key: 'r' },
    { key: 'I', shiftKey: true },
    { key: 'k', ctrlKey: true, shiftKey: true },
    { key: 'ArrowLeft' },
    { key: 'ArrowLeft', ctrlKey: true },
    { key: 'Escape' },
    { key: 'f12' },
    { key: '1', ctrlKey: true },
  ];
  it.each(blocked.map((k) => [JSON.stringify(k), k]))('blocks %s', (_, k) => {
    expect(blockedKey({ ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...k })).toBe(true);
  });
  it.each(allowed.map((k) => [JSON.stringify(k), k]))('lets %s through', (_, k) => {
    expect(blockedKey({ ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...k })).toBe(false);
  });

  it('suppresses only the default and the event still reaches the window', () => {
    guardInput();
    guardInput();
    const seen: boolean[] = [];
    const onKey = (e: KeyboardEvent) => seen.push(e.defaultPrevented);
    window.addEventListener('keydown', onKey);
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'F5', bubbles: true, cancelable: true }));
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    window.removeEventListener('keydown', onKey);
    expect(seen).toEqual([true, false]);
  });

  it('context menus only in text fields, drops never, image and link drags never', () => {
    guardInput();
    document.body.innerHTML = '<input id="i"><div contenteditable="true"><span id="ce">x</span></div><p id="p">x</p><img id="img"><a id="a" href="#">a</a>';
    const fire = (id: string, type: string) => {
      const e = new Event(type, { bubbles: true, cancelable: true });
      document.getElementById(id)!.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(fire('i', 'contextmenu')).toBe(false);
    expect(fire('ce', 'contextmenu')).toBe(false);
    expect(fire('p', 'contextmenu')).toBe(true);
    expect(fire('p', 'dragover')).toBe(true);
    expect(fire('i', 'drop')).toBe(true);
    expect(fire('img', 'dragstart')).toBe(true);
    expect(fire('a', 'dragstart')).toBe(true);
    expect(fire('p', 'dragstart')).toBe(false);
  });
});

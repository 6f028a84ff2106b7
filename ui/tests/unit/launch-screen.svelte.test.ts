// The launch screen in happy-dom: it follows the selected client, and copying
// without a clipboard does nothing.
import { fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { AppStore, logClient } from '../../src/store/app.svelte';
import LaunchScreen from '../../src/views/launch/LaunchScreen.svelte';
import { installFakeShell, removeFakeShell } from './fake-shell';
import { resetStore, settle } from './store-reset';

beforeEach(() => {
  resetStore();
  installFakeShell({ replies: {} });
  AppStore.debugMode = true;
});

afterEach(() => {
  removeFakeShell();
  resetStore();
  document.body.innerHTML = '';
});

function rows(): string[] {
  return [...document.querySelectorAll('.console-rows .console-line')].map((r) => r.textContent ?? '');
}

describe('launch screen', () => {
  it('switches to the session of another selected client while shown', async () => {
    logClient('a', 'line of a');
    logClient('b', 'line of b 1');
    logClient('b', 'line of b 2');
    AppStore.profiles = [{ id: 'a', name: 'Клиент A', chain: [] }];
    AppStore.selected = 'a';
    render(LaunchScreen);
    await settle();
    expect(screen.getByRole('heading').textContent).toBe('Клиент A');
    expect(rows()).toEqual(['line of a']);
    AppStore.selected = 'b';
    await settle();
    expect(screen.getByRole('heading').textContent).toBe('b');
    expect(rows()).toEqual(['line of b 1', 'line of b 2']);
    expect(document.querySelector('.console-count')!.textContent).toBe('2 строк');
    AppStore.selected = 'nobody';
    await settle();
    expect(rows()).toEqual([]);
    expect(document.querySelector('.console-body')!.textContent).toBe('вывод игры появится здесь…');
  });

  it('"Копировать" without a clipboard does nothing and throws nothing', async () => {
    Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true });
    logClient('a', 'x');
    AppStore.selected = 'a';
    render(LaunchScreen);
    await fireEvent.click(screen.getByRole('button', { name: 'Копировать' }));
    await settle();
    expect(rows()).toEqual(['x']);
  });
});

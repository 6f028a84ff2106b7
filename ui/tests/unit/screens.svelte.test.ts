// Screen behaviour that needs a clock: the clients screen's periodic reload,
// and the switch control, in happy-dom with fake timers and the fake shell.
import { fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppStore } from '../../src/store/app.svelte';
import ClientsScreen from '../../src/views/clients/ClientsScreen.svelte';
import ToggleSwitch from '../../src/views/settings/ToggleSwitch.svelte';
import { installFakeShell, removeFakeShell, type FakeShell } from './fake-shell';
import { aUser, resetStore } from './store-reset';

let shell: FakeShell;

beforeEach(() => {
  vi.useFakeTimers();
  resetStore();
  shell = installFakeShell({ replies: { list_profiles: [], get_stale_files: null } });
});

afterEach(() => {
  vi.useRealTimers();
  removeFakeShell();
  resetStore();
  document.body.innerHTML = '';
});

function reloads(): number {
  return shell.calls.filter((c) => c.name === 'list_profiles').length;
}

describe('the clients screen reloads the showcase', () => {
  it('every 30 s while shown and signed in, first after 30 s; afresh on a new user record; never signed out or after leaving', async () => {
    AppStore.user = { ...aUser };
    const view = render(ClientsScreen);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(reloads()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(reloads()).toBe(1);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(reloads()).toBe(2);

    // A replaced record restarts the interval; a change inside it does not.
    await vi.advanceTimersByTimeAsync(20_000);
    AppStore.user = { ...aUser, username: 'alex' };
    await vi.advanceTimersByTimeAsync(20_000);
    expect(reloads()).toBe(2);
    AppStore.user.permissions = ['vip'];
    await vi.advanceTimersByTimeAsync(10_000);
    expect(reloads()).toBe(3);

    AppStore.user = null;
    await vi.advanceTimersByTimeAsync(90_000);
    expect(reloads()).toBe(3);
    AppStore.user = { ...aUser };
    await vi.advanceTimersByTimeAsync(30_000);
    expect(reloads()).toBe(4);

    view.unmount();
    await vi.advanceTimersByTimeAsync(90_000);
    expect(reloads()).toBe(4);
  });
});

describe('ToggleSwitch', () => {
  it('is a labelled switch that asks for the opposite and never flips itself', async () => {
    const asked: boolean[] = [];
    const props = $state({ checked: false, label: 'Режим отладки', onchange: (v: boolean) => asked.push(v) });
    render(ToggleSwitch, { props });
    const sw = screen.getByRole('switch', { name: 'Режим отладки' });
    expect(sw.tagName).toBe('BUTTON');
    expect(sw.getAttribute('aria-checked')).toBe('false');
    await fireEvent.click(sw);
    await fireEvent.click(sw);
    expect(asked).toEqual([true, true]);
    expect(sw.getAttribute('aria-checked')).toBe('false');
    expect(sw.classList.contains('on')).toBe(false);
    props.checked = true;
    await vi.advanceTimersByTimeAsync(0);
    expect(sw.getAttribute('aria-checked')).toBe('true');
    expect(sw.classList.contains('on')).toBe(true);
    expect(sw.classList.contains('yellow')).toBe(false);
    await fireEvent.click(sw);
    expect(asked).toEqual([true, true, false]);
  });

  it('the yellow variant carries its class', () => {
    render(ToggleSwitch, { props: { checked: true, color: 'yellow', label: 'x', onchange: () => {} } });
    expect(screen.getByRole('switch').className).toContain('yellow');
  });
});

import { fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { RegionRow } from '../../src/ipc';
import BootView from '../../src/views/boot/BootView.svelte';
import { bootPingClass, footerText, withMirrorRow } from '../../src/views/boot/boot-view';
import { installFakeShell, removeFakeShell, type FakeShell } from './fake-shell';
import { callNames, deferred } from './store-reset';

const flush = () => vi.advanceTimersByTimeAsync(0);

function region(id: string, online: boolean, pingMs: number | null, selected = false): RegionRow {
  return { id, name: id === 'ru' ? 'Россия' : id === 'eu' ? 'Европа' : id, apiUrl: '', dlUrl: '', online, pingMs, selected };
}

const upToDate = { current: '0.3.1', latest: '0.3.1', decision: { kind: 'upToDate' } };

function boot(replies: Record<string, unknown>): FakeShell {
  const s = installFakeShell({
    label: 'boot',
    replies: {
      app_version: '0.3.1',
      check_launcher_update: upToDate,
      list_regions: [region('ru', true, 42, true)],
      get_config: {},
      get_me: null,
      boot_finish: null,
      app_exit: null,
      open_updater: null,
      select_region: null,
      ...replies,
    },
  });
  render(BootView);
  return s;
}

const doneRows = () =>
  [...document.querySelectorAll('.done-row:not(.waiting)')].map((r) => [
    r.querySelector('.done-label')!.textContent,
    r.querySelector('.done-value')!.textContent,
  ]);
const footer = () => document.querySelector('.boot-footer')!.textContent;

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  removeFakeShell();
  document.body.innerHTML = '';
  vi.useRealTimers();
});

describe('boot display rules', () => {
  it.each([
    [region('a', true, 0), 'good'],
    [region('a', true, 159), 'good'],
    [region('a', true, 160), 'slow'],
    [region('a', true, 900), 'slow'],
    [region('a', true, null), 'na'],
    [region('a', false, 20), 'na'],
  ])('%j is %s', (r, cls) => {
    expect(bootPingClass(r)).toBe(cls);
  });

  it.each([
    ['error', [region('ru', true, 42, true)], 'нет ответа от зеркала'],
    ['mirror', [region('ru', true, 42, true)], 'основное зеркало недоступно'],
    ['manifest', [region('ru', true, 42, true)], 'ru · 42 мс'],
    ['session', [region('ru', true, null, true)], 'ru · ? мс'],
    ['mirrors', [region('ru', true, 42)], '…'],
  ] as const)('footer in %s', (stage, regions, text) => {
    expect(footerText(stage, regions)).toBe(text);
  });

  it('a new mirror row replaces every row starting with "Зеркало"', () => {
    const rows = [
      { label: 'Версия лаунчера актуальна', value: '0.3.1' },
      { label: 'Зеркало выбрано', value: 'old' },
      { label: 'Зеркало X', value: 'y' },
    ];
    expect(withMirrorRow(rows, region('eu', true, null))).toEqual([
      { label: 'Версия лаунчера актуальна', value: '0.3.1' },
      { label: 'Зеркало выбрано', value: 'Европа · ? мс' },
    ]);
  });
});

describe('BootView', () => {
  it('runs the four checks in order and hands over with boot_finish', async () => {
    const s = boot({});
    await flush();
    expect(callNames(s)).toEqual(['app_version', 'check_launcher_update', 'list_regions', 'get_config', 'get_me', 'boot_finish']);
    expect(doneRows()).toEqual([
      ['Версия лаунчера актуальна', '0.3.1'],
      ['Зеркало выбрано', 'Россия · 42 мс'],
    ]);
    expect(document.querySelector('.boot-version')!.textContent).toBe('launcher 0.3.1');
    expect(footer()).toBe('ru · 42 мс');
  });

  it('shows each stage with its label, step, bar and the waiting row while the step is below 4', async () => {
    const answers = { app_version: deferred(), check: deferred(), regions: deferred(), config: deferred(), me: deferred() };
    boot({
      app_version: answers.app_version.reply,
      check_launcher_update: answers.check.reply,
      list_regions: answers.regions.reply,
      get_config: answers.config.reply,
      get_me: answers.me.reply,
    });
    const seen = () => [
      document.querySelector('.stage-label')!.textContent,
      document.querySelector('.stage-step')!.textContent,
      (document.querySelector('.boot-progress .bar-fill') as HTMLElement).style.width,
      document.querySelector('.done-row.waiting') !== null,
    ];
    expect(seen()).toEqual(['Проверка версии лаунчера', '1 / 4', '25%', true]);
    expect(document.querySelector('.boot-version')!.textContent).toBe('launcher …');
    answers.app_version.resolve('0.3.1');
    answers.check.resolve(upToDate);
    await flush();
    expect(seen()).toEqual(['Опрос зеркал', '2 / 4', '50%', true]);
    answers.regions.resolve([region('ru', true, 42, true)]);
    await flush();
    expect(seen()).toEqual(['Загрузка манифестов сборок', '3 / 4', '75%', true]);
    answers.config.resolve({});
    await flush();
    expect(seen()).toEqual(['Восстановление сессии', '4 / 4', '100%', false]);
  });

  it('asks for the update check without waiting for the version, and shows the version when it comes', async () => {
    const version = deferred();
    const s = boot({ app_version: version.reply });
    await flush();
    expect(callNames(s)).toEqual(['app_version', 'check_launcher_update']);
    expect(document.querySelector('.stage-label')!.textContent).toBe('Проверка версии лаунчера');
    version.resolve('0.3.1');
    await flush();
    expect(document.querySelector('.boot-version')!.textContent).toBe('launcher 0.3.1');
    expect(callNames(s)).toEqual(['app_version', 'check_launcher_update', 'list_regions', 'get_config', 'get_me', 'boot_finish']);
  });

  it('a rejected check still reads "Версия лаунчера актуальна" and goes on; a rejected app_version leaves it empty', async () => {
    const s = boot({ app_version: { error: 'x' }, check_launcher_update: { error: 'latest.json: нет связи' } });
    await flush();
    expect(doneRows()[0]).toEqual(['Версия лаунчера актуальна', '']);
    expect(callNames(s)).toContain('boot_finish');
  });

  it.each([
    ['a reply without decision', { current: '0.3.1' }],
    ['a reply that is not an object', 'required'],
    ['kind available', { decision: { kind: 'available', version: '0.4.0' } }],
  ])('%s is no required update', async (_n, reply) => {
    const s = boot({ check_launcher_update: reply });
    await flush();
    expect(callNames(s)).not.toContain('open_updater');
    expect(callNames(s)).toContain('boot_finish');
  });

  it('"required" opens the updater, closes the boot window and never finishes', async () => {
    const s = boot({ check_launcher_update: { current: '0.3.1', latest: '0.4.0', decision: { kind: 'required', version: '0.4.0' } } });
    await flush();
    expect(callNames(s)).toEqual(['app_version', 'check_launcher_update', 'open_updater', 'window:close']);
  });

  it('a rejected open_updater goes on as if nothing were required', async () => {
    const s = boot({ check_launcher_update: { decision: { kind: 'required' } }, open_updater: { error: 'no window' } });
    await flush();
    expect(callNames(s)).toEqual(['app_version', 'check_launcher_update', 'open_updater', 'list_regions', 'get_config', 'get_me', 'boot_finish']);
  });

  it('no selected region with one online: the mirror stage picks the first online one; Продолжить selects it and goes on', async () => {
    const s = boot({ list_regions: [region('xx', false, null), region('eu', true, 159), region('ru', true, 160)] });
    await flush();
    expect(screen.getByText('Основное зеркало не отвечает. Выберите другое, чтобы продолжить.')).toBeTruthy();
    expect(footer()).toBe('основное зеркало недоступно');
    const rows = [...document.querySelectorAll('.region-row')];
    expect(rows.map((r) => [r.tagName, r.classList.contains('offline'), r.classList.contains('picked')])).toEqual([
      ['DIV', true, false],
      ['BUTTON', false, true],
      ['BUTTON', false, false],
    ]);
    expect(rows[0].textContent).toContain('недоступно');
    expect([...document.querySelectorAll('.region-row .ping')].map((p) => p.className.split(' ').find((c) => ['good', 'slow', 'na'].includes(c)))).toEqual([
      'na',
      'good',
      'slow',
    ]);
    expect(rows[1].querySelector('.radio.picked')).toBeTruthy();
    await fireEvent.click(rows[0]);
    expect(document.querySelectorAll('.region-row')[0].classList.contains('picked')).toBe(false);
    await fireEvent.click(rows[2]);
    expect(document.querySelector('.region-row.picked .region-name')!.textContent).toBe('Россия');
    s.calls.length = 0;
    s.replies!.list_regions = [region('xx', false, null), region('eu', true, 159), region('ru', true, 160, true)];
    await fireEvent.click(screen.getByRole('button', { name: 'Продолжить' }));
    await flush();
    expect(s.calls.map((c) => [c.name, c.args])).toEqual([
      ['select_region', { regionId: 'ru' }],
      ['list_regions', {}],
      ['get_config', {}],
      ['get_me', {}],
      ['boot_finish', {}],
    ]);
    expect(doneRows()).toEqual([
      ['Версия лаунчера актуальна', '0.3.1'],
      ['Зеркало выбрано', 'Россия · 160 мс'],
    ]);
  });

  it('no region online, or regions that are not a list: the error stage with "Ни одно зеркало не отвечает."', async () => {
    for (const regions of [[region('ru', false, null, true)], { ru: 1 }]) {
      boot({ list_regions: regions });
      await flush();
      expect(document.querySelector('.error-title')!.textContent).toBe('Нет связи с сервером Orvalis');
      expect(document.querySelector('.error-text')!.textContent).toBe('Ни одно зеркало не отвечает.');
      expect(document.querySelector('.error-code')!.textContent).toBe('код для поддержки: NET_UNREACHABLE');
      expect(footer()).toBe('нет ответа от зеркала');
      document.body.innerHTML = '';
      removeFakeShell();
    }
  });

  it('a rejected boot_finish shows its text; Повторить leaves one version row and one mirror row', async () => {
    let finishes = 0;
    const s = boot({ boot_finish: () => (++finishes === 1 ? Promise.reject('main: show failed') : null) });
    await flush();
    expect(document.querySelector('.error-text')!.textContent).toBe('main: show failed');
    await fireEvent.click(screen.getByRole('button', { name: 'Повторить' }));
    await flush();
    expect(callNames(s).filter((n) => n === 'app_version').length).toBe(1);
    expect(callNames(s).filter((n) => n === 'boot_finish').length).toBe(2);
    expect(doneRows()).toEqual([
      ['Версия лаунчера актуальна', '0.3.1'],
      ['Зеркало выбрано', 'Россия · 42 мс'],
    ]);
  });

  it.each([['list_regions'], ['get_config']])('a rejected %s is the error stage with its text', async (name) => {
    const s = boot({ [name]: { error: `${name}: сбой` } });
    await flush();
    expect(document.querySelector('.error-text')!.textContent).toBe(`${name}: сбой`);
    expect(callNames(s)).not.toContain('boot_finish');
  });

  it('a rejected get_me is ignored', async () => {
    const s = boot({ get_me: { error: 'нужен вход' } });
    await flush();
    expect(callNames(s).at(-1)).toBe('boot_finish');
  });

  it('Сменить зеркало after a failed list_regions shows an empty list and a disabled Продолжить until Обновить пинги', async () => {
    const s = boot({ list_regions: { error: 'list_regions: нет связи' } });
    await flush();
    await fireEvent.click(screen.getByRole('button', { name: 'Сменить зеркало' }));
    expect(document.querySelectorAll('.region-row').length).toBe(0);
    const go = screen.getByRole('button', { name: 'Продолжить' }) as HTMLButtonElement;
    expect(go.disabled).toBe(true);
    s.replies!.list_regions = [region('ru', true, 42)];
    await fireEvent.click(screen.getByRole('button', { name: 'Обновить пинги' }));
    await flush();
    expect(document.querySelectorAll('.region-row').length).toBe(1);
    // The pick does not change by a refresh.
    expect(go.disabled).toBe(true);
    await fireEvent.click(document.querySelector('.region-row')!);
    expect(go.disabled).toBe(false);
  });

  it('a rejected select_region is the error stage with its text', async () => {
    boot({ list_regions: [region('eu', true, 40)], select_region: { error: 'неизвестный регион eu' } });
    await flush();
    await fireEvent.click(screen.getByRole('button', { name: 'Продолжить' }));
    await flush();
    expect(document.querySelector('.error-text')!.textContent).toBe('неизвестный регион eu');
  });

  it('the close button calls app_exit even while a call is pending', async () => {
    const s = boot({ list_regions: () => new Promise(() => {}) });
    await flush();
    await fireEvent.click(screen.getByTitle('Закрыть'));
    expect(callNames(s).at(-1)).toBe('app_exit');
  });
});

describe('a locked keyring at the session check', () => {
  it('says the keyring is being unlocked while its prompt is open, and the stage again after', async () => {
    const me = deferred();
    const s = boot({ get_me: me.reply });
    await flush();
    expect(document.querySelector('.stage-label')!.textContent).toBe('Восстановление сессии');
    s.emit('launcher://keyring', { state: 'prompting' });
    await flush();
    expect(document.querySelector('.stage-label')!.textContent).toBe('Разблокировка связки ключей — введите пароль в её окне');
    s.emit('launcher://keyring', { state: 'unlocked' });
    await flush();
    expect(document.querySelector('.stage-label')!.textContent).toBe('Восстановление сессии');
    me.resolve(null);
    await flush();
    expect(callNames(s).at(-1)).toBe('boot_finish');
  });
});

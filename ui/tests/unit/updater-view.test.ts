import { fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetClocks, setClocks } from '../../src/store/clock';
import UpdaterView from '../../src/views/updater/UpdaterView.svelte';
import { checkView, nextSpeed } from '../../src/actions/updater.svelte';
import { decodeReply } from '../../src/ipc/replies';
import { noteLines } from '../../src/views/updater/updater-view';
import { installFakeShell, removeFakeShell, type FakeShell } from './fake-shell';
import { callNames, deferred } from './store-reset';

const flush = () => vi.advanceTimersByTimeAsync(0);
let mono = 0;

const check = (kind: string, extra: Record<string, unknown> = {}) => ({
  current: '0.3.1',
  latest: '0.4.0',
  decision: { kind, version: '0.4.0', notes: 'Новый экран;\nБыстрее загрузка', ...extra },
});

function updater(replies: Record<string, unknown>): { s: FakeShell; unmount: () => void } {
  const s = installFakeShell({ label: 'updater', replies: { app_exit: null, restart_app: null, ...replies } });
  const { unmount } = render(UpdaterView);
  return { s, unmount };
}

const middle = () => document.querySelector('.updater-middle')!.textContent!.trim();
const buttons = () => [...document.querySelectorAll('.updater-actions button')].map((b) => b.textContent!.trim());

beforeEach(() => {
  vi.useFakeTimers();
  mono = 1000;
  setClocks({ mono: () => mono });
});
afterEach(() => {
  removeFakeShell();
  document.body.innerHTML = '';
  resetClocks();
  vi.useRealTimers();
});

describe('updater rules', () => {
  it.each([
    ['a;\nb\n\n;', ['a', 'b']],
    ['  one ;; two \n\n\nthree', ['one', 'two', 'three']],
    ['same\nsame', ['same', 'same']],
    [' ;\n ; ', []],
    ['', []],
    [undefined, []],
    [42, []],
  ])('notes %j give %j', (notes, lines) => {
    expect(noteLines(notes as string)).toEqual(lines);
  });

  it.each([
    [null, null],
    [{ current: '0.3.1' }, null],
    [{ decision: 'required' }, null],
    [{ decision: {} }, null],
    [{ decision: { kind: 7 } }, null],
    [
      { current: 1, latest: null, decision: { kind: 'available' } },
      { current: '', latest: '', kind: 'available', notes: [] },
    ],
    [
      { current: '0.3.1', latest: '0.4.0', decision: { kind: 'required', version: '0.4.0', notes: 'a;b' } },
      { current: '0.3.1', latest: '0.4.0', kind: 'required', notes: ['a', 'b'] },
    ],
  ])('check %j reads %j', (reply, view) => {
    expect(checkView(decodeReply('check_launcher_update', reply))).toEqual(view);
  });

  it('speed: first event samples, later ones only after more than 300 ms with bytes not falling', () => {
    let st = nextSpeed(null, null, 1000, 0);
    expect(st).toEqual({ sample: { time: 0, bytes: 1000 }, speed: null });
    st = nextSpeed(st.sample, st.speed, 5000, 200);
    expect(st.speed).toBeNull();
    st = nextSpeed(st.sample, st.speed, 5000, 300);
    expect(st.speed).toBeNull();
    st = nextSpeed(st.sample, st.speed, 31_000, 500);
    expect(st).toEqual({ sample: { time: 500, bytes: 31_000 }, speed: 60_000 });
    // Bytes that fell leave sample and speed.
    st = nextSpeed(st.sample, st.speed, 100, 2000);
    expect(st).toEqual({ sample: { time: 500, bytes: 31_000 }, speed: 60_000 });
  });
});

describe('UpdaterView', () => {
  it('loading, then the notes of an available update with the versions arrow', async () => {
    const answer = deferred();
    updater({ check_launcher_update: answer.reply });
    expect(middle()).toContain('Проверяем обновления…');
    expect(buttons()).toEqual(['Позже']);
    expect(document.querySelector('.versions')!.textContent).toBe('…');
    answer.resolve(check('available'));
    await flush();
    expect(document.querySelector('.versions')!.textContent).toBe('0.3.1 → 0.4.0');
    expect(document.querySelector('.notes-label')!.textContent).toBe('Что нового');
    expect([...document.querySelectorAll('.notes li')].map((l) => l.textContent)).toEqual(['Новый экран', 'Быстрее загрузка']);
    expect(buttons()).toEqual(['Позже', 'Обновить']);
    expect(document.querySelector('.required-badge')).toBeNull();
  });

  it('notes "a;\\nb\\n\\n;" show two lines; none show the default line; same version has no arrow', async () => {
    updater({ check_launcher_update: check('available', { notes: 'a;\nb\n\n;' }) });
    await flush();
    expect([...document.querySelectorAll('.notes li')].map((l) => l.textContent)).toEqual(['a', 'b']);
    document.body.innerHTML = '';
    removeFakeShell();
    updater({ check_launcher_update: { current: '0.3.1', latest: '0.3.1', decision: { kind: 'available', notes: ' ;\n' } } });
    await flush();
    expect([...document.querySelectorAll('.notes li')].map((l) => l.textContent)).toEqual(['Улучшения и исправления ошибок.']);
    expect(document.querySelector('.versions')!.textContent).toBe('0.3.1');
  });

  it('up to date: the check mark line and "Закрыть", which closes the window', async () => {
    const { s } = updater({ check_launcher_update: { current: '0.3.1', latest: '0.3.0', decision: { kind: 'upToDate' } } });
    await flush();
    expect(middle()).toBe('Установлена актуальная версия 0.3.1.');
    expect(buttons()).toEqual(['Закрыть']);
    await fireEvent.click(document.querySelector('.updater-actions button')!);
    expect(callNames(s).at(-1)).toBe('window:close');
  });

  it('required: "обязательное", the note, no "Позже"; the close calls app_exit', async () => {
    const { s } = updater({ check_launcher_update: check('required') });
    await flush();
    expect(document.querySelector('.required-badge')!.textContent).toBe('обязательное');
    expect(screen.getByText('Игра недоступна, пока не обновитесь.')).toBeTruthy();
    expect(buttons()).toEqual(['Обновить']);
    await fireEvent.click(screen.getByTitle('Закрыть'));
    expect(callNames(s).at(-1)).toBe('app_exit');
    expect(callNames(s)).not.toContain('window:close');
  });

  it('a check without decision, or rejected, is the error phase; Повторить checks again', async () => {
    let n = 0;
    const { s } = updater({
      check_launcher_update: () => {
        n++;
        return n === 1 ? { current: '0.3.1' } : n === 2 ? Promise.reject('подпись latest.json не прошла') : check('available');
      },
    });
    await flush();
    expect(document.querySelector('.error-title')!.textContent).toBe('Не удалось скачать обновление');
    expect(document.querySelector('.error-text')!.textContent).toMatch(/^check_launcher_update: /);
    expect(document.querySelector('.error-code')!.textContent).toBe('код для поддержки: UPDATE_FAILED');
    expect(buttons()).toEqual(['Позже', 'Повторить']);
    await fireEvent.click(screen.getByRole('button', { name: 'Повторить' }));
    await flush();
    expect(document.querySelector('.error-text')!.textContent).toBe('подпись latest.json не прошла');
    await fireEvent.click(screen.getByRole('button', { name: 'Повторить' }));
    await flush();
    expect(buttons()).toEqual(['Позже', 'Обновить']);
    expect(callNames(s).filter((c) => c === 'check_launcher_update').length).toBe(3);
  });

  it('a failed install names the digest by its first digits and says what happened', async () => {
    const digest = '0123456789abcdef'.repeat(4);
    const text = `хеш orvalis не совпал (ожидался ${digest})`;
    updater({ check_launcher_update: check('available'), apply_launcher_update: { error: text } });
    await flush();
    await fireEvent.click(screen.getByRole('button', { name: 'Обновить' }));
    await flush();
    expect(document.querySelector('.error-words')!.textContent).toBe('Файл пришёл повреждённым — повторите или смените зеркало.');
    expect(document.querySelector('.error-text')!.textContent).toBe('хеш orvalis не совпал (ожидался 0123456789ab…)');
    expect(document.querySelector('.error-text')!.getAttribute('title')).toBe(text);
  });

  it('a failed required download offers only Повторить, and the required marks stay', async () => {
    updater({ check_launcher_update: check('required'), apply_launcher_update: { error: 'latest.json: нет связи' } });
    await flush();
    await fireEvent.click(screen.getByRole('button', { name: 'Обновить' }));
    await flush();
    expect(buttons()).toEqual(['Повторить']);
    expect(document.querySelector('.required-badge')).toBeTruthy();
  });

  it('download: percent, details, speed every >300 ms, "—" and no details while installing, then done and restart', async () => {
    const apply = deferred<string>();
    const { s } = updater({ check_launcher_update: check('available'), apply_launcher_update: apply.reply });
    await flush();
    await fireEvent.click(screen.getByRole('button', { name: 'Обновить' }));
    expect(buttons()).toEqual(['Скачивание…']);
    expect((document.querySelector('.updater-actions button') as HTMLButtonElement).disabled).toBe(true);
    const percent = () => document.querySelector('.percent')!.textContent;
    const bar = () => document.querySelector('.update-progress')!;
    const details = () => document.querySelector('.details')?.textContent ?? null;
    expect([percent(), bar().classList.contains('indeterminate'), details()]).toEqual(['…', true, null]);
    s.emit('launcher://update', { stage: 'downloading', bytesDone: 1024 * 1024, bytesTotal: 4 * 1024 * 1024 });
    await flush();
    expect([percent(), bar().classList.contains('indeterminate'), details()]).toEqual(['25%', false, 'app-0.4.0 1 МБ / 4 МБ']);
    expect((bar().querySelector('.bar-fill') as HTMLElement).style.width).toBe('25%');
    mono += 200;
    s.emit('launcher://update', { stage: 'downloading', bytesDone: 2 * 1024 * 1024, bytesTotal: 4 * 1024 * 1024 });
    await flush();
    // Bytes changed, the speed did not appear.
    expect([percent(), details()]).toEqual(['50%', 'app-0.4.0 2 МБ / 4 МБ']);
    mono += 200;
    s.emit('launcher://update', { stage: 'downloading', bytesDone: 3 * 1024 * 1024 + 1, bytesTotal: 4 * 1024 * 1024 });
    await flush();
    // 2 MiB in 400 ms.
    expect([percent(), details()]).toEqual(['75%', 'app-0.4.0 3 МБ / 4 МБ · 5.0 МБ/с']);
    s.emit('launcher://update', { stage: 'downloading', bytesDone: 'many', bytesTotal: 4 });
    await flush();
    expect(percent()).toBe('75%');
    s.emit('launcher://update', { stage: 'installing' });
    await flush();
    expect([percent(), bar().classList.contains('indeterminate'), details()]).toEqual(['—', true, null]);
    expect(screen.getByText('Установка обновления')).toBeTruthy();
    // The button says what happens now, the note that the restart waits for the player.
    expect(buttons()).toEqual(['Установка…']);
    expect(document.querySelector('.download-note')!.textContent).toBe(
      'Не закрывайте окно — после установки лаунчер перезапустится, когда вы нажмёте «Перезапустить».',
    );
    apply.resolve('обновление 0.4.0 применено, перезапустите лаунчер');
    await flush();
    expect(middle()).toContain('Обновление применено');
    expect(middle()).toContain('обновление 0.4.0 применено, перезапустите лаунчер');
    expect(screen.getByText('Лаунчер перезапустится с новой версией.')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Перезапустить' }));
    expect(callNames(s).at(-1)).toBe('restart_app');
  });

  it('a byte total of 0 keeps the bar indeterminate with "…" and no details; an empty done text has its default', async () => {
    const apply = deferred<string>();
    const { s } = updater({ check_launcher_update: check('available'), apply_launcher_update: apply.reply });
    await flush();
    await fireEvent.click(screen.getByRole('button', { name: 'Обновить' }));
    s.emit('launcher://update', { stage: 'downloading', bytesDone: 500 });
    await flush();
    expect(document.querySelector('.percent')!.textContent).toBe('…');
    expect(document.querySelector('.update-progress')!.classList.contains('indeterminate')).toBe(true);
    expect(document.querySelector('.details')).toBeNull();
    apply.resolve('');
    await flush();
    expect(screen.getByText('Перезапустите лаунчер, чтобы продолжить.')).toBeTruthy();
  });

  it('a second attempt starts without a speed; it returns once bytes pass the old sample after 300 ms', async () => {
    let n = 0;
    const first = deferred<string>();
    const second = deferred<string>();
    const { s } = updater({
      check_launcher_update: check('available'),
      apply_launcher_update: () => (++n === 1 ? first.reply() : second.reply()),
    });
    await flush();
    await fireEvent.click(screen.getByRole('button', { name: 'Обновить' }));
    const MB = 1024 * 1024;
    s.emit('launcher://update', { stage: 'downloading', bytesDone: MB, bytesTotal: 10 * MB });
    mono += 500;
    s.emit('launcher://update', { stage: 'downloading', bytesDone: 3 * MB, bytesTotal: 10 * MB });
    await flush();
    expect(document.querySelector('.details')!.textContent).toContain('МБ/с');
    first.reject('скачивание прервано');
    await flush();
    expect(document.querySelector('.error-text')!.textContent).toBe('скачивание прервано');
    await fireEvent.click(screen.getByRole('button', { name: 'Повторить' }));
    await flush();
    await fireEvent.click(screen.getByRole('button', { name: 'Обновить' }));
    mono += 500;
    s.emit('launcher://update', { stage: 'downloading', bytesDone: MB, bytesTotal: 10 * MB });
    await flush();
    // Below the old sample: no speed.
    expect(document.querySelector('.details')!.textContent).toBe('app-0.4.0 1 МБ / 10 МБ');
    mono += 500;
    s.emit('launcher://update', { stage: 'downloading', bytesDone: 4 * MB, bytesTotal: 10 * MB });
    await flush();
    // 1 MiB past the old sample (3 MiB) in 1000 ms.
    expect(document.querySelector('.details')!.textContent).toBe('app-0.4.0 4 МБ / 10 МБ · 1.0 МБ/с');
  });

  it('a close during a non-required download closes the window and sends no cancel', async () => {
    const { s } = updater({ check_launcher_update: check('available'), apply_launcher_update: () => new Promise(() => {}) });
    await flush();
    await fireEvent.click(screen.getByRole('button', { name: 'Обновить' }));
    await fireEvent.click(screen.getByTitle('Закрыть'));
    expect(callNames(s).slice(-2)).toEqual(['apply_launcher_update', 'window:close']);
    await fireEvent.click(screen.getByTitle('Свернуть'));
    expect(callNames(s).at(-1)).toBe('window:minimize');
  });

  it('subscribes on mount and unsubscribes on removal; events count in every phase', async () => {
    const { s, unmount } = updater({ check_launcher_update: check('available'), apply_launcher_update: () => new Promise(() => {}) });
    await flush();
    expect(s.listens).toEqual(['launcher://update']);
    s.emit('launcher://update', { stage: 'downloading', bytesDone: 100, bytesTotal: 1000 });
    mono += 400;
    s.emit('launcher://update', { stage: 'downloading', bytesDone: 500, bytesTotal: 1000 });
    await fireEvent.click(screen.getByRole('button', { name: 'Обновить' }));
    // The attempt starts at zero; the sample taken before stays.
    expect(document.querySelector('.percent')!.textContent).toBe('…');
    mono += 400;
    s.emit('launcher://update', { stage: 'downloading', bytesDone: 900, bytesTotal: 1000 });
    await flush();
    expect(document.querySelector('.details')!.textContent).toBe('app-0.4.0 900 Б / 1000 Б · 1 КБ/с');
    unmount();
    s.emit('launcher://update', { stage: 'installing' });
    expect(document.querySelector('.updater')).toBeNull();
  });

  // The page was loaded again (its web process ended) while this run's apply
  // downloaded: it shows the download, not "Обновить", then the apply's end.
  it.each([
    ['done', { stage: 'done', text: 'обновление 0.4.0 применено, перезапустите лаунчер' }, 'обновление 0.4.0 применено, перезапустите лаунчер'],
    ['failed', { stage: 'failed', text: 'архив обновления повреждён' }, 'архив обновления повреждён'],
  ])('a page loaded again during an apply follows it to its end (%s)', async (_name, end, shown) => {
    let looks = 0;
    const { s } = updater({
      check_launcher_update: check('available'),
      get_update_apply: () => (++looks < 3 ? { bytesDone: 300, bytesTotal: 1000, stage: 'downloading' } : end),
    });
    await flush();
    expect(buttons()).not.toContain('Обновить');
    expect(middle()).toContain('Скачивание обновления');
    s.emit('launcher://update', { stage: 'installing' });
    await flush();
    expect(middle()).toContain('Установка обновления');
    await vi.advanceTimersByTimeAsync(1100);
    expect(middle()).toContain(shown);
    expect(callNames(s)).not.toContain('apply_launcher_update');
    expect(callNames(s)).not.toContain('check_launcher_update');
  });

  it('with no apply of this run, the page checks as before', async () => {
    const { s } = updater({ check_launcher_update: check('available'), get_update_apply: { stage: 'idle' } });
    await flush();
    expect(buttons()).toEqual(['Позже', 'Обновить']);
    expect(callNames(s).slice(0, 2)).toEqual(['get_update_apply', 'check_launcher_update']);
  });
});

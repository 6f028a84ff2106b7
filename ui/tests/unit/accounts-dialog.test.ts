import { fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AccountRow } from '../../src/ipc';
import { decodeReply, sessionUser } from '../../src/ipc/replies';
import { avatarLetter, shortUuid } from '../../src/lib/ids';
import { idMap } from '../../src/store/id-map';
import { AppStore } from '../../src/store/app.svelte';
import AccountsDialog from '../../src/views/accounts/AccountsDialog.svelte';
import { accountSubLine } from '../../src/views/accounts/account-view';
import ProfileScreen from '../../src/views/profile/ProfileScreen.svelte';
import { installFakeShell, removeFakeShell, type FakeShell } from './fake-shell';
import { aUser, resetStore } from './store-reset';

const T0 = Date.UTC(2026, 0, 10, 9, 0, 0);
const DAY = 86_400_000;
const iso = (ms: number) => new Date(ms).toISOString();

function account(n: number, extra: Partial<AccountRow> = {}): AccountRow {
  return {
    userId: `u${n}`,
    username: `player${n}`,
    uuid: `0000000${n}-aaaa-bbbb-cccc-12345678900${n}`,
    active: false,
    expired: false,
    ...extra,
  };
}

function shell(replies: Record<string, unknown> = {}): FakeShell {
  return installFakeShell({
    replies: { list_accounts: () => AppStore.accounts, list_profiles: [], get_account_skin: null, get_skin_textures: { error: 'нужен вход' }, ...replies },
  });
}

function argsOf(s: FakeShell, name: string): unknown[] {
  return s.calls.filter((c) => c.name === name).map((c) => c.args);
}

const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  resetStore();
  AppStore.heads = idMap();
  AppStore.skin = { uuid: null, head: null, render: null, failed: false };
  AppStore.addingAccount = false;
  vi.useFakeTimers();
  vi.setSystemTime(T0);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  removeFakeShell();
  document.body.innerHTML = '';
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('account display rules', () => {
  it.each([
    ['00000000-0000-0000-0000-000000000001', '00000000…0001'],
    ['abcdef0123456789', 'abcdef01…6789'],
    ['', ''],
    [null, ''],
  ])('short uuid of %j is %j', (uuid, short) => {
    expect(shortUuid(uuid)).toBe(short);
  });

  it.each([
    ['steve', 'S'],
    ['ёжик', 'Ё'],
    ['', '?'],
    [undefined, '?'],
  ])('avatar letter of %j is %s', (name, letter) => {
    expect(avatarLetter(name)).toBe(letter);
  });

  it.each([
    ['no privileges', null, '00000001…9001'],
    ['premium with until', { privileges: [{ id: 'premium', name: 'Премиум', until: iso(T0 + 10 * DAY) }] }, 'Премиум · 10 дней · 00000001…9001'],
    ['premium without until', { privileges: [{ id: 'premium', name: 'Премиум' }] }, 'Премиум · 00000001…9001'],
    ['inactive premium', { privileges: [{ id: 'premium', name: 'Премиум', active: false }] }, '00000001…9001'],
    [
      'first active premium',
      {
        privileges: [
          { id: 'vip', name: 'VIP' },
          { id: 'premium', name: 'A', active: false },
          { id: 'premium', name: 'B', until: iso(T0 + DAY) },
        ],
      },
      'B · 1 день · 00000001…9001',
    ],
    ['privileges not a list', { privileges: 'premium' }, '00000001…9001'],
  ])('sub-line with %s', (_n, profile, line) => {
    // The profile as the account list's reply decoder reads it.
    const [row] = decodeReply('list_accounts', [{ ...account(1), profile }]);
    expect(accountSubLine(row)).toBe(line);
  });
});

describe('AccountsDialog', () => {
  it('shows nothing while closed, and every row with its classes when open', async () => {
    shell();
    AppStore.accounts = [account(1, { active: true }), account(2, { expired: true }), account(3), account(4, { uuid: '' })];
    render(AccountsDialog);
    expect(document.querySelector('.backdrop')).toBeNull();
    AppStore.accountsDialogOpen = true;
    await flush();
    const dialog = screen.getByRole('dialog', { name: 'Аккаунты' });
    expect(dialog.classList.contains('accounts-modal')).toBe(true);
    const rows = [...dialog.querySelectorAll('.row')];
    expect(rows.map((r) => r.classList.contains('active'))).toEqual([true, false, false, false]);
    const avatar = (i: number) => rows[i].querySelector('.avatar')!;
    expect([avatar(0).classList.contains('gold-ring'), avatar(1).classList.contains('dim'), avatar(2).className.includes('gold-ring')]).toEqual([
      true,
      true,
      false,
    ]);
    expect(avatar(0).textContent!.trim()).toBe('P');
    const name = (i: number) => rows[i].querySelector('.row-name')!;
    expect([name(0).classList.contains('strong'), name(1).classList.contains('dim'), name(2).classList.contains('strong')]).toEqual([true, true, false]);
    expect(rows[1].querySelector('.row-sub.expired')!.textContent).toBe('Сессия истекла · требуется вход');
    expect(rows[2].querySelector('.row-sub')!.textContent).toBe('00000003…9003');
    expect(rows[3].querySelector('.row-sub')!.textContent).toBe('');
    // The active row: badge, no switch, no delete.
    expect(rows[0].textContent).toContain('активный');
    expect(rows[0].querySelectorAll('button').length).toBe(0);
    expect(rows[1].querySelector('button')!.textContent).toBe('Войти заново');
    expect(rows[2].querySelector('button')!.textContent).toBe('Переключиться');
    expect(rows.slice(1).every((r) => r.querySelector('[title="Удалить аккаунт"]'))).toBe(true);
    expect(screen.getByText('Занято 4 из 5 слотов на устройстве')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Добавить аккаунт' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('an expired active row shows "активный" and the expired line; a head image is drawn pixelated', async () => {
    shell();
    AppStore.accounts = [account(1, { active: true, expired: true })];
    AppStore.heads = { [account(1).uuid]: 'data:image/png;base64,AAAA' };
    AppStore.accountsDialogOpen = true;
    render(AccountsDialog);
    const row = document.querySelector('.row')!;
    expect(row.textContent).toContain('активный');
    expect(row.querySelector('.row-sub.expired')).toBeTruthy();
    expect(row.querySelector('.avatar img.pixelated')!.getAttribute('src')).toBe('data:image/png;base64,AAAA');
  });

  it('five accounts disable "Добавить аккаунт"; no accounts show the empty line', async () => {
    shell();
    AppStore.accounts = [1, 2, 3, 4, 5].map((n) => account(n, { active: n === 1 }));
    AppStore.accountsDialogOpen = true;
    render(AccountsDialog);
    expect((screen.getByRole('button', { name: 'Добавить аккаунт' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText('Занято 5 из 5 слотов на устройстве')).toBeTruthy();
    AppStore.accounts = [];
    await flush();
    expect(screen.getByText('Нет сохранённых аккаунтов.')).toBeTruthy();
    expect(screen.getByText('Занято 0 из 5 слотов на устройстве')).toBeTruthy();
  });

  it('switch, remove, sign in again and add call their actions', async () => {
    const s = shell({ switch_account: { status: 'ok', user: { ...aUser, userId: 'u3', username: 'player3' } }, remove_account: null });
    AppStore.user = { ...aUser, userId: 'u1' };
    AppStore.accounts = [account(1, { active: true }), account(2, { expired: true }), account(3)];
    AppStore.accountsDialogOpen = true;
    render(AccountsDialog);
    const rows = () => [...document.querySelectorAll('.row')];
    await fireEvent.click(rows()[2].querySelector('[title="Удалить аккаунт"]')!);
    await flush();
    expect(argsOf(s, 'remove_account')).toEqual([{ userId: 'u3' }]);
    await fireEvent.click(screen.getByRole('button', { name: 'Переключиться' }));
    await flush();
    expect(argsOf(s, 'switch_account')).toEqual([{ userId: 'u3' }]);
    // A successful switch closes the dialog.
    expect(AppStore.accountsDialogOpen).toBe(false);
    AppStore.accountsDialogOpen = true;
    await flush();
    await fireEvent.click(screen.getByRole('button', { name: 'Войти заново' }));
    expect([AppStore.addingAccount, AppStore.accountsDialogOpen]).toEqual([true, false]);
    AppStore.addingAccount = false;
    AppStore.accountsDialogOpen = true;
    await flush();
    await fireEvent.click(screen.getByRole('button', { name: 'Добавить аккаунт' }));
    expect([AppStore.addingAccount, AppStore.accountsDialogOpen]).toEqual([true, false]);
  });

  it.each([
    ['Escape', async () => fireEvent.keyDown(window, { key: 'Escape' })],
    ['the overlay', async () => fireEvent.click(document.querySelector('.backdrop')!)],
    ['the cross', async () => fireEvent.click(screen.getByTitle('Закрыть'))],
    ['Готово', async () => fireEvent.click(screen.getByRole('button', { name: 'Готово' }))],
  ])('%s closes it', async (_how, act) => {
    shell();
    AppStore.accounts = [account(1, { active: true })];
    AppStore.accountsDialogOpen = true;
    render(AccountsDialog);
    await act();
    expect(AppStore.accountsDialogOpen).toBe(false);
  });

  it('a click inside the modal and other keys keep it open', async () => {
    shell();
    AppStore.accountsDialogOpen = true;
    render(AccountsDialog);
    await fireEvent.click(screen.getByRole('dialog'));
    await fireEvent.keyDown(window, { key: 'Enter' });
    expect(AppStore.accountsDialogOpen).toBe(true);
  });
});

describe('ProfileScreen', () => {
  function profileOf(profile: unknown, extra: Record<string, unknown> = {}): void {
    AppStore.user = sessionUser({ ...aUser, profile, ...extra });
  }

  it('without a user shows only its header', () => {
    shell();
    render(ProfileScreen);
    expect(screen.getByText('Профиль')).toBeTruthy();
    expect(screen.getByText('Аккаунт, скин и права')).toBeTruthy();
    expect(document.querySelector('.section')).toBeNull();
  });

  it('tiles: UUID, play time grouped, last server, registration', () => {
    shell();
    profileOf({ playtimeHours: 1234, lastServer: 'Выживание', registeredAt: '2024-03-05' });
    render(ProfileScreen);
    const tiles = [...document.querySelectorAll('.tile')].map((t) => [
      t.querySelector('.tile-label')!.textContent,
      t.querySelector('.tile-value')!.textContent,
    ]);
    expect(tiles[0]).toEqual(['UUID', '00000000…0001']);
    expect(tiles[1]).toEqual(['В игре', '1\u00A0234 часов']);
    expect(tiles[2]).toEqual(['Последний сервер', 'Выживание']);
    expect(tiles[3][0]).toBe('Регистрация');
    expect(tiles[3][1]).toMatch(/2024/);
  });

  it.each([
    ['0 hours', { playtimeHours: 0 }, ['UUID', 'В игре'], '0 часов'],
    ['wrong types', { playtimeHours: '5', lastServer: 7, registeredAt: ['x'] }, ['UUID'], null],
    ['empty texts', { lastServer: '', registeredAt: '' }, ['UUID'], null],
    ['no profile', null, ['UUID'], null],
    ['a profile that is a list', [1, 2], ['UUID'], null],
  ])('%s', (_n, profile, labels, hours) => {
    shell();
    profileOf(profile);
    render(ProfileScreen);
    expect([...document.querySelectorAll('.tile-label')].map((t) => t.textContent)).toEqual(labels);
    if (hours) expect(document.querySelectorAll('.tile-value')[1].textContent).toBe(hours);
  });

  it('an empty uuid shows "—"', () => {
    shell();
    profileOf(null, { uuid: '' });
    render(ProfileScreen);
    expect(document.querySelector('.tile-value')!.textContent).toBe('—');
  });

  it('privileges: every card, inactive too, under the active count; days, bar and end date; forever and id', () => {
    shell();
    profileOf({
      privileges: [
        { id: 'premium', name: 'Премиум', until: iso(T0 + 10 * DAY), description: 'Скины HD', priority: 1 },
        { id: 'vip', name: 'VIP', until: iso(T0 + 45 * DAY), active: false },
        { id: 'builder', name: 'Строитель' },
        'not an object',
      ],
    });
    render(ProfileScreen);
    expect(screen.getByText('Активные привилегии')).toBeTruthy();
    expect(screen.getByText('2 активны')).toBeTruthy();
    const cards = [...document.querySelectorAll('.priv')];
    expect(cards.length).toBe(3);
    expect(cards.map((c) => c.classList.contains('gold'))).toEqual([true, false, false]);
    expect(cards[0].querySelector('.days-badge')!.textContent).toBe('10 дней');
    expect(cards[0].querySelector('.priv-desc')!.textContent).toBe('Скины HD');
    expect(parseFloat((cards[0].querySelector('.bar-fill') as HTMLElement).style.width)).toBeCloseTo(100 / 3, 5);
    expect(cards[0].querySelector('.priv-until')!.textContent).toMatch(/^до 20 января 2026$/);
    expect((cards[1].querySelector('.bar-fill') as HTMLElement).style.width).toBe('100%');
    expect(cards[2].querySelector('.forever-badge')!.textContent).toBe('бессрочно');
    expect(cards[2].querySelector('.priv-id')!.textContent).toBe('builder');
    expect(cards[2].querySelector('.bar')).toBeNull();
    // The name row: "онлайн" and one badge per active premium.
    expect([...document.querySelectorAll('.name-row .premium-badge')].map((b) => b.textContent)).toEqual(['Премиум']);
    expect(document.querySelector('.name-row')!.textContent).toContain('онлайн');
  });

  it('one inactive privilege shows "0 активны" and its card; none at all shows the group "Игрок"', async () => {
    shell();
    profileOf({ privileges: [{ id: 'vip', name: 'VIP', active: false }] });
    render(ProfileScreen);
    expect(screen.getByText('0 активны')).toBeTruthy();
    expect(document.querySelectorAll('.priv').length).toBe(1);
    profileOf({ privileges: [] });
    await flush();
    expect(screen.getByText('Группа')).toBeTruthy();
    expect(screen.getByText('Игрок')).toBeTruthy();
    expect(screen.getByText('Базовые возможности лаунчера')).toBeTruthy();
    expect(screen.queryByText('Активные привилегии')).toBeNull();
  });

  it('two active premium privileges show two badges, the higher priority first', () => {
    shell();
    profileOf({
      privileges: [
        { id: 'premium', name: 'Low', priority: 1 },
        { id: 'premium', name: 'High', priority: 5 },
      ],
    });
    render(ProfileScreen);
    expect([...document.querySelectorAll('.name-row .premium-badge')].map((b) => b.textContent)).toEqual(['High', 'Low']);
  });

  it('accounts on this device: count, rows with inactive and dim, plain short uuid, five disable adding', async () => {
    shell();
    profileOf(null);
    AppStore.accounts = [
      account(1, { active: true, profile: { privileges: [{ id: 'premium', name: 'Премиум' }] } }),
      account(2, { expired: true }),
      account(3),
      account(4),
      account(5),
    ];
    render(ProfileScreen);
    expect(screen.getByText('5 из 5')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Добавить аккаунт' }) as HTMLButtonElement).disabled).toBe(true);
    const rows = [...document.querySelectorAll('.row')];
    expect(rows.map((r) => r.classList.contains('inactive'))).toEqual([false, true, true, true, true]);
    // No premium text here.
    expect(rows[0].querySelector('.row-sub')!.textContent).toBe('00000001…9001');
    expect(rows[1].querySelector('.row-sub.expired')!.textContent).toBe('Сессия истекла · требуется вход');
    expect(rows[1].querySelector('.avatar')!.classList.contains('dim')).toBe(true);
    expect(rows[1].querySelector('.row-name')!.classList.contains('dim')).toBe(true);
    expect(rows[0].querySelectorAll('button').length).toBe(0);
    AppStore.accounts = AppStore.accounts.slice(0, 3);
    await flush();
    expect((screen.getByRole('button', { name: 'Добавить аккаунт' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('the sign-out button calls auth_logout', async () => {
    const s = shell({ auth_logout: null });
    profileOf(null);
    render(ProfileScreen);
    await fireEvent.click(screen.getAllByRole('button', { name: 'Выйти из аккаунта' }).at(-1)!);
    await flush();
    expect(s.calls.some((c) => c.name === 'auth_logout')).toBe(true);
    expect(AppStore.user).toBeNull();
  });
});

describe('SkinImage', () => {
  // Each case signs in a user of its own: a load left hanging by one case
  // stays under way for its uuid.
  let n = 0;
  const fresh = () => ({ ...aUser, uuid: `skin-user-${++n}` });

  it.each([
    ['another user', (u: string) => ({ uuid: `${u}-other`, head: null, render: 'data:image/png;base64,QQ', failed: false }), true, 'рендер скина…'],
    ['nothing yet', (u: string) => ({ uuid: u, head: null, render: null, failed: false }), true, 'рендер скина…'],
    ['failed', (u: string) => ({ uuid: u, head: null, render: null, failed: true }), false, 'скин недоступен'],
    ['rendered', (u: string) => ({ uuid: u, head: null, render: 'data:image/png;base64,QQ', failed: false }), false, null],
  ])('%s: load started %s, shows %s', async (_n, skin, loads, note) => {
    let asked = 0;
    shell({
      get_skin_textures: () => {
        asked++;
        return new Promise(() => {});
      },
    });
    AppStore.user = fresh();
    AppStore.skin = skin(AppStore.user.uuid);
    render(ProfileScreen);
    await flush();
    expect(asked).toBe(loads ? 1 : 0);
    if (note === null) {
      const img = screen.getByAltText('Скин') as HTMLImageElement;
      expect([img.getAttribute('width'), img.getAttribute('height'), img.getAttribute('src')]).toEqual(['176', '224', 'data:image/png;base64,QQ']);
      expect(img.classList.contains('skin-image')).toBe(true);
    } else {
      expect(screen.getByText(note)).toBeTruthy();
      expect(screen.queryByAltText('Скин')).toBeNull();
    }
  });

  it('a failed render is not asked again', async () => {
    let asked = 0;
    shell({
      get_skin_textures: () => {
        asked++;
        return Promise.reject('нужен вход');
      },
    });
    AppStore.user = fresh();
    render(ProfileScreen);
    await flush();
    await flush();
    expect(AppStore.skin.failed).toBe(true);
    expect(screen.getByText('скин недоступен')).toBeTruthy();
    await vi.advanceTimersByTimeAsync(5000);
    expect(asked).toBe(1);
  });
});

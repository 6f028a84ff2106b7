// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { InstanceInfo, ProfileRow } from '../../src/ipc';
import { decodeReply } from '../../src/ipc/replies';
import { buildCards, filterCards, guessTagStyle, headerLine, isFiltering, normalizeTag, pinnedChipFilter, versionChips } from '../../src/views/clients/cards';

const GiB = 1024 ** 3;

function profile(id: string, extra: Partial<ProfileRow> = {}): ProfileRow {
  return { id, name: `Name ${id}`, description: '', chain: [], ...extra };
}

/** Showcase rows as the reply decoder reads them, odd keys and all. */
const decoded = (rows: unknown[]): ProfileRow[] => decodeReply('list_profiles', rows);

function installed(clientId: string, extra: Partial<InstanceInfo> = {}): InstanceInfo {
  return {
    clientId,
    versionId: null,
    generatedAt: null,
    filesInIndex: 0,
    sizeBytes: 0,
    hasOptions: false,
    memory: null,
    ...extra,
  };
}

describe('tags', () => {
  const table: [unknown, { text: string; style: string } | null][] = [
    ['Популярное новое', { text: 'Популярное новое', style: 'gold' }],
    ['НОВИНКА', { text: 'НОВИНКА', style: 'green' }],
    ['PvP', { text: 'PvP', style: 'plain' }],
    ['', { text: '', style: 'plain' }],
    [
      { text: 'x', style: 'GLOW' },
      { text: 'x', style: 'glow' },
    ],
    [
      { text: 'x', style: 'Particles' },
      { text: 'x', style: 'particles' },
    ],
    [
      { text: 'x', style: 'plain' },
      { text: 'x', style: 'plain' },
    ],
    [
      { text: 'новинка', style: 'weird' },
      { text: 'новинка', style: 'green' },
    ],
    [
      { text: 'популярно', style: 42 },
      { text: 'популярно', style: 'gold' },
    ],
    [{ style: 'red' }, { text: '', style: 'red' }],
    [
      { text: 5, style: 'blue' },
      { text: '', style: 'blue' },
    ],
    [{}, { text: '', style: 'plain' }],
    [7, null],
    [null, null],
    [true, null],
    [['a'], null],
  ];
  it.each(table)('%j → %j', (tag, card) => {
    // The tag as the showcase's reply decoder reads it: one that is neither a text nor an object is left out.
    const [row] = decodeReply('list_profiles', [{ id: 'a', tags: [tag] }]);
    expect((row.tags ?? []).map(normalizeTag)).toEqual(card === null ? [] : [card]);
  });

  it('guessTagStyle tests "популяр" before "нов"', () => {
    expect(guessTagStyle('новое и популярное')).toBe('gold');
    expect(guessTagStyle('Обновлено')).toBe('green');
  });
});

describe('buildCards', () => {
  it('builds a profile card from every key it reads', () => {
    const [card] = buildCards(
      decoded([
        profile('a', {
          name: 'Alpha',
          description: 'desc',
          chain: ['forge:47', 'minecraft:1.20.1'],
          tags: ['Новинка', { text: 't', style: 'Shine' }, 3 as never, null as never],
          online: 12,
          banner: 'clients/a/banner.png',
        }),
      ]),
      [installed('a', { sizeBytes: 10 })],
      [],
      true,
    );
    expect(card).toEqual({
      id: 'a',
      name: 'Alpha',
      description: 'desc',
      chain: ['forge:47', 'minecraft:1.20.1'],
      mc: '1.20.1',
      installed: installed('a', { sizeBytes: 10 }),
      tags: [
        { text: 'Новинка', style: 'green' },
        { text: 't', style: 'shine' },
      ],
      online: 12,
      banner: 'clients/a/banner.png',
    });
  });

  it.each([
    ['minecraftVersion wins over the chain', { minecraftVersion: '1.7.10', chain: ['minecraft:1.20.1'] }, '1.7.10'],
    ['the chain when minecraftVersion is null', { minecraftVersion: null, chain: ['minecraft:1.20.1'] }, '1.20.1'],
    ['none from either', { chain: ['custom:pack'] }, null],
  ] as const)('mc: %s', (_name, extra, mc) => {
    expect(buildCards(decoded([{ ...profile('a'), ...extra }]), [], [], true)[0].mc).toBe(mc);
  });

  it('reads absent or odd keys as empty', () => {
    const odd = { id: 'a', name: 3 };
    expect(buildCards(decoded([odd]), [], [], true)[0]).toEqual({
      id: 'a',
      name: 'a',
      description: '',
      chain: [],
      mc: null,
      installed: null,
      tags: [],
      online: null,
      banner: null,
    });
  });

  it('installed clients stand as bare cards only until the showcase has loaded', () => {
    const instances = [installed('b', { versionId: 'v-b' }), installed('x', { versionId: 'v-x' }), installed('y')];
    const before = buildCards([profile('b')], instances, [], false);
    expect(before.map((c) => c.id)).toEqual(['b', 'x', 'y']);
    expect(before[0].installed?.clientId).toBe('b');
    expect(before[1]).toEqual({
      id: 'x',
      name: 'x',
      description: '',
      chain: ['v-x'],
      mc: null,
      installed: instances[1],
      tags: [],
      online: null,
      banner: null,
    });
    expect(before[2].chain).toEqual([]);
    expect(buildCards([profile('b')], instances, [], true).map((c) => c.id)).toEqual(['b']);
  });

  it('pinned cards come first, each group keeping its order; a pin without a card adds nothing', () => {
    const cards = buildCards([profile('a'), profile('b'), profile('c'), profile('d')], [], ['d', 'zz', 'b'], true);
    expect(cards.map((c) => c.id)).toEqual(['b', 'd', 'a', 'c']);
  });
});

describe('chips, filters and the header', () => {
  const cards = buildCards(
    [
      profile('one', { name: 'Первый', minecraftVersion: '1.20.1' }),
      profile('two-id', { name: 'Второй', chain: ['minecraft:1.9'] }),
      profile('three', { name: 'Третий' }),
      profile('four', { name: 'Четвёртый', minecraftVersion: '1.20.1' }),
    ],
    [installed('one', { sizeBytes: GiB }), installed('three', { sizeBytes: GiB })],
    [],
    true,
  );

  it('version chips count all cards, in descending text order', () => {
    expect(versionChips(cards)).toEqual([
      { version: '1.9', count: 1 },
      { version: '1.20.1', count: 2 },
    ]);
    expect(versionChips([])).toEqual([]);
  });

  const filters: [string, string, string[], string[]][] = [
    ['all', '', [], ['one', 'two-id', 'three', 'four']],
    ['installed', '', [], ['one', 'three']],
    ['pinned', '', ['four', 'gone'], ['four']],
    ['mc:1.20.1', '', [], ['one', 'four']],
    ['mc:1.9', '', [], ['two-id']],
    ['all', 'wo-I', [], ['two-id']],
    ['all', '  ВТОР ', [], ['two-id']],
    ['all', '   ', [], ['one', 'two-id', 'three', 'four']],
    ['installed', 'тре', [], ['three']],
    ['mc:1.20.1', 'zzz', [], []],
  ];
  it.each(filters)('filter %s with search %j', (filter, search, pinned, ids) => {
    expect(filterCards(cards, filter, search, pinned).map((c) => c.id)).toEqual(ids);
  });

  it.each([
    ['all', '', false],
    ['all', '  ', false],
    ['all', 'x', true],
    ['installed', '', true],
  ] as const)('filtering is active for %s / %j: %s', (filter, search, active) => {
    expect(isFiltering(filter, search)).toBe(active);
  });

  it('the pinned chip toggles between pinned and all', () => {
    expect(pinnedChipFilter('all')).toBe('pinned');
    expect(pinnedChipFilter('mc:1.9')).toBe('pinned');
    expect(pinnedChipFilter('pinned')).toBe('all');
  });

  it.each([
    ['installed clients with size and pins', cards, ['x'], '2 из 4 установлено\u00A0· 2.0 ГБ\u00A0· закреплённые сверху'],
    ['no size, no pins', buildCards([profile('a')], [installed('a')], [], true), [], '1 из 1 установлено'],
    ['only pins', buildCards([], [], [], true), ['gone'], '0 из 0 установлено\u00A0· закреплённые сверху'],
  ] as const)('header: %s', (_name, list, pinned, line) => {
    expect(headerLine(list, pinned)).toBe(line);
  });
});

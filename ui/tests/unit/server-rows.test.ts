import { describe, expect, it } from 'vitest';
import { idMap } from '../../src/store/id-map';
import { accountRows, featuresView, instanceRows, profileRows, regionRows, uniqueTexts } from '../../src/store/server-rows';

describe('server lists as the store keeps them', () => {
  it.each([
    ['regions: no list', regionRows, { id: 'ru' }, []],
    [
      'regions: rows of the wrong shape',
      regionRows,
      [null, 5, 'ru', [], { id: 7 }, { name: 'x' }, { id: 'ru', name: 'Россия' }],
      [{ id: 'ru', name: 'Россия' }],
    ],
    [
      'regions: the first of a repeated id',
      regionRows,
      [{ id: 'ru', name: 'a' }, { id: 'eu' }, { id: 'ru', name: 'b' }],
      [{ id: 'ru', name: 'a' }, { id: 'eu' }],
    ],
    [
      'profiles: ids that name object members',
      profileRows,
      [{ id: '__proto__' }, { id: 'constructor' }, { id: '__proto__', n: 2 }],
      [{ id: '__proto__' }, { id: 'constructor' }],
    ],
    ['instances: keyed by clientId', instanceRows, [{ clientId: 'a' }, { clientId: 'a', x: 1 }, { id: 'b' }], [{ clientId: 'a' }]],
    [
      'accounts: keyed by userId',
      accountRows,
      [{ userId: 'u1' }, { userId: 'u1', username: 'x' }, null, { userId: 'u2' }],
      [{ userId: 'u1' }, { userId: 'u2' }],
    ],
  ] as const)('%s', (_name, read, reply, want) => {
    expect((read as (r: unknown) => unknown[])(reply)).toEqual(want);
  });

  it('a features reply keeps its other fields and cleans its groups and features', () => {
    expect(featuresView({ groups: [{ id: 'g' }, { id: 'g' }, 1], features: [{ id: 'f' }, { id: 'f' }, { id: 2 }], extra: true })).toEqual({
      groups: [{ id: 'g' }],
      features: [{ id: 'f' }],
      extra: true,
    });
    expect(featuresView({})).toEqual({ groups: [], features: [] });
    expect(featuresView(null)).toBeNull();
    expect(featuresView([])).toBeNull();
  });

  it('texts once each, in their first places', () => {
    expect(uniqueTexts(['b', 'a', 'b', 3, null, 'a'])).toEqual(['b', 'a']);
    expect(uniqueTexts('a')).toEqual([]);
  });
});

describe('maps keyed by ids', () => {
  it.each(['constructor', 'toString', '__proto__', 'hasOwnProperty', 'valueOf', 'isPrototypeOf', ''])('"%s" is a key like any other', (id) => {
    const map = idMap<{ n: number }>();
    expect(Object.hasOwn(map, id)).toBe(false);
    expect(map[id]).toBeUndefined();
    map[id] = { n: 1 };
    expect(Object.hasOwn(map, id)).toBe(true);
    expect(map[id]).toEqual({ n: 1 });
    expect(Object.keys(map)).toEqual([id]);
    expect(Object.values(map)).toEqual([{ n: 1 }]);
    expect(Object.getPrototypeOf(map)).toBeNull();
    delete map[id];
    expect(Object.keys(map)).toEqual([]);
  });
});

// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { Feature, FeaturesView } from '../../src/ipc';
import { parseBadges, type BadgeSegment } from '../../src/views/client-settings/badge';
import { enabledCount, groupFeatures } from '../../src/views/client-settings/features';

const ORANGE = '#FF9F1A';

describe('parseBadges', () => {
  const table: [string, string, BadgeSegment[]][] = [
    ['plain text', 'доступно с правом vip', [{ text: 'доступно с правом vip' }]],
    ['empty text', '', []],
    ['a table colour', 'с правом <badge color=blue>VIP</badge>', [{ text: 'с правом ' }, { text: 'VIP', color: '#569cff' }]],
    ['no attribute is orange', '<badge>A</badge>', [{ text: 'A', color: ORANGE }]],
    ['an unknown name is orange', '<badge color=zzz>A</badge>', [{ text: 'A', color: ORANGE }]],
    ['names in any case, tags in any case', '<BADGE Color=GREY>A</Badge>', [{ text: 'A', color: 'rgba(255, 255, 255, 0.6)' }]],
    ['double quotes', '<badge color="purple">A</badge>', [{ text: 'A', color: '#a874ff' }]],
    ['single quotes, white space before ">"', "<badge  color='red' >A</badge>", [{ text: 'A', color: '#ff5c5c' }]],
    ['one quote only', '<badge color="blue>A</badge>', [{ text: 'A', color: '#569cff' }]],
    [
      'hex as written',
      '<badge color=#AbC>A</badge><badge color=#11223344>B</badge>',
      [
        { text: 'A', color: '#AbC' },
        { text: 'B', color: '#11223344' },
      ],
    ],
    [
      'hex too short or too long, or not hex',
      '<badge color=#ab>A</badge><badge color=#123456789>B</badge><badge color=#ggg>C</badge>',
      [
        { text: 'A', color: ORANGE },
        { text: 'B', color: ORANGE },
        { text: 'C', color: ORANGE },
      ],
    ],
    ['a name with "#" in it', '<badge color=blue#>A</badge>', [{ text: 'A', color: ORANGE }]],
    [
      'the shortest content',
      '<badge>a</badge> и <badge>b</badge>!',
      [{ text: 'a', color: ORANGE }, { text: ' и ' }, { text: 'b', color: ORANGE }, { text: '!' }],
    ],
    ['empty content', 'x<badge></badge>', [{ text: 'x' }, { text: '', color: ORANGE }]],
    ['a line break inside stays text', '<badge>a\nb</badge>', [{ text: '<badge>a\nb</badge>' }]],
    ['a carriage return too', '<badge>a\rb</badge>', [{ text: '<badge>a\rb</badge>' }]],
    ['a style-breaking value is no badge', '<badge color="red;x:y">a</badge>', [{ text: '<badge color="red;x:y">a</badge>' }]],
    ['an attribute without white space is no badge', '<badgecolor=red>a</badge>', [{ text: '<badgecolor=red>a</badge>' }]],
    ['another attribute is no badge', '<badge size=2>a</badge>', [{ text: '<badge size=2>a</badge>' }]],
    ['markup in the content stays text', '<badge><img src=x onerror=alert(1)></badge>', [{ text: '<img src=x onerror=alert(1)>', color: ORANGE }]],
    ['no closing tag', '<badge>a', [{ text: '<badge>a' }]],
    ['the next line may hold a badge', 'a\n<badge>b</badge>', [{ text: 'a\n' }, { text: 'b', color: ORANGE }]],
  ];
  it.each(table)('%s', (_name, text, segments) => {
    expect(parseBadges(text)).toEqual(segments);
  });
});

function feature(id: string, group: string | null, extra: Partial<Feature> = {}): Feature {
  return { id, name: id, info: null, group, enabled: false, locked: false, lockedReason: null, ...extra };
}

describe('feature panels', () => {
  it('groups in their order, the rest under "Прочее" last, empty groups left out', () => {
    const view: FeaturesView = {
      groups: [
        { id: 'gfx', name: 'Графика' },
        { id: 'empty', name: 'Пусто' },
        { id: 'ui', name: 'Интерфейс' },
      ],
      features: [
        feature('a', 'ui', { enabled: true }),
        feature('b', null),
        feature('c', 'gfx', { enabled: true }),
        feature('d', 'nowhere'),
        feature('e', 'ui'),
      ],
    };
    expect(groupFeatures(view).map((p) => [p.name, p.features.map((f) => f.id)])).toEqual([
      ['Графика', ['c']],
      ['Интерфейс', ['a', 'e']],
      ['Прочее', ['b', 'd']],
    ]);
    expect(enabledCount(view)).toEqual({ enabled: 2, total: 5 });
  });

  it.each([
    ['not loaded', null, [], { enabled: 0, total: 0 }],
    ['no features', { groups: [{ id: 'g', name: 'G' }], features: [] }, [], { enabled: 0, total: 0 }],
    ['no groups', { groups: [], features: [feature('x', 'g')] }, [['Прочее', ['x']]], { enabled: 0, total: 1 }],
    [
      'a group of the index named "Прочее" stands beside the collected one',
      {
        groups: [{ id: 'other', name: 'Прочее' }],
        features: [feature('x', 'other'), feature('y', null)],
      },
      [
        ['Прочее', ['x']],
        ['Прочее', ['y']],
      ],
      { enabled: 0, total: 2 },
    ],
  ] as const)('%s', (_name, view, panels, counts) => {
    const v = view as unknown as FeaturesView | null;
    expect(groupFeatures(v).map((p) => [p.name, p.features.map((f) => f.id)])).toEqual(panels);
    expect(enabledCount(v)).toEqual(counts);
  });
});

import { describe, expect, it } from 'vitest';
import { idMap } from '../../src/store/id-map';
import type { CommandName } from '../../src/ipc';
import { badReply, decodeReply, kBadProfiles, kBadRegions } from '../../src/ipc/replies';

const decode = (name: CommandName, reply: unknown): unknown => decodeReply(name, reply);
const user = { userId: 'u1', username: 'steve', uuid: '0001', permissions: ['a'] };
/** A region row with every field the decoder gives it by default. */
const region = (row: object) => ({ name: '', apiUrl: '', dlUrl: '', online: false, pingMs: null, selected: false, ...row });
/** An installed client with every field the decoder gives it by default. */
const instance = (row: object) => ({ versionId: null, generatedAt: null, filesInIndex: 0, sizeBytes: null, hasOptions: false, memory: null, ...row });
/** A stored account with every field the decoder gives it by default. */
const account = (row: object) => ({ username: '', uuid: '', active: false, expired: false, ...row });

describe('replies as their decoders read them', () => {
  it.each([
    [
      'regions: rows of the wrong shape',
      'list_regions',
      [null, 5, 'ru', [], { id: 7 }, { name: 'x' }, { id: 'ru', name: 'Россия' }],
      [region({ id: 'ru', name: 'Россия' })],
    ],
    [
      'regions: the first of a repeated id',
      'list_regions',
      [{ id: 'ru', name: 'a' }, { id: 'eu' }, { id: 'ru', name: 'b' }],
      [region({ id: 'ru', name: 'a' }), region({ id: 'eu' })],
    ],
    [
      'profiles: ids that name object members',
      'list_profiles',
      [{ id: '__proto__' }, { id: 'constructor' }, { id: '__proto__', n: 2 }],
      [
        { id: '__proto__', name: '__proto__', chain: [] },
        { id: 'constructor', name: 'constructor', chain: [] },
      ],
    ],
    ['instances: keyed by clientId', 'get_instance_info', [{ clientId: 'a' }, { clientId: 'a', x: 1 }, { id: 'b' }], [instance({ clientId: 'a' })]],
    [
      'instances: memory bounds need a numeric minimum and maximum; a default of another kind is none',
      'get_instance_info',
      [
        { clientId: 'a', memory: { defaultMb: 'x', minMb: 1024, maxMb: 4096 } },
        { clientId: 'b', memory: { defaultMb: 2048, minMb: 1024 } },
        { clientId: 'c', memory: [1, 2] },
      ],
      [instance({ clientId: 'a', memory: { defaultMb: null, minMb: 1024, maxMb: 4096 } }), instance({ clientId: 'b' }), instance({ clientId: 'c' })],
    ],
    [
      'accounts: keyed by userId',
      'list_accounts',
      [{ userId: 'u1' }, { userId: 'u1', username: 'x' }, null, { userId: 'u2' }],
      [account({ userId: 'u1' }), account({ userId: 'u2' })],
    ],
    ['pins: texts once each, in their first places', 'toggle_pinned', ['b', 'a', 'b', 3, null, 'a'], ['b', 'a']],
    ['pins: a toggle reply that is no list is none', 'toggle_pinned', 'a', null],
    ['the pinned list keeps its texts', 'get_pinned', ['b', 7, 'b'], ['b', 'b']],
    ['a user with its three ids, and no field it does not declare', 'get_me', { ...user, extra: 1 }, user],
    ['a user whose permissions are no list has none', 'refresh_me', { ...user, permissions: 'all' }, { ...user, permissions: [] }],
    ['a user without a text uuid is nobody', 'get_me', { ...user, uuid: 5 }, null],
    ['no object is nobody', 'auth_logout', 'steve', null],
    ['a sign-in reply that is no object is its own status', 'auth_password_login', null, { status: 'null' }],
    [
      'a sign-in reply keeps its well-formed fields',
      'auth_password_login',
      { status: 'mfa', mfaToken: 't', channels: [{ type: 'tg', hint: '@a' }, 'x', { type: 'totp' }], attemptsLeft: '3', user: { username: 'a' } },
      {
        status: 'mfa',
        mfaToken: 't',
        channels: [
          { type: 'tg', hint: '@a' },
          { type: 'totp', hint: '' },
        ],
      },
    ],
    ['a confirmed sign-in carries its user', 'auth_poll', { status: 'confirmed', user }, { status: 'confirmed', user }],
    ['a browser sign-in without fields', 'auth_start', 7, { requestId: '', userCode: '', loginUrl: null, expiresInSec: null, pollIntervalSec: null }],
    ['a switch reply without a usable user', 'switch_account', { status: 'ok', user: {} }, { status: 'ok' }],
    ['textures: an empty skin is none', 'get_skin_textures', { skin: '', cape: 'c', model: 3 }, { skin: null, cape: 'c', model: null }],
    [
      'an old-files report keeps its well-formed rows',
      'get_stale_files',
      { instances: [{ clientId: 'a', sizeBytes: 5 }, { clientId: 3 }, { clientId: 'b' }], extraDirs: ['x'], totalBytes: 'many' },
      {
        instances: [
          { clientId: 'a', sizeBytes: 5 },
          { clientId: 'b', sizeBytes: 0 },
        ],
        extraDirs: ['x'],
        totalBytes: 0,
      },
    ],
    ['an old-files report that is no object holds nothing', 'cleanup_stale_files', null, { instances: [], extraDirs: [], totalBytes: 0 }],
    [
      'a support report with fields of another kind',
      'collect_support',
      { files: ['a', 1], zip: 7, sizeBytes: 'x' },
      { files: ['a'], path: '', sizeBytes: 0, zip: '' },
    ],
    [
      'settings: fields of another kind are left out',
      'get_launcher_settings',
      { gameDir: 1, defaultMemoryMb: -1, totalMemoryMb: null, autoUpdate: 'yes', debugMode: true },
      { totalMemoryMb: null, debugMode: true },
    ],
    ['a synced index names its version', 'sync_and_verify', { version: { id: '1.20.1' } }, { versionId: '1.20.1' }],
    ['a synced index without a version block', 'sync_and_verify', { version: { id: '' } }, { versionId: null }],
    ['a check without a decision kind is none', 'check_launcher_update', { current: '1', decision: { version: '2' } }, null],
    [
      'a check with notes of another kind',
      'check_launcher_update',
      { current: '1', latest: 2, decision: { kind: 'available', notes: ['a'] } },
      { current: '1', latest: '', kind: 'available', version: '', notes: '' },
    ],
    ['a reply nobody reads is none', 'launch', { started: true }, null],
  ] as const)('%s', (_name, name, reply, want) => {
    expect(decode(name, reply)).toEqual(want);
  });

  it.each([
    ['list_regions', { id: 'ru' }, kBadRegions],
    ['list_profiles', null, kBadProfiles],
    ['get_instance_info', {}, badReply('get_instance_info')],
    ['get_launcher_settings', [], badReply('get_launcher_settings')],
    ['app_version', 3, badReply('app_version')],
    ['verify_files_full', { checked: 3 }, badReply('verify_files_full')],
  ] as const)('%s refuses %j', (name, reply, text) => {
    expect(() => decode(name, reply)).toThrow(text);
  });

  it('a features reply cleans its groups and features', () => {
    expect(decode('get_features', { groups: [{ id: 'g' }, { id: 'g' }, 1], features: [{ id: 'f' }, { id: 'f' }, { id: 2 }], extra: true })).toEqual({
      groups: [{ id: 'g', name: '' }],
      features: [{ id: 'f', name: '', info: null, group: null, enabled: false, locked: false, lockedReason: null }],
    });
    expect(decode('set_features', {})).toEqual({ groups: [], features: [] });
    expect(decode('get_features', null)).toBeNull();
    expect(decode('set_features', [])).toBeNull();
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

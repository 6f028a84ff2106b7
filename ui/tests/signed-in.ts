// The fake shell's replies for a signed-in main window: one user, one online
// mirror, no client, nothing to update. The browser tests and the unit tests'
// fake shell start from them (a signed-out start passes a null user); each
// test names only what it changes.

export const SIGNED_IN_USER = {
  userId: 'u1',
  username: 'Steve',
  uuid: '0a1b2c3d-4e5f-6789-abcd-ef0123456789',
  permissions: [],
  profile: { privileges: [] },
};

export function signedInReplies(user: unknown = SIGNED_IN_USER, over: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    app_version: '0.3.1',
    get_launcher_settings: {
      gameDir: '/g',
      defaultMemoryMb: null,
      minimizeOnLaunch: false,
      autoUpdate: false,
      debugMode: false,
      autoMemory: false,
      totalMemoryMb: null,
    },
    get_me: user,
    refresh_me: user,
    get_pinned: [],
    list_regions: [{ id: 'ru', name: 'Россия', apiUrl: 'http://127.0.0.1:1/api/v1', dlUrl: 'http://127.0.0.1:1/dl', online: true, pingMs: 40, selected: true }],
    get_instance_info: [],
    check_launcher_update: { current: '0.3.1', latest: {}, decision: { kind: 'upToDate' } },
    list_accounts: [],
    list_profiles: [],
    list_running_games: [],
    get_account_skin: null,
    get_skin_textures: { skin: null, cape: null, model: null },
    get_features: { groups: [], features: [] },
    select_region: null,
    ...over,
  };
}

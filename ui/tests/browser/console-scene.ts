// The launch console's scene for the browser tests: the start sequence with
// nobody signed in and the debug mode on, then the launch screen of the
// selected client, whose console the tests fill through the fake shell.

/** The fake shell's replies: no user, no mirror, no client installed, the debug mode on. */
export const CONSOLE_REPLIES = `{
  app_version: '0.3.1', get_me: null, get_pinned: [], list_regions: [], get_instance_info: [], list_accounts: [],
  get_launcher_settings: { gameDir: '/d', defaultMemoryMb: null, minimizeOnLaunch: false, autoUpdate: false,
    debugMode: true, autoMemory: false, totalMemoryMb: null },
  get_features: { groups: [], features: [] },
}`;

/** The scene: `before`, the start sequence, the showcase `profiles`, and the launch screen of `selected`. */
export function consoleScene(profiles: { id: string; name: string }[], selected: string, before = ''): string {
  return `${before}
    await app.startUi();
    app.AppStore.profiles = ${JSON.stringify(profiles.map((p) => ({ ...p, chain: [] })))};
    app.AppStore.profilesLoaded = true;
    app.AppStore.selected = ${JSON.stringify(selected)};
    app.AppStore.debugMode = true;
    app.AppStore.route = 'launch';`;
}

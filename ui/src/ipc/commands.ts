// Every native command the page calls, with its named arguments and its
// reply, and the payloads of the five native events. This is the one place
// that spells command and event names; `index.ts` is the one place that
// carries them across the bridge.

/** A JSON value the page never reads (`get_config`'s reply, asked only to see that the mirror answers). */
export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

/** One privilege of an account profile: each field only when it is of its kind. */
export interface Privilege {
  id?: string;
  name?: string;
  until?: string;
  /** Only an explicit `false` is inactive. */
  active?: boolean;
  /** A finite number. */
  priority?: number;
  description?: string;
}

/** What the page reads of an account's profile: each field only when it is usable (texts not empty). */
export interface AccountProfile {
  privileges?: Privilege[];
  /** A finite number. */
  playtimeHours?: number;
  lastServer?: string;
  registeredAt?: string;
}

export interface SessionUser {
  userId: string;
  username: string;
  uuid: string;
  permissions: string[];
  /** Absent when the server sent no object. */
  profile?: AccountProfile;
  skinUrl?: string;
  capeUrl?: string;
  skinModel?: string;
}

export interface AccountRow {
  userId: string;
  username: string;
  uuid: string;
  /** Absent when the server sent no object. */
  profile?: AccountProfile;
  active: boolean;
  expired: boolean;
}

export interface MfaChannel {
  type: string;
  /** Empty without one. */
  hint: string;
}

/** The common answer of the sign-in commands. */
export interface LoginResult {
  status: string;
  user?: SessionUser;
  mfaToken?: string;
  channels?: MfaChannel[];
  attemptsLeft?: number;
}

export interface AuthStart {
  requestId: string;
  userCode: string;
  loginUrl: string | null;
  expiresInSec: number | null;
  pollIntervalSec: number | null;
}

export interface MfaSend {
  status: string;
  expiresInSec: number | null;
}

export interface SwitchAccount {
  status: string;
  user?: SessionUser;
}

export interface SkinTextures {
  skin: string | null;
  cape: string | null;
  model: string | null;
}

export interface RegionRow {
  id: string;
  name: string;
  apiUrl: string;
  dlUrl: string;
  online: boolean;
  pingMs: number | null;
  selected: boolean;
}

export interface LauncherSettingsView {
  gameDir: string;
  defaultMemoryMb: number | null;
  minimizeOnLaunch: boolean;
  autoUpdate: boolean;
  debugMode: boolean;
  autoMemory: boolean;
  totalMemoryMb: number | null;
}

export interface LauncherSettingsChange {
  defaultMemoryMb?: number | null;
  minimizeOnLaunch?: boolean | null;
  autoUpdate?: boolean | null;
  debugMode?: boolean | null;
  autoMemory?: boolean | null;
}

/** A showcase tag: a bare text, or a text (empty without one) with the style the server named. */
export type ProfileTag = string | { text: string; style?: string };

/** A showcase profile: each optional field only when it is usable (texts not empty, numbers finite). */
export interface ProfileRow {
  id: string;
  /** The id when the server gives no text. */
  name: string;
  description?: string;
  /** Its texts only. */
  chain: string[];
  minecraftVersion?: string;
  tags?: ProfileTag[];
  online?: number;
  banner?: string;
  icon?: string;
}

export interface MemoryBounds {
  /** Null when the client names no default of its own. */
  defaultMb: number | null;
  minMb: number;
  maxMb: number;
}

export interface InstanceInfo {
  clientId: string;
  versionId: string | null;
  generatedAt: string | null;
  filesInIndex: number;
  /** Null when the native side gave no finite size. */
  sizeBytes: number | null;
  hasOptions: boolean;
  memory: MemoryBounds | null;
}

export interface StaleReport {
  instances: { clientId: string; sizeBytes: number }[];
  extraDirs: string[];
  totalBytes: number;
}

export interface FeatureGroup {
  id: string;
  name: string;
}

export interface Feature {
  id: string;
  name: string;
  info: string | null;
  group: string | null;
  enabled: boolean;
  locked: boolean;
  lockedReason: string | null;
}

export interface FeaturesView {
  groups: FeatureGroup[];
  features: Feature[];
}

/** An update check as the views read it: the versions, the decision's kind and what it offers. */
export interface UpdateCheck {
  current: string;
  latest: string;
  /** The decision's kind as the native side gave it ("upToDate", "available", "required", …). */
  kind: string;
  version: string;
  /** The release notes as one text; empty without any. */
  notes: string;
}

export interface SupportReport {
  files: string[];
  path: string;
  sizeBytes: number;
  zip: string;
}

/** The synced client index; the page reads only its version id (none for a game outside the JVM). */
export interface SyncedIndex {
  versionId: string | null;
}

export interface VerifyReport {
  checked: number;
  repaired: number;
}

/**
 * Name → named arguments (`undefined` for none) and reply. Argument keys are
 * the camelCase names the native side reads; each reply is the value its
 * decoder (`replies.ts`) reads out of what the native side sent.
 */
/** A game this launcher started that still runs (`startedAt`: Unix ms, null while it starts). */
export interface RunningGame {
  clientId: string;
  startedAt: number | null;
}

/** Where this run's update of the launcher stands (`get_update_apply`). */
export interface UpdateApply {
  stage: 'idle' | 'downloading' | 'installing' | 'done' | 'failed';
  bytesDone: number;
  bytesTotal: number;
  text: string;
}

export interface Commands {
  app_exit: { args: undefined; reply: null };
  app_version: { args: undefined; reply: string };
  apply_launcher_update: { args: undefined; reply: string };
  auth_cancel: { args: undefined; reply: null };
  auth_logout: { args: undefined; reply: SessionUser | null };
  auth_mfa_code: { args: { mfaToken: string; code: string }; reply: LoginResult };
  auth_mfa_poll: { args: { mfaToken: string }; reply: LoginResult };
  auth_mfa_send: { args: { mfaToken: string; channel: string }; reply: MfaSend };
  auth_password_login: { args: { username: string; password: string }; reply: LoginResult };
  auth_poll: { args: { requestId: string }; reply: LoginResult };
  auth_start: { args: undefined; reply: AuthStart };
  auth_submit_code: { args: { userCode: string }; reply: LoginResult };
  auto_memory: { args: { minMb: number; maxMb: number }; reply: number | null };
  boot_finish: { args: undefined; reply: null };
  cancel_sync: { args: { clientId: string }; reply: null };
  check_launcher_update: { args: undefined; reply: UpdateCheck | null };
  cleanup_stale_files: { args: { keep: string[] }; reply: StaleReport };
  collect_support: { args: { clientId: string | null; console: string[]; stamp: string }; reply: SupportReport };
  delete_instance: { args: { clientId: string }; reply: null };
  get_account_skin: { args: { userId: string }; reply: string | null };
  get_banner: { args: { clientId: string; path: string }; reply: string | null };
  get_config: { args: undefined; reply: Json };
  get_features: { args: { clientId: string }; reply: FeaturesView | null };
  get_instance_info: { args: undefined; reply: InstanceInfo[] };
  get_launcher_settings: { args: undefined; reply: Partial<LauncherSettingsView> };
  get_me: { args: undefined; reply: SessionUser | null };
  get_pinned: { args: undefined; reply: string[] };
  get_skin_textures: { args: undefined; reply: SkinTextures };
  get_stale_files: { args: { keep: string[] }; reply: StaleReport };
  get_update_apply: { args: undefined; reply: UpdateApply };
  kill_game: { args: { clientId: string }; reply: null };
  launch: { args: { clientId: string; memoryMb?: number }; reply: null };
  list_accounts: { args: undefined; reply: AccountRow[] };
  list_profiles: { args: undefined; reply: ProfileRow[] };
  list_regions: { args: undefined; reply: RegionRow[] };
  list_running_games: { args: undefined; reply: RunningGame[] };
  open_external: { args: { url: string }; reply: null };
  open_game_dir: { args: undefined; reply: null };
  open_support_folder: { args: undefined; reply: null };
  open_updater: { args: undefined; reply: null };
  refresh_me: { args: undefined; reply: SessionUser | null };
  remove_account: { args: { userId: string }; reply: SessionUser | null };
  restart_app: { args: undefined; reply: null };
  select_region: { args: { regionId: string }; reply: null };
  set_features: { args: { clientId: string; changes: Record<string, boolean> }; reply: FeaturesView | null };
  set_launcher_settings: { args: LauncherSettingsChange; reply: null };
  set_settings: { args: { clientId: string; memoryMb: number }; reply: null };
  switch_account: { args: { userId: string }; reply: SwitchAccount };
  sync_and_verify: { args: { clientId: string }; reply: SyncedIndex };
  toggle_pinned: { args: { clientId: string }; reply: string[] | null };
  verify_files_full: { args: { clientId: string }; reply: VerifyReport };
}

export type CommandName = keyof Commands;
export type CommandArgs<N extends CommandName> = Commands[N]['args'];
export type CommandReply<N extends CommandName> = Commands[N]['reply'];

type ArgKeys<N extends CommandName> =
  CommandArgs<N> extends undefined ? readonly [] : readonly (keyof CommandArgs<N>)[];

/** The argument keys of every command, so tools and tests can walk the list. */
export const commandArgKeys: { readonly [N in CommandName]: ArgKeys<N> } = {
  app_exit: [],
  app_version: [],
  apply_launcher_update: [],
  auth_cancel: [],
  auth_logout: [],
  auth_mfa_code: ['mfaToken', 'code'],
  auth_mfa_poll: ['mfaToken'],
  auth_mfa_send: ['mfaToken', 'channel'],
  auth_password_login: ['username', 'password'],
  auth_poll: ['requestId'],
  auth_start: [],
  auth_submit_code: ['userCode'],
  auto_memory: ['minMb', 'maxMb'],
  boot_finish: [],
  cancel_sync: ['clientId'],
  check_launcher_update: [],
  cleanup_stale_files: ['keep'],
  collect_support: ['clientId', 'console', 'stamp'],
  delete_instance: ['clientId'],
  get_account_skin: ['userId'],
  get_banner: ['clientId', 'path'],
  get_config: [],
  get_features: ['clientId'],
  get_instance_info: [],
  get_launcher_settings: [],
  get_me: [],
  get_pinned: [],
  get_skin_textures: [],
  get_stale_files: ['keep'],
  get_update_apply: [],
  kill_game: ['clientId'],
  launch: ['clientId', 'memoryMb'],
  list_accounts: [],
  list_profiles: [],
  list_regions: [],
  list_running_games: [],
  open_external: ['url'],
  open_game_dir: [],
  open_support_folder: [],
  open_updater: [],
  refresh_me: [],
  remove_account: ['userId'],
  restart_app: [],
  select_region: ['regionId'],
  set_features: ['clientId', 'changes'],
  set_launcher_settings: ['defaultMemoryMb', 'minimizeOnLaunch', 'autoUpdate', 'debugMode', 'autoMemory'],
  set_settings: ['clientId', 'memoryMb'],
  switch_account: ['userId'],
  sync_and_verify: ['clientId'],
  toggle_pinned: ['clientId'],
  verify_files_full: ['clientId'],
};

export const commandNames = Object.keys(commandArgKeys) as CommandName[];

// ---- events ----

export interface ProgressPayload {
  clientId: string;
  stage: 'download' | 'repair';
  done: number;
  total: number;
  bytesDone: number;
  bytesTotal: number;
  current: string;
}

export interface StatePayload {
  state: string;
  clientId: string;
  /** Only a text that is not empty. */
  detail?: string;
  code?: number;
}

export interface GameOutputPayload {
  clientId: string;
  lines: [boolean, string][];
}

export interface AuthPayload {
  status: string;
  /** Only a well-formed user record. */
  user?: SessionUser;
  /** Only a text that is not empty. */
  detail?: string;
}

export type UpdatePayload = { stage: 'downloading'; bytesDone: number; bytesTotal: number } | { stage: 'installing' };

/** The keyring's unlock prompt opened ("prompting") or how it ended ("unlocked", "locked"); null for any other word. */
export interface KeyringPayload {
  state: 'prompting' | 'unlocked' | 'locked' | null;
}

export interface Events {
  'launcher://keyring': KeyringPayload;
  'launcher://progress': ProgressPayload;
  'launcher://state': StatePayload;
  'launcher://mc-stdout': GameOutputPayload;
  'launcher://auth': AuthPayload;
  'launcher://update': UpdatePayload;
}

export type EventName = keyof Events;

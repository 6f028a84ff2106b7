// One reading of every command's reply. The replies come from the native
// side, and through it from a community server and its unsigned
// configuration, so any field may be missing or of another kind. Each
// command's decoder turns what came into a value of its declared reply type,
// or rejects with a text; `callCommand` applies it, so no caller reads a
// reply unchecked. Lists that become keyed rows keep the well-formed rows
// and, of rows with the same id, the first one: a key seen twice stops a
// view from drawing at all.

import { finite, isObject, nonEmptyText } from './guards';
import type {
  AccountProfile,
  AccountRow,
  AuthStart,
  CommandName,
  CommandReply,
  Feature,
  FeatureGroup,
  FeaturesView,
  InstanceInfo,
  Json,
  LauncherSettingsView,
  LoginResult,
  MemoryBounds,
  MfaChannel,
  MfaSend,
  Privilege,
  ProfileRow,
  ProfileTag,
  RegionRow,
  RunningGame,
  SessionUser,
  SkinTextures,
  StaleReport,
  SupportReport,
  SwitchAccount,
  SyncedIndex,
  UpdateApply,
  UpdateCheck,
  VerifyReport,
} from './commands';

/** The page's text for a region reply that is no list. */
export const kBadRegions = 'list_regions: ответ не является списком регионов';
/** The page's text for a showcase reply that is no list of profiles. */
export const kBadProfiles = 'list_profiles: ответ не является списком профилей';
/** The page's text for a reply of another kind than its command declares. */
export const badReply = (name: CommandName): string => `${name}: ответ другого вида`;

const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const textOrNull = (value: unknown): string | null => (typeof value === 'string' ? value : null);
const numberOrNull = (value: unknown): number | null => (finite(value) ? value : null);

/**
 * The objects of `reply` whose `key` is a text, the first of each text only,
 * each read whole by `read`; anything but a list gives none.
 */
function uniqueRows<T>(reply: unknown, key: string, read: (row: Record<string, unknown>, id: string) => T): T[] {
  if (!Array.isArray(reply)) return [];
  const seen = new Set<string>();
  const rows: T[] = [];
  for (const row of reply) {
    if (!isObject(row)) continue;
    const id = row[key];
    if (typeof id !== 'string' || seen.has(id)) continue;
    seen.add(id);
    rows.push(read(row, id));
  }
  return rows;
}

const texts = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((e): e is string => typeof e === 'string') : [];
const flag = (value: unknown): boolean => value === true;

/** Sets `key` of `into` to `value` when it is not null: an optional field stands only when usable. */
function setWhen<T extends object, K extends keyof T>(into: T, key: K, value: T[K] | null): void {
  if (value !== null) into[key] = value;
}

function privilege(given: Record<string, unknown>): Privilege {
  const p: Privilege = {};
  setWhen(p, 'id', textOrNull(given.id));
  setWhen(p, 'name', textOrNull(given.name));
  setWhen(p, 'until', textOrNull(given.until));
  if (typeof given.active === 'boolean') p.active = given.active;
  setWhen(p, 'priority', numberOrNull(given.priority));
  setWhen(p, 'description', textOrNull(given.description));
  return p;
}

/** An account profile's usable fields; none for a profile that is no object. */
export function accountProfile(value: unknown): AccountProfile | null {
  if (!isObject(value)) return null;
  const profile: AccountProfile = {};
  if (Array.isArray(value.privileges)) profile.privileges = value.privileges.filter(isObject).map(privilege);
  setWhen(profile, 'playtimeHours', numberOrNull(value.playtimeHours));
  setWhen(profile, 'lastServer', nonEmptyText(value.lastServer));
  setWhen(profile, 'registeredAt', nonEmptyText(value.registeredAt));
  return profile;
}

function accountRow(row: Record<string, unknown>, userId: string): AccountRow {
  const account: AccountRow = {
    userId,
    username: text(row.username),
    uuid: text(row.uuid),
    active: flag(row.active),
    expired: flag(row.expired),
  };
  setWhen(account, 'profile', accountProfile(row.profile));
  return account;
}

function regionRow(row: Record<string, unknown>, id: string): RegionRow {
  return {
    id,
    name: text(row.name),
    apiUrl: text(row.apiUrl),
    dlUrl: text(row.dlUrl),
    online: flag(row.online),
    pingMs: numberOrNull(row.pingMs),
    selected: flag(row.selected),
  };
}

/** A showcase tag; null for one that is neither a text nor an object. */
function profileTag(tag: unknown): ProfileTag | null {
  if (typeof tag === 'string') return tag;
  if (!isObject(tag)) return null;
  const read: ProfileTag = { text: text(tag.text) };
  setWhen(read, 'style', textOrNull(tag.style));
  return read;
}

function profileRow(row: Record<string, unknown>, id: string): ProfileRow {
  const profile: ProfileRow = { id, name: typeof row.name === 'string' ? row.name : id, chain: texts(row.chain) };
  setWhen(profile, 'description', textOrNull(row.description));
  setWhen(profile, 'minecraftVersion', nonEmptyText(row.minecraftVersion));
  if (Array.isArray(row.tags)) {
    profile.tags = row.tags.map(profileTag).filter((t): t is ProfileTag => t !== null);
  }
  setWhen(profile, 'online', numberOrNull(row.online));
  setWhen(profile, 'banner', nonEmptyText(row.banner));
  setWhen(profile, 'icon', nonEmptyText(row.icon));
  return profile;
}

const featureGroup = (row: Record<string, unknown>, id: string): FeatureGroup => ({ id, name: text(row.name) });

function feature(row: Record<string, unknown>, id: string): Feature {
  return {
    id,
    name: text(row.name),
    info: textOrNull(row.info),
    group: textOrNull(row.group),
    enabled: flag(row.enabled),
    locked: flag(row.locked),
    lockedReason: textOrNull(row.lockedReason),
  };
}

/** The texts of `reply`, each once, in their first places. */
function uniqueTexts(reply: unknown): string[] {
  if (!Array.isArray(reply)) return [];
  return [...new Set(reply.filter((id): id is string => typeof id === 'string'))];
}

/** A features reply with its groups and features cleaned; null when it is no object. */
function featuresView(reply: unknown): FeaturesView | null {
  if (!isObject(reply)) return null;
  return { groups: uniqueRows(reply.groups, 'id', featureGroup), features: uniqueRows(reply.features, 'id', feature) };
}

/** A user record with its three ids as texts and a list of permissions; null for anything else. */
export function sessionUser(value: unknown): SessionUser | null {
  if (!isObject(value)) return null;
  if (typeof value.userId !== 'string' || typeof value.username !== 'string' || typeof value.uuid !== 'string') {
    return null;
  }
  const user: SessionUser = {
    userId: value.userId,
    username: value.username,
    uuid: value.uuid,
    permissions: texts(value.permissions),
  };
  setWhen(user, 'profile', accountProfile(value.profile));
  setWhen(user, 'skinUrl', textOrNull(value.skinUrl));
  setWhen(user, 'capeUrl', textOrNull(value.capeUrl));
  setWhen(user, 'skinModel', textOrNull(value.skinModel));
  return user;
}

function memoryBounds(value: unknown): MemoryBounds | null {
  if (!isObject(value) || !finite(value.minMb) || !finite(value.maxMb)) return null;
  return { defaultMb: numberOrNull(value.defaultMb), minMb: value.minMb, maxMb: value.maxMb };
}

function instanceRow(row: Record<string, unknown>, clientId: string): InstanceInfo {
  return {
    clientId,
    versionId: textOrNull(row.versionId),
    generatedAt: textOrNull(row.generatedAt),
    filesInIndex: numberOrNull(row.filesInIndex) ?? 0,
    sizeBytes: numberOrNull(row.sizeBytes),
    hasOptions: flag(row.hasOptions),
    memory: memoryBounds(row.memory),
  };
}

function list<T>(name: CommandName, rows: (reply: unknown) => T[]): (reply: unknown) => T[] {
  return (reply) => {
    if (!Array.isArray(reply)) throw badReply(name);
    return rows(reply);
  };
}

/** Sign-in answers: the status as a text (a reply that is no object is its own status), each other field when well-formed. */
function loginResult(reply: unknown): LoginResult {
  if (!isObject(reply)) return { status: String(reply) };
  const result: LoginResult = { status: String(reply.status) };
  const user = isObject(reply.user) ? sessionUser(reply.user) : null;
  if (user !== null) result.user = user;
  if (typeof reply.mfaToken === 'string') result.mfaToken = reply.mfaToken;
  if (Array.isArray(reply.channels)) {
    result.channels = reply.channels
      .filter((c) => isObject(c) && typeof c.type === 'string')
      .map((c: Record<string, unknown>): MfaChannel => ({ type: c.type as string, hint: text(c.hint) }));
  }
  if (typeof reply.attemptsLeft === 'number') result.attemptsLeft = reply.attemptsLeft;
  return result;
}

function mfaSend(reply: unknown): MfaSend {
  if (!isObject(reply)) return { status: String(reply), expiresInSec: null };
  return { status: String(reply.status), expiresInSec: numberOrNull(reply.expiresInSec) };
}

function authStart(reply: unknown): AuthStart {
  const start = isObject(reply) ? reply : {};
  return {
    requestId: String(start.requestId ?? ''),
    userCode: String(start.userCode ?? ''),
    loginUrl: textOrNull(start.loginUrl),
    expiresInSec: numberOrNull(start.expiresInSec),
    pollIntervalSec: numberOrNull(start.pollIntervalSec),
  };
}

function switchAccount(reply: unknown): SwitchAccount {
  if (!isObject(reply)) return { status: String(reply) };
  const user = sessionUser(reply.user);
  return user === null ? { status: String(reply.status) } : { status: String(reply.status), user };
}

function skinTextures(reply: unknown): SkinTextures {
  const given = isObject(reply) ? reply : {};
  return {
    skin: typeof given.skin === 'string' && given.skin !== '' ? given.skin : null,
    cape: textOrNull(given.cape),
    model: textOrNull(given.model),
  };
}

/** Old-files reports: a reply that is no object reads as one with nothing in it. */
function staleReport(reply: unknown): StaleReport {
  const given = isObject(reply) ? reply : {};
  const instances = Array.isArray(given.instances) ? given.instances : [];
  return {
    instances: instances
      .filter((i) => isObject(i) && typeof i.clientId === 'string')
      .map((i: Record<string, unknown>) => ({
        clientId: i.clientId as string,
        sizeBytes: finite(i.sizeBytes) ? i.sizeBytes : 0,
      })),
    extraDirs: Array.isArray(given.extraDirs) ? given.extraDirs.map(String) : [],
    totalBytes: finite(given.totalBytes) ? given.totalBytes : 0,
  };
}

function supportReport(reply: unknown): SupportReport {
  const given = isObject(reply) ? reply : {};
  return {
    files: Array.isArray(given.files) ? given.files.filter((f): f is string => typeof f === 'string') : [],
    path: text(given.path),
    sizeBytes: typeof given.sizeBytes === 'number' ? given.sizeBytes : 0,
    zip: text(given.zip),
  };
}

/** The settings whose fields are of their kind; a field of another kind is left out. */
function launcherSettings(reply: unknown): Partial<LauncherSettingsView> {
  if (!isObject(reply)) throw badReply('get_launcher_settings');
  const view: Partial<LauncherSettingsView> = {};
  const mb = (v: unknown): v is number | null =>
    v === null || (typeof v === 'number' && Number.isSafeInteger(v) && v >= 0);
  if (typeof reply.gameDir === 'string') view.gameDir = reply.gameDir;
  if (mb(reply.defaultMemoryMb)) view.defaultMemoryMb = reply.defaultMemoryMb;
  if (mb(reply.totalMemoryMb)) view.totalMemoryMb = reply.totalMemoryMb;
  for (const key of ['minimizeOnLaunch', 'autoUpdate', 'debugMode', 'autoMemory'] as const) {
    const flag = reply[key];
    if (typeof flag === 'boolean') view[key] = flag;
  }
  return view;
}

/** The parts of a check reply the views use, or null when the reply carries no decision with a kind. */
function updateCheck(reply: unknown): UpdateCheck | null {
  if (!isObject(reply) || !isObject(reply.decision) || typeof reply.decision.kind !== 'string') return null;
  const d = reply.decision;
  return {
    current: text(reply.current),
    latest: text(reply.latest),
    kind: d.kind as string,
    version: text(d.version),
    notes: text(d.notes),
  };
}

/** Synced indexes: the version id when the index names one (a game outside the JVM has none). */
function syncedIndex(reply: unknown): SyncedIndex {
  const version = isObject(reply) && isObject(reply.version) ? reply.version.id : undefined;
  return { versionId: typeof version === 'string' && version !== '' ? version : null };
}

function verifyReport(reply: unknown): VerifyReport {
  if (!isObject(reply) || !finite(reply.checked) || !finite(reply.repaired)) throw badReply('verify_files_full');
  return { checked: reply.checked, repaired: reply.repaired };
}

const versionText = (name: CommandName) => (reply: unknown) => {
  if (typeof reply !== 'string') throw badReply(name);
  return reply;
};
const none = (): null => null;

const applyStages: readonly UpdateApply['stage'][] = ['idle', 'downloading', 'installing', 'done', 'failed'];
/** An unknown stage reads as none under way. */
function updateApply(reply: unknown): UpdateApply {
  const o = isObject(reply) ? reply : {};
  const stage = applyStages.find((s) => s === o.stage) ?? 'idle';
  return {
    stage,
    bytesDone: numberOrNull(o.bytesDone) ?? 0,
    bytesTotal: numberOrNull(o.bytesTotal) ?? 0,
    text: text(o.text),
  };
}
const dataAddress = (reply: unknown): string | null => (typeof reply === 'string' ? reply : null);

/** Every command's decoder: a value of its declared reply type from whatever came. */
export const replyDecoders: { readonly [N in CommandName]: (reply: unknown) => CommandReply<N> } = {
  app_exit: none,
  app_version: versionText('app_version'),
  apply_launcher_update: (reply) => text(reply),
  auth_cancel: none,
  auth_logout: sessionUser,
  auth_mfa_code: loginResult,
  auth_mfa_poll: loginResult,
  auth_mfa_send: mfaSend,
  auth_password_login: loginResult,
  auth_poll: loginResult,
  auth_start: authStart,
  auth_submit_code: loginResult,
  auto_memory: (reply) => numberOrNull(reply),
  boot_finish: none,
  cancel_sync: none,
  check_launcher_update: updateCheck,
  cleanup_stale_files: staleReport,
  collect_support: supportReport,
  delete_instance: none,
  get_account_skin: dataAddress,
  get_banner: dataAddress,
  get_config: (reply) => reply as Json,
  get_features: featuresView,
  get_instance_info: list('get_instance_info', (reply) => uniqueRows(reply, 'clientId', instanceRow)),
  get_launcher_settings: launcherSettings,
  get_me: sessionUser,
  get_pinned: list('get_pinned', texts),
  get_skin_textures: skinTextures,
  get_stale_files: staleReport,
  get_update_apply: updateApply,
  kill_game: none,
  launch: none,
  list_accounts: list('list_accounts', (reply) => uniqueRows(reply, 'userId', accountRow)),
  list_profiles: (reply) => {
    if (!Array.isArray(reply)) throw kBadProfiles;
    return uniqueRows(reply, 'id', profileRow);
  },
  list_regions: (reply) => {
    if (!Array.isArray(reply)) throw kBadRegions;
    return uniqueRows(reply, 'id', regionRow);
  },
  list_running_games: list('list_running_games', (reply) =>
    uniqueRows(reply, 'clientId', (row, clientId): RunningGame => ({
      clientId,
      startedAt: numberOrNull(row.startedAt),
    })),
  ),
  open_external: none,
  open_game_dir: none,
  open_support_folder: none,
  open_updater: none,
  refresh_me: sessionUser,
  remove_account: sessionUser,
  restart_app: none,
  select_region: none,
  set_features: featuresView,
  set_launcher_settings: none,
  set_settings: none,
  switch_account: switchAccount,
  sync_and_verify: syncedIndex,
  toggle_pinned: (reply) => (Array.isArray(reply) ? uniqueTexts(reply) : null),
  verify_files_full: verifyReport,
};

/** The reply of `name` as its decoder reads it; throws the decoder's text for one it refuses. */
export function decodeReply<N extends CommandName>(name: N, reply: unknown): CommandReply<N> {
  return (replyDecoders[name] as (reply: unknown) => CommandReply<N>)(reply);
}

// The main window's one store, `AppStore`, and the small functions over it
// that every action and view uses. Views read the store's fields directly;
// actions and event handlers write them in place.

import type {
  AccountRow,
  FeaturesView,
  InstanceInfo,
  MfaChannel,
  ProfileRow,
  ProgressPayload,
  RegionRow,
  SessionUser,
  StaleReport,
} from '../ipc/commands';
import { wallNow } from './clock';
import { idMap } from './id-map';
import { reactiveList } from './reactive-list';

export type Route = 'clients' | 'clientSettings' | 'launch' | 'profile' | 'settings';

export type Phase = 'idle' | 'queued' | 'syncing' | 'ready' | 'running' | 'exited' | 'error';

export interface ConsoleEntry {
  t: string;
  src: 'launcher' | 'out' | 'err';
}

export interface ClientSession {
  clientId: string;
  phase: Phase;
  appState: string;
  progress: ProgressPayload | null;
  netSpeed: number | null;
  etaSec: number | null;
  console: ConsoleEntry[];
  error: string | null;
  startedAt: number | null;
  exitCode: number | null;
  syncOnly: boolean;
}

export interface Toast {
  id: number;
  kind: 'success' | 'gold';
  title: string;
  sub?: string;
}

export interface LauncherView {
  gameDir: string;
  defaultMemoryMb: number | null;
  minimizeOnLaunch: boolean;
  autoUpdate: boolean;
  autoMemory: boolean;
  totalMemoryMb: number | null;
}

export interface SkinState {
  uuid: string | null;
  head: string | null;
  render: string | null;
  failed: boolean;
}

export interface PendingUpdate {
  kind: 'available' | 'required';
  version: string;
  notes: string;
}

export interface AppStoreShape {
  route: Route;
  sidebarCollapsed: boolean;
  maximized: boolean;
  mirrorDialogOpen: boolean;
  accountsDialogOpen: boolean;
  supportDialogOpen: boolean;
  debugMode: boolean;
  launcher: LauncherView;
  profilesLoading: boolean;
  /** Clients whose deletion has been asked for and not yet answered. */
  deleting: string[];
  version: string;
  user: SessionUser | null;
  accounts: AccountRow[];
  addingAccount: boolean;
  authCode: string | null;
  authLoginUrl: string | null;
  authExpiresAt: number | null;
  mfa: { token: string; channels: MfaChannel[] } | null;
  mfaMode: 'social' | 'totp' | null;
  mfaChannel: string | null;
  mfaWaiting: boolean;
  mfaExpiresAt: number | null;
  mfaSentAt: number | null;
  regions: RegionRow[];
  profiles: ProfileRow[];
  profilesLoaded: boolean;
  instances: InstanceInfo[];
  stale: StaleReport | null;
  heads: Record<string, string | null>;
  skin: SkinState;
  pinned: string[];
  banners: Record<string, string | null>;
  icons: Record<string, string | null>;
  selected: string | null;
  memoryMb: number | null;
  features: FeaturesView | null;
  update: PendingUpdate | null;
  sessions: Record<string, ClientSession>;
  error: string | null;
  console: string[];
  toasts: Toast[];
}

// The maps keyed by client ids and account uuids are `idMap`s: any text the
// id rules let through is a key of its own. Put a fresh `idMap()` in place to
// empty one.
//
// The launcher log and the client consoles are `reactiveList`s: views follow
// them whole, and a long console is trimmed without per-line bookkeeping.
// Empty one with `length = 0`; a plain array put in its place still works,
// only slower.

/** The store's fields as the page starts; each call gives new objects, so a reset shares nothing with the store's past. */
export function initialStore(): AppStoreShape {
  return {
    route: 'clients',
    sidebarCollapsed: false,
    maximized: false,
    mirrorDialogOpen: false,
    accountsDialogOpen: false,
    supportDialogOpen: false,
    debugMode: false,
    launcher: {
      gameDir: '',
      defaultMemoryMb: null,
      minimizeOnLaunch: false,
      autoUpdate: true,
      autoMemory: false,
      totalMemoryMb: null,
    },
    profilesLoading: false,
    deleting: [],
    version: '',
    user: null,
    accounts: [],
    addingAccount: false,
    authCode: null,
    authLoginUrl: null,
    authExpiresAt: null,
    mfa: null,
    mfaMode: null,
    mfaChannel: null,
    mfaWaiting: false,
    mfaExpiresAt: null,
    mfaSentAt: null,
    regions: [],
    profiles: [],
    profilesLoaded: false,
    instances: [],
    stale: null,
    heads: idMap(),
    skin: { uuid: null, head: null, render: null, failed: false },
    pinned: [],
    banners: idMap(),
    icons: idMap(),
    selected: null,
    memoryMb: null,
    features: null,
    update: null,
    sessions: idMap(),
    error: null,
    console: reactiveList<string>(),
    toasts: [],
  };
}

export const AppStore: AppStoreShape = $state(initialStore());

export const LAUNCHER_LOG_KEEP = 800;
export const CONSOLE_LIMIT = 50_000;
// The console's kept text, in UTF-16 units: 50,000 lines of a common length fit many
// times over, while lines near the game's 64 KiB cut cannot take the page's memory.
export const CONSOLE_TEXT_LIMIT = 16 * 1024 * 1024;
export const TOAST_MS = 5200;

export function newSession(clientId: string): ClientSession {
  // Observable field by field, as the store's own values are: the session map
  // keeps what it is given.
  const session: ClientSession = $state({
    clientId,
    phase: 'idle',
    appState: '',
    progress: null,
    netSpeed: null,
    etaSec: null,
    console: reactiveList<ConsoleEntry>(),
    error: null,
    startedAt: null,
    exitCode: null,
    syncOnly: false,
  });
  return session;
}

export function ensureSession(clientId: string): ClientSession {
  if (!Object.hasOwn(AppStore.sessions, clientId)) AppStore.sessions[clientId] = newSession(clientId);
  return AppStore.sessions[clientId];
}

export function findSession(clientId: string | null): ClientSession | null {
  if (clientId === null || !Object.hasOwn(AppStore.sessions, clientId)) return null;
  return AppStore.sessions[clientId];
}

export function isSessionBusy(session: ClientSession | null): boolean {
  return session !== null && (session.phase === 'queued' || session.phase === 'syncing' || session.phase === 'ready');
}

export function isSessionRunning(session: ClientSession | null): boolean {
  return session !== null && session.phase === 'running';
}

export function activeSessions(): ClientSession[] {
  return Object.values(AppStore.sessions).filter((s) => isSessionBusy(s) || isSessionRunning(s));
}

export function anySessionBusy(): boolean {
  return Object.values(AppStore.sessions).some(isSessionBusy);
}

export function logLauncher(line: string): void {
  const log = AppStore.console;
  if (log.length > LAUNCHER_LOG_KEEP) log.splice(0, log.length - LAUNCHER_LOG_KEEP);
  log.push(line);
}

// What capConsole last left in a console: its length and the length of its text, so a
// batch is measured and not the whole console. A console changed in between (cleared,
// or filled by hand) is measured again.
const keptText = new WeakMap<ConsoleEntry[], { lines: number; chars: number }>();

function textOf(entries: readonly ConsoleEntry[], from: number, to: number): number {
  let chars = 0;
  for (let i = from; i < to; i++) chars += entries[i].t.length;
  return chars;
}

// Drops the oldest entries in place once a whole batch is in: at most CONSOLE_LIMIT lines
// and CONSOLE_TEXT_LIMIT of text are kept, and always the newest line.
function capConsole(console: ConsoleEntry[], added: number): void {
  const before = keptText.get(console);
  const start = console.length - added;
  let chars =
    before !== undefined && before.lines === start
      ? before.chars + textOf(console, start, console.length)
      : textOf(console, 0, console.length);
  let drop = Math.max(0, console.length - CONSOLE_LIMIT);
  chars -= textOf(console, 0, drop);
  while (chars > CONSOLE_TEXT_LIMIT && drop < console.length - 1) chars -= console[drop++].t.length;
  if (drop > 0) console.splice(0, drop);
  keptText.set(console, { lines: console.length, chars });
}

export function logClient(clientId: string, text: string, src: ConsoleEntry['src'] = 'launcher'): void {
  const console = ensureSession(clientId).console;
  console.push({ t: text, src });
  capConsole(console, 1);
}

export function appendGameOutput(clientId: string, lines: readonly (readonly [boolean, string])[]): void {
  const batch: ConsoleEntry[] = [];
  for (const line of lines) {
    if (!Array.isArray(line)) continue;
    batch.push({ t: String(line[1]), src: line[0] === true ? 'err' : 'out' });
  }
  const console = ensureSession(clientId).console;
  // In slices, so a long batch never overruns the argument limit of push.
  for (let i = 0; i < batch.length; i += 1000) console.push(...batch.slice(i, i + 1000));
  capConsole(console, batch.length);
}

function pad2(n: number): string {
  return String(n).padStart(2, '0');
}

/** The local time of day, "HH:MM:SS". */
export function clockStamp(): string {
  // eslint-disable-next-line svelte/prefer-svelte-reactivity -- a value read once, no state
  const d = new Date(wallNow());
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}:${pad2(d.getSeconds())}`;
}

let toastCounter = 0;

export function showToast(kind: Toast['kind'], title: string, sub?: string): void {
  const id = ++toastCounter;
  AppStore.toasts.push(sub === undefined ? { id, kind, title } : { id, kind, title, sub });
  setTimeout(() => dismissToast(id), TOAST_MS);
}

export function dismissToast(id: number): void {
  const i = AppStore.toasts.findIndex((t) => t.id === id);
  if (i !== -1) AppStore.toasts.splice(i, 1);
}

/**
 * Shows `text` as the page's one error line (under the sign-in form, above
 * the screens); every writer of it passes here.
 */
export function showError(text: string): void {
  AppStore.error = text;
}

/** Takes the error line away. */
export function clearError(): void {
  AppStore.error = null;
}

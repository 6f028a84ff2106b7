// The stored accounts and the signed-in user (sign-out, the account list with
// its heads, switching, removal, re-reading the user record), the skin
// pipeline (heads, the 3D render, the default texture).

import { Turns } from '../lib/latest';
import {
  callCommand,
  errorText,
  type AccountRow,
  type SessionUser,
  type SkinTextures,
  type SwitchAccount,
} from '../ipc';
import { loadSkinViewer } from '../lib/skin-viewer';
import { AppStore, clearError, logLauncher, showError, showToast } from '../store/app.svelte';
import { loadFeatures, loadProfiles } from './catalogue';
import { activeExpired, checkSession, endSession, kSessionEndedLine, kSessionEndedTitle } from './session-end';

const PLAYER_HEAD_PX = 64;
const ACCOUNT_HEAD_PX = 72;
const RENDER_W = 176;
const RENDER_H = 224;

export async function logout(): Promise<void> {
  let next: SessionUser | null;
  try {
    next = await callCommand('auth_logout');
  } catch {
    return;
  }
  const user = next;
  AppStore.user = user;
  AppStore.profiles = [];
  logLauncher(user ? `переключено на ${user.username}` : 'сессия очищена');
  await loadAccounts();
  if (user) await loadProfiles();
}

// The account list: only the newest request's reply is written.
const accountTurns = new Turns();

export async function loadAccounts(): Promise<void> {
  const current = accountTurns.take();
  let accounts: AccountRow[];
  try {
    accounts = await callCommand('list_accounts');
  } catch {
    accounts = [];
  }
  if (!current()) return;
  AppStore.accounts = accounts;
  // The native store has marked the page's own account expired: its session has ended.
  if (activeExpired(accounts)) void endSession();
  void loadHeads(AppStore.accounts.slice());
}

async function loadHeads(accounts: AccountRow[]): Promise<void> {
  for (const account of accounts) {
    const uuid = account.uuid;
    if (uuid === '' || Object.hasOwn(AppStore.heads, uuid)) continue;
    if (AppStore.skin.uuid === uuid && AppStore.skin.head) {
      AppStore.heads[uuid] = AppStore.skin.head;
      continue;
    }
    AppStore.heads[uuid] = null;
    try {
      const url = await callCommand('get_account_skin', { userId: account.userId });
      AppStore.heads[uuid] =
        url !== null && url.startsWith('data:') ? await skinHead(url, ACCOUNT_HEAD_PX).catch(() => null) : null;
    } catch {
      // The null stays.
    }
  }
}

export function accountHead(uuid: string): string | null {
  const stored = Object.hasOwn(AppStore.heads, uuid) ? AppStore.heads[uuid] : null;
  if (stored) return stored;
  return AppStore.skin.uuid === uuid ? AppStore.skin.head : null;
}

export async function switchAccount(userId: string): Promise<void> {
  clearError();
  const previous = AppStore.user;
  let reply: SwitchAccount;
  try {
    reply = await callCommand('switch_account', { userId });
  } catch (error) {
    showError(errorText(error));
    return;
  }
  if (reply.status === 'ok' && reply.user !== undefined) {
    const user = reply.user;
    AppStore.user = user;
    AppStore.accountsDialogOpen = false;
    logLauncher(`переключено на ${user.username}`);
    void loadSkin();
    await Promise.all([loadProfiles(), loadAccounts()]);
    return;
  }
  // The native store has made the chosen, expired account active; the page
  // keeps its user, so the store is switched back to agree with it.
  if (previous !== null && previous.userId !== userId) {
    try {
      const back = await callCommand('switch_account', { userId: previous.userId });
      if (back.status !== 'ok') AppStore.user = null;
    } catch {
      AppStore.user = null;
    }
  }
  await loadAccounts();
  showToast('gold', kSessionEndedTitle, kSessionEndedLine);
}

// An account whose removal is on its way is not removed again (the second
// click of a double click on its remove button) until the list is reloaded.
const removing = new Set<string>();

export async function removeAccount(userId: string): Promise<void> {
  if (removing.has(userId)) return;
  removing.add(userId);
  try {
    const wasActive = AppStore.user !== null && AppStore.accounts.some((a) => a.userId === userId && a.active);
    let user: SessionUser | null;
    try {
      user = await callCommand('remove_account', { userId });
    } catch (error) {
      showError(errorText(error));
      return;
    }
    if (wasActive) {
      AppStore.user = user;
      AppStore.profiles = [];
      if (user) {
        void loadSkin();
        await loadProfiles();
      } else {
        AppStore.skin = { uuid: '', head: null, render: null, failed: false };
      }
    }
    await loadAccounts();
  } finally {
    removing.delete(userId);
  }
}

function permissionsText(user: SessionUser | null): string {
  return JSON.stringify(user?.permissions ?? []);
}

export async function refreshMe(): Promise<void> {
  const current = AppStore.user;
  if (current === null) return;
  let next: SessionUser | null;
  try {
    next = await callCommand('refresh_me');
  } catch {
    return;
  }
  if (next === null) {
    // No user after a refresh: the session may have ended.
    void checkSession();
    return;
  }
  const permissionsChanged = permissionsText(current) !== permissionsText(next);
  const skinChanged = current.skinUrl !== next.skinUrl;
  AppStore.user = next;
  if (permissionsChanged) await loadProfiles();
  if (skinChanged) void loadSkin(true);
}

export async function recheckPermissions(): Promise<void> {
  const before = permissionsText(AppStore.user);
  await refreshMe();
  if (permissionsText(AppStore.user) !== before) await loadFeatures();
}

let skinUnderWay: string | null = null;

function signedInUuid(): string | null {
  return AppStore.user?.uuid ?? null;
}

export async function loadSkin(force = false): Promise<void> {
  const user = AppStore.user;
  if (user === null) return;
  const uuid = user.uuid;
  const skin = AppStore.skin;
  if (!force && skin.uuid === uuid && (skin.render !== null || skin.failed)) return;
  if (skinUnderWay === uuid) return;
  skinUnderWay = uuid;
  try {
    if (AppStore.skin.uuid !== uuid) AppStore.skin = { uuid, head: null, render: null, failed: false };
    const given = await callCommand('get_skin_textures');
    if (signedInUuid() !== uuid) return;
    // A player without a skin of their own wears the default one, a classic model unless the reply names one.
    const textures: SkinTextures =
      given.skin !== null ? given : { skin: defaultSkin(), cape: given.cape, model: given.model ?? 'classic' };
    const head = await skinHead(textures.skin as string, PLAYER_HEAD_PX).catch(() => null);
    if (head !== null) AppStore.heads[uuid] = head;
    if (signedInUuid() === uuid) AppStore.skin = { uuid, head, render: null, failed: false };
    let render: string | null = null;
    try {
      render = await renderSkin(textures, RENDER_W, RENDER_H);
    } catch (error) {
      console.warn('skin render', error);
    }
    if (signedInUuid() !== uuid) return;
    AppStore.skin = { uuid, head, render, failed: render === null };
  } catch (error) {
    console.warn('skin', error);
    if (signedInUuid() === uuid) AppStore.skin = { uuid, head: null, render: null, failed: true };
  } finally {
    if (skinUnderWay === uuid) skinUnderWay = null;
  }
}

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error('skin image'));
    image.src = url;
  });
}

function canvas2d(width: number, height: number): [HTMLCanvasElement, CanvasRenderingContext2D] {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d');
  if (!context) throw new Error('canvas 2d');
  return [canvas, context];
}

/** A size × size head (face, then the hat layer over it) cut out of a skin texture. */
export async function skinHead(url: string, size = PLAYER_HEAD_PX): Promise<string> {
  const image = await loadImage(url);
  const [canvas, context] = canvas2d(size, size);
  context.imageSmoothingEnabled = false;
  context.drawImage(image, 8, 8, 8, 8, 0, 0, size, size);
  context.drawImage(image, 40, 8, 8, 8, 0, 0, size, size);
  return canvas.toDataURL('image/png');
}

export function viewerModel(model: string | null | undefined): 'slim' | 'default' | 'auto-detect' {
  if (model === 'slim') return 'slim';
  if (model === 'classic') return 'default';
  return 'auto-detect';
}

/** The 3D picture of a skin, drawn at twice width × height. */
export async function renderSkin(textures: SkinTextures, width: number, height: number): Promise<string> {
  if (!textures.skin) throw new Error('нет скина');
  const { SkinViewer } = await loadSkinViewer();
  const canvas = document.createElement('canvas');
  const viewer = new SkinViewer({
    canvas,
    width: 2 * width,
    height: 2 * height,
    renderPaused: true,
    preserveDrawingBuffer: true,
    pixelRatio: 1,
  });
  try {
    viewer.renderer.setClearColor(0, 0);
    viewer.zoom = 0.7;
    viewer.playerObject.rotation.x = 0.15;
    viewer.playerObject.rotation.y = 0.4;
    const loads: Promise<unknown>[] = [viewer.loadSkin(textures.skin, { model: viewerModel(textures.model) })];
    if (textures.cape) loads.push(viewer.loadCape(textures.cape));
    await Promise.allSettled(loads);
    viewer.render();
    return canvas.toDataURL('image/png');
  } finally {
    viewer.dispose();
  }
}

const DEFAULT_SKIN: readonly (readonly [number, number, number, number, string])[] = [
  [0, 0, 32, 8, '#b38d6c'],
  [0, 8, 32, 8, '#c8a17e'],
  [16, 8, 8, 8, '#c8a17e'],
  [10, 12, 2, 1, '#2b2b33'],
  [11, 12, 1, 1, '#8fa9c8'],
  [18, 12, 2, 1, '#2b2b33'],
  [18, 12, 1, 1, '#8fa9c8'],
  [12, 14, 4, 1, '#b38d6c'],
  [16, 16, 24, 4, '#333846'],
  [16, 20, 24, 12, '#3c4250'],
  [40, 16, 16, 4, '#b38d6c'],
  [40, 20, 16, 12, '#3c4250'],
  [44, 26, 8, 6, '#c8a17e'],
  [32, 48, 16, 4, '#b38d6c'],
  [32, 52, 16, 12, '#3c4250'],
  [36, 58, 8, 6, '#c8a17e'],
  [0, 16, 16, 4, '#2a2f3a'],
  [0, 20, 16, 12, '#2a2f3a'],
  [4, 28, 8, 4, '#22262f'],
  [16, 48, 16, 4, '#2a2f3a'],
  [16, 52, 16, 12, '#2a2f3a'],
  [20, 60, 8, 4, '#22262f'],
];

/** The 64 × 64 texture of a player without a skin. */
export function defaultSkin(): string {
  const [canvas, context] = canvas2d(64, 64);
  for (const [x, y, w, h, colour] of DEFAULT_SKIN) {
    context.fillStyle = colour;
    context.fillRect(x, y, w, h);
  }
  return canvas.toDataURL('image/png');
}

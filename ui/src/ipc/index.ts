// The one door to the shell's page bridge (`window.__ORVALIS__`): commands,
// events, the window's label and its few window operations. No other module
// touches the bridge.

import { closeBidi, closeBidiDeep } from '../lib/bidi';
import type { Bridge } from './bridge';
import { type CommandArgs, type CommandName, type CommandReply, type EventName, type Events } from './commands';
import { decodeEvent } from './events';
import { decodeReply } from './replies';

export * from './commands';
export { kBadProfiles, kBadRegions } from './replies';

/** The page's text for a call made where no shell carries it. */
export const kNoBridge = 'мост оболочки недоступен';

function bridge(): Bridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__ORVALIS__;
}

function requireBridge(): Bridge {
  const b = bridge();
  if (!b) throw kNoBridge;
  return b;
}

/** True when the page runs inside the shell. */
export function shellPresent(): boolean {
  return bridge() !== undefined;
}

/** The label of the window that hosts the page; "main" outside the shell. */
export function windowLabel(): string {
  return bridge()?.window.label ?? 'main';
}

/** Whether the shell draws the page's window without a GPU (false outside the shell and from a shell that does not say). */
export function windowDrawnInSoftware(): boolean {
  return bridge()?.window.drawnInSoftware === true;
}

/** Any rejection as the text the views show: native texts as they came, page errors in their usual text form. */
export function errorText(error: unknown): string {
  return closeBidi(typeof error === 'string' ? error : String(error));
}

type CallArgs<N extends CommandName> = CommandArgs<N> extends undefined ? [] : [args: CommandArgs<N>];

/**
 * Calls the native command `name`; resolves to its reply as the command's
 * decoder reads it and rejects with its error text (or the decoder's, for a
 * reply it refuses). Nothing is retried, timed or queued here.
 */
/** How the native side's refusals for want of a session begin ("нужен вход для запуска игры", …). */
export const kSignInNeeded = 'нужен вход';

let sessionGone: ((command: CommandName) => void) | null = null;

/**
 * Tells `handler` of every command the native side refused for want of a
 * session; every command passes here, so no caller can miss one. Null stops it.
 */
export function watchSessionGone(handler: ((command: CommandName) => void) | null): void {
  sessionGone = handler;
}

export async function callCommand<N extends CommandName>(name: N, ...args: CallArgs<N>): Promise<CommandReply<N>> {
  try {
    const b = requireBridge();
    const reply = args.length === 0 ? await b.invoke(name) : await b.invoke(name, args[0] as object);
    // Every text of the reply is closed against the direction controls it leaves open.
    return decodeReply(name, closeBidiDeep(reply));
  } catch (error) {
    const text = errorText(error);
    if (text.startsWith(kSignInNeeded)) sessionGone?.(name);
    throw text;
  }
}

/**
 * Subscribes `handler` to a native event; resolves to the unlisten function.
 * Each payload reaches it as the event's decoder (`events.ts`) reads it; one
 * the decoder drops never does.
 */
export async function listen<E extends EventName>(
  event: E,
  handler: (payload: Events[E]) => void,
): Promise<() => void> {
  try {
    return await requireBridge().listen(event, (e) => {
      const payload = decodeEvent(event, e?.payload);
      if (payload !== null) handler(payload);
    });
  } catch (error) {
    throw errorText(error);
  }
}

async function windowOp<T>(op: (b: Bridge) => Promise<T>): Promise<T> {
  try {
    return await op(requireBridge());
  } catch (error) {
    throw errorText(error);
  }
}

export const minimizeWindow = (): Promise<null> => windowOp((b) => b.window.minimize());
export const closeWindow = (): Promise<null> => windowOp((b) => b.window.close());
export const startDragging = (): Promise<null> => windowOp((b) => b.window.startDragging());
export const toggleMaximize = (): Promise<null> => windowOp((b) => b.window.toggleMaximize());
export const isWindowMaximized = (): Promise<boolean> => windowOp((b) => b.window.isMaximized());
export const onWindowResized = (handler: () => void): Promise<() => void> =>
  windowOp((b) => b.window.onResized(handler));

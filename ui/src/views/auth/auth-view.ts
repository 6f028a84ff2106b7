// Texts and small rules of the sign-in screen: the code cells,
// the countdowns, the resend cool-down and the channel names.

export const kSeparator = '·';
/** The authenticator's code, as its button and its card name it. */
export const kTotpCode = 'Код из приложения';
export const RESEND_COOLDOWN_S = 30;
const FULL_BAR_S = 300;

/**
 * The cells of a user code: letters and digits only, upper-cased, one per
 * cell, with a separator in the middle of codes of 6 or more.
 */
export function codeCells(code: string | null): string[] {
  const chars = [
    ...String(code ?? '')
      .replace(/[^0-9A-Za-z]/g, '')
      .toUpperCase(),
  ];
  if (chars.length >= 6) chars.splice(Math.floor(chars.length / 2), 0, kSeparator);
  return chars;
}

/** Whole seconds left until `end` (ms), never below 0. */
export function secondsLeft(end: number, now: number): number {
  return Math.max(0, Math.floor((end - now) / 1000));
}

/** "{m}:{ss}" of a number of seconds. */
export function clockText(seconds: number): string {
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

/** The lifetime bar's width in percent: full while more than 300 s remain. */
export function lifetimePercent(seconds: number): number {
  return Math.min(100, (seconds / FULL_BAR_S) * 100);
}

/** Seconds until another messenger send is offered; 0 without a send. */
export function resendCooldown(sentAt: number | null, now: number): number {
  if (sentAt === null) return 0;
  return Math.max(0, RESEND_COOLDOWN_S - Math.floor(Math.max(0, now - sentAt) / 1000));
}

export function resendText(cooldown: number): string {
  return cooldown > 0
    ? `Сообщение не пришло? Отправим ещё раз через 0:${String(cooldown).padStart(2, '0')}`
    : 'Сообщение не пришло?';
}

export function channelName(type: string): string {
  if (type === 'telegram') return 'Telegram';
  if (type === 'vk') return 'ВКонтакте';
  return type;
}

/** What the authenticator field keeps of any input: its digits, at most six. */
export function codeDigits(text: string): string {
  return text.replace(/\D/g, '').slice(0, 6);
}

/** The host name of a web address, or the text itself when it is none. */
export function hostOf(url: string): string {
  try {
    return new URL(url).hostname;
  } catch {
    return url;
  }
}

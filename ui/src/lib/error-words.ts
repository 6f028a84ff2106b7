// What a native error text means for the player, in one Russian sentence.
// The native texts name the URL, the HTTP status and the transfer library's
// own English words; they stay on screen whole for support, and this
// sentence stands beside them. The first rule whose pattern matches wins.

export const ERROR_WORDS = {
  unreachable: 'Сервер не отвечает — проверьте интернет или смените зеркало.',
  notFound: 'Файл не найден на зеркале — смените зеркало или повторите позже.',
  denied: 'Зеркало отказало в доступе — смените зеркало.',
  serverFault: 'Сервер зеркала ответил ошибкой — повторите позже или смените зеркало.',
  brokenFile: 'Файл пришёл повреждённым — повторите или смените зеркало.',
  signature: 'Подпись файла не прошла проверку — зеркало отдало не тот файл, смените его.',
  disk: 'Не удалось записать файлы на диск — проверьте свободное место и права на папку игры.',
  stopped: 'Скачивание остановлено.',
  signIn: 'Войдите в аккаунт, чтобы играть.',
  gameRunning: 'Игра этого клиента ещё идёт — закройте её и повторите.',
  cutOff: 'Связь с сервером оборвалась — повторите попытку.',
  other: 'Не получилось — подробности ниже; при повторе ошибки обратитесь в поддержку.',
} as const;

/** An error's code is for support to read; the window says so in its own words. */
export const kSupportCode = (code: string): string => `код для поддержки: ${code}`;

export type ErrorKind = keyof typeof ERROR_WORDS;

const RULES: ReadonlyArray<[RegExp, ErrorKind]> = [
  [/скачивание прервано|^отменено$/i, 'stopped'],
  [/нужен вход/i, 'signIn'],
  [/игра этого клиента запущена/i, 'gameRunning'],
  [/хеш .*не совпал|sha256 .*не совпал/i, 'brokenFile'],
  [/подпис/i, 'signature'],
  [/HTTP 404\b|HTTP 410\b/, 'notFound'],
  [/HTTP 40[13]\b/, 'denied'],
  [/HTTP 5\d\d\b/, 'serverFault'],
  [
    /couldn'?t connect|failed to connect|connection refused|could not resolve|resolve host|timed out|timeout|network is unreachable|no route to host/i,
    'unreachable',
  ],
  [/^io: |no space left|permission denied|read-only file system/i, 'disk'],
  [/connection reset|recv failure|send failure|transfer closed|partial file|empty reply/i, 'cutOff'],
];

export function errorKind(text: string): ErrorKind {
  for (const [pattern, kind] of RULES) if (pattern.test(text)) return kind;
  return 'other';
}

/** The player's sentence for a native error text. */
export function errorWords(text: string): string {
  return ERROR_WORDS[errorKind(text)];
}

/**
 * A 64-digit hex digest is a wall of characters to a player: the shown text
 * keeps its first 12 digits, enough to compare by eye; the whole text stays
 * in the tooltip and the logs.
 */
export function shortenDigests(text: string): string {
  return text.replace(/\b([0-9a-fA-F]{12})[0-9a-fA-F]{52}\b/g, '$1…');
}

/** The sentence only for a text of a known kind: a line of its own words needs none. */
export function knownErrorWords(text: string): string | null {
  const kind = errorKind(text);
  return kind === 'other' ? null : ERROR_WORDS[kind];
}

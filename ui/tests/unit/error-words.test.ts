// @vitest-environment node
// Which native error texts read as which of the player's sentences.
import { describe, expect, it } from 'vitest';
import { errorKind, knownErrorWords, shortenDigests } from '../../src/lib/error-words';

describe('error kinds', () => {
  it.each([
    ["сеть: http://127.0.0.1:1/dl/a.zip: Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server", 'unreachable'],
    ['сеть: http://mirror.example/dl/a.zip: Could not resolve host: mirror.example', 'unreachable'],
    ['сеть: http://127.0.0.1:1/dl/a.zip: Operation timed out after 30000 milliseconds', 'unreachable'],
    ['http://127.0.0.1:1/dl/a.zip → HTTP 404 Not Found', 'notFound'],
    ['/me: http://127.0.0.1:1/api/v1/me → HTTP 403 Forbidden', 'denied'],
    ['http://127.0.0.1:1/api/v1/profiles → HTTP 502 Bad Gateway', 'serverFault'],
    ['http://127.0.0.1:1/dl/a.jar: хеш скачанного не совпал (ожидался 00)', 'brokenFile'],
    ['подпись latest.json не прошла', 'signature'],
    ['io: /g/x.jar: Permission denied', 'disk'],
    ['сеть: http://127.0.0.1:1/dl/a.zip: Recv failure: Connection reset by peer', 'cutOff'],
    ['скачивание прервано', 'stopped'],
    ['отменено', 'stopped'],
    ['нужен вход для запуска игры', 'signIn'],
    ['игра этого клиента запущена — синхронизация после выхода', 'gameRunning'],
    ['что-то своё', 'other'],
  ])('%s is %s', (text, kind) => {
    expect(errorKind(text)).toBe(kind);
  });

  it('a line of its own words gets no second sentence', () => {
    expect(knownErrorWords('неверный логин или пароль')).toBeNull();
    expect(knownErrorWords('x → HTTP 404 Not Found')).toBe('Файл не найден на зеркале — смените зеркало или повторите позже.');
  });

  it('a 64-digit digest keeps its first 12 digits; shorter runs stay', () => {
    const d = 'ABCDEF0123456789'.repeat(4);
    expect(shortenDigests(`ожидался ${d}, пришёл ${d.toLowerCase()}`)).toBe('ожидался ABCDEF012345…, пришёл abcdef012345…');
    expect(shortenDigests(`id ${'a'.repeat(40)}`)).toBe(`id ${'a'.repeat(40)}`);
  });
});

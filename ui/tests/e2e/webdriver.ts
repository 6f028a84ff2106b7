// A small W3C WebDriver client: just what the end-to-end suite needs of
// WebKitWebDriver (sessions, scripts, elements, clicks, keys, screenshots).

/** The W3C element reference key. */
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export interface ElementRef {
  [ELEMENT]: string;
}

export class WebDriverError extends Error {
  constructor(
    readonly status: number,
    readonly error: string,
    message: string,
  ) {
    super(message);
  }
}

async function request(base: string, method: string, path: string, body?: unknown): Promise<unknown> {
  const r = await fetch(`${base}${path}`, {
    method,
    headers: body === undefined ? undefined : { 'Content-Type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = (await r.json()) as { value: unknown };
  if (!r.ok) {
    const v = (json.value ?? {}) as { error?: string; message?: string };
    throw new WebDriverError(r.status, v.error ?? 'unknown error', `${method} ${path}: ${v.error}: ${v.message}`);
  }
  return json.value;
}

export class Session {
  private constructor(
    private readonly base: string,
    readonly id: string,
  ) {}

  /** A new session of the WebKitGTK program `binary` with `args`. */
  static async start(base: string, binary: string, args: string[]): Promise<Session> {
    const v = (await request(base, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    })) as { sessionId: string };
    return new Session(base, v.sessionId);
  }

  private static idOf(el: ElementRef): string {
    const id: unknown = el[ELEMENT];
    if (typeof id !== 'string') throw new Error(`not an element reference: ${JSON.stringify(el)}`);
    return id;
  }

  private call(method: string, path: string, body?: unknown): Promise<unknown> {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  async end(): Promise<void> {
    await this.call('DELETE', '');
  }

  async url(): Promise<string> {
    return (await this.call('GET', '/url')) as string;
  }

  async navigate(url: string): Promise<void> {
    await this.call('POST', '/url', { url });
  }

  async title(): Promise<string> {
    return (await this.call('GET', '/title')) as string;
  }

  /**
   * Runs `body` in the page as the body of an async function and answers its
   * result; a rejection in the page comes back as a thrown Error with its text.
   */
  async run<T = unknown>(body: string, ...args: unknown[]): Promise<T> {
    const script = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${body} })(...Array.prototype.slice.call(arguments, 0, -1)).then(
        (v) => done({ ok: v === undefined ? null : v }), (e) => done({ err: String(e) }));`;
    const r = (await this.call('POST', '/execute/async', { script, args })) as { ok?: T; err?: string };
    if (r.err !== undefined) throw new Error(`in the page: ${r.err}`);
    return r.ok as T;
  }

  async find(css: string): Promise<ElementRef> {
    return (await this.call('POST', '/element', { using: 'css selector', value: css })) as ElementRef;
  }

  async findAll(css: string): Promise<ElementRef[]> {
    return (await this.call('POST', '/elements', { using: 'css selector', value: css })) as ElementRef[];
  }

  /** The first element matching `css` whose rendered text contains `text`, or null. */
  async findByText(css: string, text: string): Promise<ElementRef | null> {
    return this.run<ElementRef | null>('return [...document.querySelectorAll(args[0])].find((e) => e.innerText.includes(args[1])) ?? null;', css, text);
  }

  async click(el: ElementRef): Promise<void> {
    await this.call('POST', `/element/${Session.idOf(el)}/click`, {});
  }

  async text(el: ElementRef): Promise<string> {
    return (await this.call('GET', `/element/${Session.idOf(el)}/text`)) as string;
  }

  async attribute(el: ElementRef, name: string): Promise<string | null> {
    return (await this.call('GET', `/element/${Session.idOf(el)}/attribute/${encodeURIComponent(name)}`)) as string | null;
  }

  async type(el: ElementRef, text: string): Promise<void> {
    await this.call('POST', `/element/${Session.idOf(el)}/value`, { text });
  }

  /** Presses and releases one key (a character or a WebDriver key code such as "\uE00C" for Escape). */
  async press(key: string): Promise<void> {
    await this.call('POST', '/actions', {
      actions: [
        {
          type: 'key',
          id: 'keyboard',
          actions: [
            { type: 'keyDown', value: key },
            { type: 'keyUp', value: key },
          ],
        },
      ],
    });
    await this.call('DELETE', '/actions');
  }

  /** Turns the mouse wheel by `deltaY` pixels with the pointer at (x, y) of the viewport. */
  async wheel(x: number, y: number, deltaY: number): Promise<void> {
    await this.call('POST', '/actions', {
      actions: [{ type: 'wheel', id: 'wheel', actions: [{ type: 'scroll', x, y, deltaX: 0, deltaY, duration: 0 }] }],
    });
    await this.call('DELETE', '/actions');
  }

  /**
   * Presses the primary button with the pointer at (x, y) of the viewport and
   * moves it to (toX, toY), where it stays with the button held until `release`.
   */
  async pressAndHold(x: number, y: number, toX: number, toY: number): Promise<void> {
    await this.call('POST', '/actions', {
      actions: [
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [
            { type: 'pointerMove', x, y, duration: 0 },
            { type: 'pointerDown', button: 0 },
            { type: 'pointerMove', x: Math.round((x + toX) / 2), y: Math.round((y + toY) / 2), duration: 50 },
            { type: 'pointerMove', x: toX, y: toY, duration: 50 },
          ],
        },
      ],
    });
  }

  /** Lets go of the button `pressAndHold` holds. */
  async release(): Promise<void> {
    await this.call('POST', '/actions', {
      actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerUp', button: 0 }] }],
    });
    await this.call('DELETE', '/actions');
  }

  /** The window's picture as PNG bytes. */
  async screenshot(): Promise<Buffer> {
    return Buffer.from((await this.call('GET', '/screenshot')) as string, 'base64');
  }
}

export const Keys = {
  Escape: '\uE00C',
  Enter: '\uE007',
  Tab: '\uE004',
  PageUp: '\uE00E',
  PageDown: '\uE00F',
  End: '\uE010',
  Home: '\uE011',
  ArrowUp: '\uE013',
  ArrowDown: '\uE015',
} as const;

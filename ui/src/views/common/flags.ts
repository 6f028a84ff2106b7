// The flag pictures of region ids, drawn in a 24 x 16 box.

export const FLAG_W = 24;
export const FLAG_H = 16;

export interface Stripe {
  x: number;
  y: number;
  width: number;
  height: number;
  fill: string;
}

interface StripedFlag {
  vertical: boolean;
  colours: readonly string[];
}

const RED = '#b22234';
const WHITE = '#ffffff';

const STRIPED: Readonly<Record<string, StripedFlag>> = {
  ru: { vertical: false, colours: ['#ffffff', '#0039a6', '#d52b1e'] },
  de: { vertical: false, colours: ['#000000', '#dd0000', '#ffce00'] },
  nl: { vertical: false, colours: ['#ae1c28', '#ffffff', '#21468b'] },
  fr: { vertical: true, colours: ['#0055a4', '#ffffff', '#ef4135'] },
  pl: { vertical: false, colours: ['#ffffff', '#dc143c'] },
  ua: { vertical: false, colours: ['#0057b7', '#ffd700'] },
  fi: { vertical: false, colours: ['#ffffff', '#003580', '#ffffff'] },
  by: { vertical: false, colours: ['#c8313e', '#c8313e', '#4aa657'] },
  kz: { vertical: false, colours: ['#00afca', '#00afca', '#00afca'] },
  us: { vertical: false, colours: [RED, WHITE, RED, WHITE, RED, WHITE, RED] },
};

/** The region id's flag key: lower case, cut before the first "-" or "_". */
export function flagKey(code: string | null | undefined): string {
  const lower = (code ?? '').toLowerCase();
  const cut = lower.search(/[-_]/);
  return cut === -1 ? lower : lower.slice(0, cut);
}

export type FlagKind = 'striped' | 'eu' | 'globe';

export function flagKind(key: string): FlagKind {
  if (Object.hasOwn(STRIPED, key)) return 'striped';
  return key === 'eu' ? 'eu' : 'globe';
}

/** The stripes of a striped flag in drawing order; the extra 0.2 hides seams. */
export function flagStripes(key: string): Stripe[] {
  const flag = Object.hasOwn(STRIPED, key) ? STRIPED[key] : undefined;
  if (!flag) return [];
  const n = flag.colours.length;
  return flag.colours.map((fill, i) =>
    flag.vertical
      ? { x: (FLAG_W / n) * i, y: 0, width: FLAG_W / n + 0.2, height: FLAG_H, fill }
      : { x: 0, y: (FLAG_H / n) * i, width: FLAG_W, height: FLAG_H / n + 0.2, fill },
  );
}

/** The twelve stars of the European flag as dots on a circle of radius 5.2. */
export function euDots(): { cx: number; cy: number }[] {
  return Array.from({ length: 12 }, (_, k) => ({
    cx: 12 + 5.2 * Math.cos((2 * Math.PI * k) / 12),
    cy: 8 + 5.2 * Math.sin((2 * Math.PI * k) / 12),
  }));
}

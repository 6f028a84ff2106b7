// Badge markup in server texts: `<badge color=blue>VIP</badge>` becomes a
// coloured chip. The parser only cuts the text into segments; the view puts
// each segment in as text, so nothing from the server ever becomes markup,
// and a colour reaches the style only from the table or as a plain hex form.

export interface BadgeSegment {
  text: string;
  /** Set on badges only: the colour as the table or the markup writes it. */
  color?: string;
}

export const BADGE_COLORS: Readonly<Record<string, string>> = {
  orange: '#FF9F1A',
  gold: '#FF9F1A',
  green: '#a2be06',
  blue: '#569cff',
  purple: '#a874ff',
  red: '#ff5c5c',
  gray: 'rgba(255, 255, 255, 0.6)',
  grey: 'rgba(255, 255, 255, 0.6)',
};

const DEFAULT_COLOR = BADGE_COLORS.orange;

// "<badge", an optional ` color=` with optional quotes around [A-Za-z0-9_#]+,
// optional white space, ">", the shortest content on one line, "</badge>".
const BADGE = /<badge(?:\s+color=["']?([A-Za-z0-9_#]+)["']?)?\s*>([^\r\n]*?)<\/badge>/gi;
const HEX = /^#[0-9A-Fa-f]{3,8}$/;

export function badgeColor(value: string | undefined): string {
  if (value === undefined) return DEFAULT_COLOR;
  const key = value.toLowerCase();
  if (Object.hasOwn(BADGE_COLORS, key)) return BADGE_COLORS[key];
  return HEX.test(value) ? value : DEFAULT_COLOR;
}

export function parseBadges(text: string): BadgeSegment[] {
  const segments: BadgeSegment[] = [];
  let at = 0;
  for (const m of text.matchAll(BADGE)) {
    if (m.index > at) segments.push({ text: text.slice(at, m.index) });
    segments.push({ text: m[2], color: badgeColor(m[1]) });
    at = m.index + m[0].length;
  }
  if (at < text.length) segments.push({ text: text.slice(at) });
  return segments;
}

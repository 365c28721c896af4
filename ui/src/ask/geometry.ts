// Where the Ask card sits: docked under the Ask button, or where the user moved it, always inside
// the window; its size within its limits.
export interface CardSize {
  w: number;
  h: number;
}
export interface CardPlace {
  left: number;
  top: number;
}
export interface CardPref {
  size: CardSize;
  place: CardPlace | null;
}
export interface Anchor {
  left: number;
  right: number;
  bottom: number;
}

export const DEFAULT_SIZE: CardSize = { w: 380, h: 540 };
const MIN: CardSize = { w: 300, h: 280 };
const EDGE = 8;

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export function normCardPref(v: unknown): CardPref {
  const o = typeof v === 'object' && v !== null ? (v as Record<string, unknown>) : {};
  const size = isNum(o.w) && isNum(o.h) ? { w: o.w, h: o.h } : { ...DEFAULT_SIZE };
  const place = isNum(o.left) && isNum(o.top) ? { left: o.left, top: o.top } : null;
  return { size, place };
}

export function cardPrefValue(p: CardPref): Record<string, number> {
  return p.place ? { ...p.size, ...p.place } : { ...p.size };
}

export function clampSize(size: CardSize, win: CardSize): CardSize {
  const maxW = Math.max(MIN.w, win.w - 2 * EDGE);
  const maxH = Math.max(MIN.h, win.h - 2 * EDGE);
  return { w: Math.min(Math.max(size.w, MIN.w), maxW), h: Math.min(Math.max(size.h, MIN.h), maxH) };
}

/** The card's top-left corner: 12 px under the button, its right edge 6 px right of the button's. */
export function cardPosition(p: CardPref, anchor: Anchor | null, win: CardSize): CardPlace {
  const size = clampSize(p.size, win);
  if (!p.place) {
    const left = anchor ? anchor.right + 6 - size.w : win.w - size.w - EDGE;
    return { left: Math.min(Math.max(left, 0), Math.max(0, win.w - size.w)), top: anchor ? anchor.bottom + 12 : 52 };
  }
  // A moved card stays 8 px inside the window's sides, its top at most 48 px above the bottom.
  return {
    left: Math.min(Math.max(p.place.left, EDGE), Math.max(EDGE, win.w - size.w - EDGE)),
    top: Math.min(Math.max(p.place.top, EDGE), Math.max(EDGE, win.h - 48)),
  };
}

/** Where the pointer on the card's top edge points at the button, 16 px from the corners. */
export function pointerOffset(anchor: Anchor, left: number, width: number): number {
  const centre = (anchor.left + anchor.right) / 2 - left;
  return Math.min(Math.max(centre, 16), width - 16);
}

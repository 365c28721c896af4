// Colours of the collage settings: the named swatches, HSV ⇄ "#rrggbb" and reading a typed code.

export const SWATCHES: ReadonlyArray<{ name: string; colour: string }> = [
  { name: 'White', colour: '#ffffff' }, { name: 'Cream', colour: '#f3ead8' }, { name: 'Light grey', colour: '#d9d9d9' },
  { name: 'Grey', colour: '#9a9a9a' }, { name: 'Dark grey', colour: '#4a4a4a' }, { name: 'Black', colour: '#000000' },
  { name: 'Light red', colour: '#f8c9c4' }, { name: 'Light orange', colour: '#fbe0b8' }, { name: 'Light yellow', colour: '#fcf0a6' },
  { name: 'Light green', colour: '#c3e6cb' }, { name: 'Light blue', colour: '#bcd3fb' }, { name: 'Light purple', colour: '#d9c3e8' },
  { name: 'Red', colour: '#d93025' }, { name: 'Orange', colour: '#f28c28' }, { name: 'Yellow', colour: '#f6c90e' },
  { name: 'Green', colour: '#2e9d4f' }, { name: 'Blue', colour: '#2f6fed' }, { name: 'Purple', colour: '#8e44ad' },
  { name: 'Dark red', colour: '#8c1d14' }, { name: 'Brown', colour: '#a45a0c' }, { name: 'Olive', colour: '#8a7300' },
  { name: 'Dark green', colour: '#145c2d' }, { name: 'Navy', colour: '#173f99' }, { name: 'Pink', colour: '#e86aa6' },
];

const hex2 = (v: number) => Math.round(Math.min(255, Math.max(0, v))).toString(16).padStart(2, '0');

/** Hue 0–360, saturation and brightness 0–1, by the standard HSV rule. */
export function hsvToHex(h: number, s: number, v: number): string {
  const c = v * s;
  const hh = (((h % 360) + 360) % 360) / 60;
  const x = c * (1 - Math.abs((hh % 2) - 1));
  const [r, g, b] =
    hh < 1 ? [c, x, 0] : hh < 2 ? [x, c, 0] : hh < 3 ? [0, c, x] : hh < 4 ? [0, x, c] : hh < 5 ? [x, 0, c] : [c, 0, x];
  const m = v - c;
  return `#${hex2((r + m) * 255)}${hex2((g + m) * 255)}${hex2((b + m) * 255)}`;
}

/** A grey keeps the hue it is given. */
export function hexToHsv(hex: string, keepHue = 0): { h: number; s: number; v: number } {
  const n = parseInt(hex.slice(1), 16);
  const r = ((n >> 16) & 255) / 255, g = ((n >> 8) & 255) / 255, b = (n & 255) / 255;
  const max = Math.max(r, g, b), min = Math.min(r, g, b), d = max - min;
  let h = keepHue;
  if (d > 0) {
    if (max === r) h = 60 * (((g - b) / d) % 6);
    else if (max === g) h = 60 * ((b - r) / d + 2);
    else h = 60 * ((r - g) / d + 4);
    if (h < 0) h += 360;
  }
  return { h, s: max === 0 ? 0 : d / max, v: max };
}

/** Three or six hex digits, with or without "#" (three are doubled); null for anything else. */
export function readColourCode(text: string): string | null {
  const t = text.trim().replace(/^#/, '');
  if (/^[0-9a-fA-F]{6}$/.test(t)) return `#${t.toLowerCase()}`;
  if (/^[0-9a-fA-F]{3}$/.test(t)) return `#${[...t.toLowerCase()].map((c) => c + c).join('')}`;
  return null;
}

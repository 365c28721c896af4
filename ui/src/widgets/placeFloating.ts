// Where a popover or menu opens beside the control that opened it: below, or above when below is
// short and above has more room; kept 8 px from the window's edges and 4 px from the control.

export interface Anchor {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

export interface FloatingPlace {
  top: number;
  left: number;
  maxHeight: number;
}

export interface FloatingLook {
  width: number;
  alignRight: boolean;
  /** Below this much room underneath, the float opens above when there is more room there. */
  flipUnder: number;
  /** The height it has when it opens above (it is drawn up to its anchor); all the room when unknown. */
  height?: number;
  /** The least height it is given, however little room there is. */
  minHeight?: number;
}

export function placeFloating(anchor: Anchor, win: { width: number; height: number }, look: FloatingLook): FloatingPlace {
  const { width, alignRight, flipUnder, height = Infinity, minHeight = -Infinity } = look;
  let left = alignRight ? anchor.right - width : anchor.left;
  left = Math.max(8, Math.min(left, win.width - width - 8));
  const below = win.height - anchor.bottom - 4 - 8;
  const above = anchor.top - 4 - 8;
  if (below < flipUnder && above > below)
    return { top: Math.max(8, anchor.top - 4 - Math.min(height, above)), left, maxHeight: Math.max(minHeight, above) };
  return { top: anchor.bottom + 4, left, maxHeight: Math.max(minHeight, below) };
}

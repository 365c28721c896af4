// Which mouse movements end the screen saver: the first one only marks where the pointer was;
// a later one ends it once it lies more than 12 pixels (|dx| + |dy|) from there.
export interface Point {
  x: number;
  y: number;
}

export const SAVER_MOVE_LIMIT = 12;

export class PointerWatch {
  private origin: Point | null = null;

  /** True when this movement ends the screen saver. */
  moved(at: Point): boolean {
    if (!this.origin) {
      this.origin = at;
      return false;
    }
    return Math.abs(at.x - this.origin.x) + Math.abs(at.y - this.origin.y) > SAVER_MOVE_LIMIT;
  }
}

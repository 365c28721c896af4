/**
 * Keeps a document a moment after its last change, so that the many steps of a drag or of typing
 * make one write. A failed write goes to `fail`.
 */
export class DelayedWrite {
  private timer: ReturnType<typeof setTimeout> | undefined;
  private pending: string | null = null;

  constructor(
    private readonly write: (text: string) => Promise<unknown>,
    private readonly fail: (error: unknown) => void,
    private readonly delayMs = 400,
  ) {}

  /** `text` is written once no other change has come for the delay. */
  change(text: string): void {
    this.pending = text;
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = setTimeout(() => this.flush(), this.delayMs);
  }

  /** Writes the waiting text now, if any (the tool is closing). */
  flush(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
    const text = this.pending;
    this.pending = null;
    if (text !== null) this.write(text).catch(this.fail);
  }
}

// The Ask card is heavy to build and rarely needed in the first moments, so the main window builds it
// a little after it starts, or at once when the user opens it sooner; once built it is kept, so the
// conversation lives as long as the window.
export const ASK_CARD_DELAY_MS = 1500;

export interface DeferredBuild {
  // Builds now unless that has already happened; later calls do nothing.
  now(): void;
  // Forgets the pending build (the window is going away).
  cancel(): void;
  readonly built: boolean;
}

export function deferBuild(build: () => void, delayMs = ASK_CARD_DELAY_MS): DeferredBuild {
  let built = false;
  let timer: ReturnType<typeof setTimeout> | undefined = setTimeout(() => run(), delayMs);
  function run() {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    if (built) return;
    built = true;
    build();
  }
  return {
    now: run,
    cancel() {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
    },
    get built() {
      return built;
    },
  };
}

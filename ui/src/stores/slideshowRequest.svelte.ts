// The slideshow to open: Browse asks for one after making it from a filter set, and the Slideshow
// tool takes the request (and empties it) when it is shown.

class SlideshowRequest {
  #id = $state<number | null>(null);

  /** The slideshow waiting to be opened, if any. */
  get waiting(): number | null {
    return this.#id;
  }

  ask(id: number): void {
    this.#id = id;
  }

  /** Answers the slideshow waiting and empties the request, so it opens once. */
  take(): number | null {
    const id = this.#id;
    this.#id = null;
    return id;
  }
}

export const slideshowToOpen = new SlideshowRequest();

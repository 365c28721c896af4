// The slideshow to open: Browse asks for one after making it from a filter set, and the Slideshow
// tool takes the request (and empties it) when it is shown.
import { writable } from 'svelte/store';

export const slideshowToOpen = writable<number | null>(null);

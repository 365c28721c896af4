/**
 * What the back end says it is busy with while its commands wait for the start to end, when it
 * says anything: an update of a large library to this version takes minutes, and the splash shows
 * how far it has come.
 */
class StartNote {
  text = $state<string | null>(null);
}

export const startNote = new StartNote();

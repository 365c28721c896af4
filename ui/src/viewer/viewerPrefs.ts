// Where an item opens (the preference `viewerMode`), read by its rule.

export type ViewerMode = 'window' | 'popout';
export const normViewerMode = (v: unknown): ViewerMode => (v === 'popout' ? 'popout' : 'window');

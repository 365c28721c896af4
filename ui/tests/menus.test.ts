import { describe, expect, it } from 'vitest';
import { appCommands, goCommands, photoCommands, type AppActions, type PhotoActions } from '../src/shell/menus';
import { CommandRegistry, shortcutMatches, type Command, type KeyPress, type PhotoTarget } from '../src/shell/registry';
import { visibleTabs } from '../src/format/tabs';

const press = (key: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  key,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  ...mods,
});

// A text field as the matcher sees one.
const field = { tagName: 'INPUT', getAttribute: () => 'text', closest: () => null } as unknown as EventTarget;

function fakeActions(ran: string[], over: Partial<AppActions> = {}): AppActions {
  const note = (what: string) => () => void ran.push(what);
  return {
    addFolders: note('addFolders'),
    scanRunning: () => false,
    rescan: note('rescan'),
    syncFolderSet: () => false,
    syncNow: note('syncNow'),
    hasFilters: () => false,
    saveFilterSet: note('saveFilterSet'),
    paused: () => false,
    pauseEnabled: () => true,
    setPaused: (p) => void ran.push(`paused ${p}`),
    openDataFolder: note('openDataFolder'),
    openTab: (t, page) => void ran.push(`tab ${t}${page ? ` ${page}` : ''}`),
    undoLabel: () => 'Hide 3 photos',
    redoLabel: () => null,
    undo: note('undo'),
    redo: note('redo'),
    pickAllEnabled: () => true,
    pickAll: note('pickAll'),
    somethingPicked: () => false,
    clearPicks: note('clearPicks'),
    viewerMode: () => 'window',
    setViewerMode: (m) => void ran.push(`viewer ${m}`),
    showHidden: () => false,
    setShowHidden: (on) => void ran.push(`hidden ${on}`),
    openProcessing: note('processing'),
    toggleFullScreen: note('fullScreen'),
    toggleAsk: note('ask'),
    itemsToCopy: () => [7],
    copyImageAllowed: () => true,
    copy: (ids, form) => void ran.push(`copy ${form} ${ids}`),
    exit: note('exit'),
    focused: () => null,
    ...over,
  };
}

function mainRegistry(ran: string[], over: Partial<AppActions> = {}, faces = false) {
  const registry = new CommandRegistry();
  registry.registerAll(appCommands(fakeActions(ran, over)));
  registry.registerAll(goCommands(visibleTabs(faces), (t) => ran.push(`go ${t}`)));
  return registry;
}

describe('the command registry', () => {
  it('refuses a taken id and a shortcut taken in the same place, and unregisters', () => {
    const r = new CommandRegistry();
    const stop = r.register({ id: 'a', label: 'A', shortcut: 'CmdOrCtrl+K', where: [{ menu: 'File', group: 1 }] });
    expect(() => r.register({ id: 'a', label: 'A', where: [] })).toThrow('Command a is already registered');
    expect(() => r.register({ id: 'b', label: 'B', shortcut: 'CmdOrCtrl+K', where: [{ menu: 'File', group: 2 }] })).toThrow(
      'CmdOrCtrl+K is already used by a, in the same place as b',
    );
    r.register({ id: 'c', label: 'C', shortcut: 'CmdOrCtrl+K', where: [{ context: 'photo', group: 1 }] });
    stop();
    stop();
    expect(r.list().map((c) => c.id)).toEqual(['c']);
  });

  it.each([
    ['CmdOrCtrl+O', press('o', { ctrlKey: true }), true],
    ['CmdOrCtrl+O', press('O', { ctrlKey: true, shiftKey: true }), false],
    ['CmdOrCtrl+O', press('o', { metaKey: true }), false],
    ['CmdOrCtrl+Shift+Z', press('Z', { ctrlKey: true, shiftKey: true }), true],
    ['F11', press('F11'), true],
    ['F11', press('F11', { altKey: true }), false],
    ['CmdOrCtrl++', press('+', { ctrlKey: true }), true],
    ['Ctrl+,', press(',', { ctrlKey: true }), true],
  ])('%s matches %j: %s', (shortcut, key, matches) => expect(shortcutMatches(shortcut, key)).toBe(matches));

  it('leaves out items whose functions fail, hidden ones and empty groups', () => {
    const r = new CommandRegistry();
    const cmds: Command[] = [
      { id: 'x', label: 'X', where: [{ menu: 'View', group: 3 }] },
      { id: 'y', label: () => { throw new Error('no'); }, where: [{ menu: 'View', group: 1 }] },
      { id: 'z', label: 'Z', where: [{ menu: 'View', group: 2 }], visible: () => false },
      { id: 'w', label: 'W', where: [{ menu: 'View', group: 3 }], checked: () => true, enabled: () => false },
    ];
    r.registerAll(cmds);
    expect(r.menuModel('View')).toEqual([[{ id: 'x', text: 'X', enabled: true }, { id: 'w', text: 'W', enabled: false, checked: true }]]);
  });

  it('a menu choice right after the same shortcut does not run it twice', () => {
    let now = 1000;
    const r = new CommandRegistry(() => now);
    let runs = 0;
    r.register({ id: 'file.addFolders', label: 'Add folder…', shortcut: 'CmdOrCtrl+O', where: [{ menu: 'File', group: 1 }], run: () => runs++ });
    expect(r.keydown(press('o', { ctrlKey: true }), () => {})).toBe(true);
    now += 399;
    r.choose('file.addFolders', () => {});
    expect(runs).toBe(1);
    now += 2;
    r.choose('file.addFolders', () => {});
    expect(runs).toBe(2);
  });
});

describe('the main window commands', () => {
  it('builds the menu bar in its order, Edit with Cut and Paste and the undo label', () => {
    const bar = mainRegistry([]).menuBar();
    expect(bar.map((m) => m.title)).toEqual(['&File', '&Edit', '&View', '&Go', '&Help']);
    const edit = bar[1];
    expect(edit.standard).toEqual(['cut', 'paste']);
    expect(edit.groups.map((g) => g.map((i) => i.text))).toEqual([
      ['Undo Hide 3 photos', 'Redo'],
      ['Copy', 'Copy image', 'Copy path'],
      ['Select all', 'Clear picks'],
    ]);
    expect(edit.groups[0][1].enabled).toBe(false);
    expect(bar[0].groups.flat().map((i) => i.id)).toEqual([
      'file.addFolders', 'file.rescan', 'file.syncNow', 'file.saveFilterSet', 'file.pause',
      'file.openDataFolder', 'file.settings', 'file.exit',
    ]);
  });

  it('every shortcut of the table runs its command', () => {
    const ran: string[] = [];
    const r = mainRegistry(ran, { redoLabel: () => 'Hide 3 photos' });
    const keys: Array<[KeyPress, string]> = [
      [press('o', { ctrlKey: true }), 'addFolders'],
      [press(',', { ctrlKey: true }), 'tab settings'],
      [press('z', { ctrlKey: true }), 'undo'],
      [press('y', { ctrlKey: true }), 'redo'],
      [press('Z', { ctrlKey: true, shiftKey: true }), 'redo'],
      [press('a', { ctrlKey: true }), 'pickAll'],
      [press('c', { ctrlKey: true }), 'copy photo 7'],
      [press('F11'), 'fullScreen'],
      [press('F1'), 'ask'],
      [press('1', { ctrlKey: true }), 'go browse'],
      [press('6', { ctrlKey: true }), 'go settings'],
    ];
    for (const [key, what] of keys) {
      ran.length = 0;
      expect(r.keydown(key, (e) => ran.push(String(e))), what).toBe(true);
      expect(ran).toEqual([what]);
    }
    expect(r.keydown(press('7', { ctrlKey: true }), () => {})).toBe(false);
  });

  it('People on Ctrl+2 and Settings on Ctrl+7 with face finding on', () => {
    const ran: string[] = [];
    const r = mainRegistry(ran, {}, true);
    r.keydown(press('2', { ctrlKey: true }), () => {});
    r.keydown(press('7', { ctrlKey: true }), () => {});
    expect(ran).toEqual(['go faces', 'go settings']);
  });

  it('Ctrl+Z in a text field is left to the field', () => {
    const ran: string[] = [];
    const r = mainRegistry(ran);
    expect(r.keydown(press('z', { ctrlKey: true, target: field }), () => {})).toBe(false);
    expect(ran).toEqual([]);
  });
});

describe('the photo menu', () => {
  const ran: string[] = [];
  const actions: PhotoActions = {
    open: (i) => void ran.push(`open ${i}`),
    openPlayer: (id) => void ran.push(`player ${id}`),
    setPicked: (ids, p) => void ran.push(`pick ${ids} ${p}`),
    openTool: (t, s) => void ran.push(`${t} ${s}`),
    copy: (ids, f) => void ran.push(`copy ${f}`),
    showInFolder: (id) => void ran.push(`folder ${id}`),
    setDesktop: (id) => void ran.push(`desktop ${id}`),
    setLock: (id) => void ran.push(`lock ${id}`),
    hide: (ids) => void ran.push(`hide ${ids}`),
    unhide: (ids) => void ran.push(`unhide ${ids}`),
  };
  const r = new CommandRegistry();
  r.registerAll(photoCommands(actions));
  const texts = (t: PhotoTarget) => r.contextModel('photo', t).map((g) => g.map((i) => i.text));

  it('shows the entries for one video at a position', () => {
    expect(texts({ ids: [4], index: 2, kind: 'video', picked: false, hidden: false })).toEqual([
      ['Open', 'Open in the default player', 'Pick'],
      ['Email…', 'Print…'],
      ['Copy', 'Copy path', 'Show in folder'],
      ['Hide'],
    ]);
  });

  it('offers one photo as the desktop and lock-screen picture', () => {
    const target: PhotoTarget = { ids: [7], index: 0, kind: 'photo', picked: true, hidden: false };
    expect(texts(target)).toEqual([
      ['Open', 'Take off Picked'],
      ['Email…', 'Print…'],
      ['Copy', 'Copy image', 'Copy path', 'Show in folder'],
      ['Make this my desktop', 'Make this my lock screen'],
      ['Hide'],
    ]);
    ran.length = 0;
    r.chooseFor('photo.setDesktop', target, () => {});
    r.chooseFor('photo.setLock', target, () => {});
    expect(ran).toEqual(['desktop 7', 'lock 7']);
  });

  it('acts on all picked items and hides the one-item entries', () => {
    const target: PhotoTarget = { ids: [1, 2, 3], index: null, kind: 'mixed', picked: true, hidden: true };
    expect(texts(target)).toEqual([['Take off Picked'], ['Email…', 'Print…'], ['Copy', 'Copy path'], ['Unhide']]);
    ran.length = 0;
    r.chooseFor('photo.hide', target, () => {});
    r.chooseFor('photo.email', target, () => {});
    expect(ran).toEqual(['unhide 1,2,3', 'email picked']);
  });
});

describe('the photo menu of a tool picture', () => {
  it('opens the item alone and keeps the registered copy and folder entries', async () => {
    const { toolPhotoMenu } = await import('../src/shell/menus');
    const ran: string[] = [];
    const r = new CommandRegistry();
    r.registerAll(photoCommands({
      open: () => {}, openPlayer: (id) => void ran.push(`player ${id}`), setPicked: () => {}, openTool: () => {},
      copy: (_ids, f) => void ran.push(`copy ${f}`), showInFolder: () => {}, setDesktop: () => {}, setLock: () => {},
      hide: () => {}, unhide: () => {},
    }));
    const menu = toolPhotoMenu(r, { id: 3, kind: 'video' }, () => ran.push('large'));
    expect(menu.model.map((g) => g.map((i) => i.text))).toEqual([['Open'], ['Open in the default player', 'Copy', 'Copy path', 'Show in folder']]);
    menu.choose('photo.openLarge', () => {});
    menu.choose('photo.openPlayer', () => {});
    expect(ran).toEqual(['large', 'player 3']);
  });
});

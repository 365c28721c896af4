// The comparison of the command wire check, on a small made-up catalogue and front end: each case
// one change of one side, and the fault it must give. The front end's side is also read from a
// small source tree (fixture/src), as the check reads ui/src.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { frontEndCalls, wireFaults } from './check-command-wire.mjs';

const wire = [
  { name: 'hide_photos', kind: 'sync', readsState: true, arguments: [{ key: 'ids', required: true, form: 'number[]' }] },
  {
    name: 'list_photos',
    kind: 'sync',
    readsState: true,
    arguments: [
      { key: 'offset', required: false, form: 'number' },
      { key: 'bounds', required: false, form: 'record' },
      { key: 'folderId', required: true, form: 'number | null' },
    ],
  },
  { name: 'quit_app', kind: 'sync', readsState: false, arguments: [] },
  { name: 'save_poster', kind: 'sync', readsState: true, arguments: [] },
  { name: 'export_run', kind: 'sync', readsState: true, arguments: [{ key: 'ids', required: true, form: 'number[]' }] },
  { name: 'app_version', kind: 'sync', readsState: false, arguments: [] },
  {
    name: 'emit',
    kind: 'sync',
    readsState: false,
    arguments: [
      { key: 'event', required: true, form: 'string' },
      { key: 'payload', required: false, form: 'unknown' },
    ],
  },
];

const at = 'ui/src/api/x.ts:1';
const call = (name, args, wrapper = 'w') => ({
  name,
  caller: 'callCommand',
  where: at,
  args: args && new Map(Object.entries(args)),
  wrapper,
  reached: true,
});
const sound = [
  call('hide_photos', { ids: [{ array: ['number'] }] }),
  call('list_photos', { offset: ['number', 'absent'], bounds: ['null', 'object'], folderId: ['null', 'number'] }),
  { name: 'save_poster', caller: 'callWithBody', where: at, args: null, wrapper: 'savePoster', reached: true },
  call('export_run', { ids: [{ array: ['number'] }] }),
  call('app_version', {}),
  // Any JSON fits an argument the body takes as it comes.
  call('emit', { event: ['string'], payload: ['object', 'number', 'null', 'absent'] }),
];
const backEndOnly = { quit_app: 'the window menu calls it' };

test('matching sides give no fault', () => {
  assert.deepEqual(wireFaults(wire, { calls: sound, faults: [] }, backEndOnly), []);
});

test('each mismatch is named', () => {
  const cases = [
    ['a called command missing', [...sound, call('undo_stat', {})], backEndOnly, [`${at}: calls undo_stat, which the back end does not have`]],
    [
      'a key the body does not read',
      [call('hide_photos', { ids: [{ array: ['number'] }], id: ['number'] }), ...sound.slice(1)],
      backEndOnly,
      [`${at}: hide_photos sends \`id\`, which its body does not read`],
    ],
    ['a required key left out', [call('hide_photos', {}), ...sound.slice(1)], backEndOnly, [`${at}: hide_photos leaves out required \`ids\``]],
    [
      'a required key that may be absent',
      [call('hide_photos', { ids: [{ array: ['number'] }, 'absent'] }), ...sound.slice(1)],
      backEndOnly,
      [`${at}: hide_photos sends \`ids\` as (number)[] | absent; the body reads number[]`],
    ],
    [
      'an element of the wrong form',
      [call('hide_photos', { ids: [{ array: ['string'] }] }), ...sound.slice(1)],
      backEndOnly,
      [`${at}: hide_photos sends \`ids\` as (string)[]; the body reads number[]`],
    ],
    [
      'null where the body takes none',
      [call('hide_photos', { ids: [{ array: ['number'] }, 'null'] }), ...sound.slice(1)],
      backEndOnly,
      [`${at}: hide_photos sends \`ids\` as (number)[] | null; the body reads number[]`],
    ],
    [
      'a text for a number',
      [sound[0], call('list_photos', { offset: ['number'], bounds: ['object'], folderId: ['string'] }), ...sound.slice(2)],
      backEndOnly,
      [`${at}: list_photos sends \`folderId\` as string; the body reads number | null`],
    ],
    [
      'a key sent to a command that declares none',
      [...sound.slice(0, 4), call('app_version', { full: ['boolean'] }), sound[5]],
      backEndOnly,
      [`${at}: app_version sends \`full\`, which its body does not read`],
    ],
    ['a command without a caller', sound, {}, ['quit_app has no caller in ui/src and is not among the back-end-only commands']],
    [
      'a wrapper no screen uses is no caller',
      [...sound, { ...call('quit_app', {}, 'quitNow'), reached: false }],
      {},
      [
        `${at}: quitNow calls quit_app, but no screen uses quitNow`,
        'quit_app has no caller in ui/src and is not among the back-end-only commands',
      ],
    ],
    [
      'a wrapper no screen uses, for a back-end-only command',
      [...sound, { ...call('quit_app', {}, 'quitNow'), reached: false }],
      backEndOnly,
      [`${at}: quitNow calls quit_app, but no screen uses quitNow`],
    ],
    [
      'a back-end-only command that is called',
      [...sound, call('quit_app', {})],
      backEndOnly,
      ['quit_app is called by the front end, yet listed as back-end-only'],
    ],
    [
      'a back-end-only command that is gone',
      sound,
      { ...backEndOnly, open_thing: 'gone' },
      ['open_thing is listed as back-end-only but is not in the catalogue'],
    ],
  ];
  for (const [what, calls, only, expected] of cases) assert.deepEqual(wireFaults(wire, { calls, faults: [] }, only), expected, what);
});

test('a small front end read from its sources: an unknown name, a wrapper no screen uses, a screen calling directly', () => {
  const read = frontEndCalls(join(fileURLToPath(new URL('.', import.meta.url)), 'fixture/src'));
  const sent = Object.fromEntries(read.calls.map((c) => [c.name, Object.fromEntries(c.args)]));
  // A name chosen between two texts is a call of each; spread arguments count with their declared type.
  assert.deepEqual(Object.keys(sent).sort(), ['hide_photos', 'list_hidden', 'list_photos', 'quit_app', 'undo_stat']);
  // Screens reach wrappers by name (in the script or only in the markup), through a namespace and
  // through a wrapper that calls another; quitNow is imported by none.
  const reach = Object.fromEntries(read.calls.map((c) => [`${c.wrapper}:${c.name}`, c.reached]));
  assert.deepEqual(reach, {
    'hidePhotos:hide_photos': true,
    'listPhotos:list_hidden': true,
    'listPhotos:list_photos': true,
    'undoState:undo_stat': true,
    'quitNow:quit_app': false,
  });
  assert.deepEqual(sent.list_hidden, sent.list_photos);
  assert.deepEqual(Object.keys(sent.list_photos), ['offset', 'folderId']);
  const page = [
    { key: 'offset', required: false, form: 'number' },
    { key: 'folderId', required: true, form: 'number | null' },
  ];
  const catalogue = [
    { name: 'hide_photos', kind: 'sync', readsState: true, arguments: [{ key: 'ids', required: true, form: 'number[]' }] },
    { name: 'list_photos', kind: 'sync', readsState: true, arguments: page },
    { name: 'list_hidden', kind: 'sync', readsState: true, arguments: page },
    { name: 'quit_app', kind: 'sync', readsState: false, arguments: [] },
  ];
  assert.deepEqual(wireFaults(catalogue, read, {}), [
    'tests/wire/fixture/src/browse/Grid.svelte: callCommand outside ui/src/api',
    'tests/wire/fixture/src/api/photos.ts:11: calls undo_stat, which the back end does not have',
    'tests/wire/fixture/src/api/photos.ts:12: quitNow calls quit_app, but no screen uses quitNow',
    'quit_app has no caller in ui/src and is not among the back-end-only commands',
  ]);
  // With its reason the command without a caller stands, but its dead wrapper does not.
  assert.deepEqual(wireFaults(catalogue, read, { quit_app: 'the window menu calls it' }).slice(2), [
    'tests/wire/fixture/src/api/photos.ts:12: quitNow calls quit_app, but no screen uses quitNow',
  ]);
});

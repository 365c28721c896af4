import { describe, expect, it } from 'vitest';
import { filterLicenceEntries, licenceEntries, readLicenceGroups, type LicenceGroup } from '../src/settings/licenceList';
import { settingsPages, shownPage } from '../src/settings/pageList';

const groups: LicenceGroup[] = [
  {
    license: 'MIT',
    text: 'MIT text',
    packages: [
      { name: 'svelte', version: '5.61.0', url: 'https://svelte.dev' },
      { name: 'Émile', version: '1.0', url: '' },
      { name: 'clsx', version: '2.1.1', url: '' },
    ],
  },
  {
    license: 'LGPL-2.1+',
    text: 'LGPL text',
    packages: [
      { name: 'GLib', version: '2.74.6', url: '', note: 'From the Debian package libglib2.0-dev.' },
      { name: 'libsecret', version: '0.20.5', url: '' },
      { name: 'FFmpeg libavcodec', version: '10', url: '' },
      { name: 'FFmpeg libavcodec', version: '9', url: '' },
    ],
  },
];

describe('the licence list', () => {
  const entries = licenceEntries(groups, 'en');

  it('gives every package its group licence and sorts by name, case and accents aside, then by version', () => {
    expect(entries.map((e) => `${e.name} ${e.version}`)).toEqual([
      'clsx 2.1.1',
      'Émile 1.0',
      'FFmpeg libavcodec 9',
      'FFmpeg libavcodec 10',
      'GLib 2.74.6',
      'libsecret 0.20.5',
      'svelte 5.61.0',
    ]);
    const glib = entries.find((e) => e.name === 'GLib');
    expect(glib).toMatchObject({ license: 'LGPL-2.1+', text: 'LGPL text', note: 'From the Debian package libglib2.0-dev.' });
  });

  it('finds by name or licence in any case, trimmed', () => {
    const names = (search: string) => filterLicenceEntries(entries, search).map((e) => e.name);
    expect(names('  ')).toHaveLength(entries.length);
    expect(names('GLIB')).toEqual(names('glib'));
    expect(names('GLIB')).toEqual(['GLib']);
    // A search that matches only a licence name shows every package under that licence.
    expect(names(' lgpl ')).toEqual(['FFmpeg libavcodec', 'FFmpeg libavcodec', 'GLib', 'libsecret']);
    expect(names('MIT')).toEqual(['clsx', 'Émile', 'svelte']);
    expect(names('nothing like it')).toEqual([]);
  });

  it('counts anything but a list of groups as unreadable and drops broken packages', () => {
    expect(readLicenceGroups(null)).toBeNull();
    expect(readLicenceGroups({ license: 'MIT' })).toBeNull();
    expect(readLicenceGroups([{ license: 'MIT', packages: [] }])).toBeNull();
    expect(
      readLicenceGroups([{ license: 'MIT', text: 't', packages: [{ name: 'a', version: '1' }, { name: 2 }, null, { name: 'b', version: '2', url: 'u', note: '' }] }]),
    ).toEqual([{ license: 'MIT', text: 't', packages: [{ name: 'a', version: '1', url: '' }, { name: 'b', version: '2', url: 'u' }] }]);
  });
});

describe('the Settings pages offered', () => {
  it('adds Developer only in a debug build, and an id of no page shown shows About', () => {
    expect(settingsPages(false).map((p) => p.id)).not.toContain('developer');
    expect(settingsPages(true).at(-1)).toEqual({ id: 'developer', label: 'Developer' });
    expect(shownPage('developer', false)).toBe('about');
    expect(shownPage('developer', true)).toBe('developer');
    expect(shownPage('nowhere', true)).toBe('about');
    expect(shownPage('trips', false)).toBe('trips');
  });
});

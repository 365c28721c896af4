// The list of open-source software on the About page: its data, generated when the front end is
// built, arrives as groups by licence; the list shows one entry per package.

export interface LicencePackage {
  name: string;
  version: string;
  url: string;
  note?: string;
}

export interface LicenceGroup {
  license: string;
  text: string;
  packages: LicencePackage[];
}

export interface LicenceEntry extends LicencePackage {
  license: string;
  text: string;
}

// Every package with its group's licence, by name as the user's language sorts it (case and
// accents aside), then by version.
export function licenceEntries(groups: readonly LicenceGroup[], locale?: string | string[]): LicenceEntry[] {
  const names = new Intl.Collator(locale, { sensitivity: 'base' });
  const versions = new Intl.Collator(locale, { numeric: true });
  const entries = groups.flatMap((g) => g.packages.map((p) => ({ ...p, license: g.license, text: g.text })));
  return entries.sort((a, b) => names.compare(a.name, b.name) || versions.compare(a.version, b.version));
}

// The entries whose name or licence name holds the search text, in any case.
export function filterLicenceEntries(entries: readonly LicenceEntry[], search: string): LicenceEntry[] {
  const needle = search.trim().toLowerCase();
  if (!needle) return [...entries];
  return entries.filter((e) => e.name.toLowerCase().includes(needle) || e.license.toLowerCase().includes(needle));
}

// Reads the generated groups; anything that is not a list of groups counts as unreadable.
export function readLicenceGroups(data: unknown): LicenceGroup[] | null {
  if (!Array.isArray(data)) return null;
  const groups: LicenceGroup[] = [];
  for (const g of data) {
    if (!g || typeof g.license !== 'string' || typeof g.text !== 'string' || !Array.isArray(g.packages)) return null;
    const packages = (g.packages as unknown[]).filter(
      (p): p is LicencePackage =>
        !!p && typeof (p as LicencePackage).name === 'string' && typeof (p as LicencePackage).version === 'string',
    );
    groups.push({
      license: g.license,
      text: g.text,
      packages: packages.map((p) => ({
        name: p.name,
        version: p.version,
        url: typeof p.url === 'string' ? p.url : '',
        ...(typeof p.note === 'string' && p.note ? { note: p.note } : {}),
      })),
    });
  }
  return groups;
}

// The generated module sits beside the page, outside the bundle, and is fetched only when the list opens.
export const LICENCE_MODULE = '/licences.js';

export async function loadLicenceGroups(url = LICENCE_MODULE): Promise<LicenceGroup[] | null> {
  try {
    const module = await import(/* @vite-ignore */ url);
    return readLicenceGroups(module.default);
  } catch {
    return null;
  }
}

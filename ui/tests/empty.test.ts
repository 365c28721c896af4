import { describe, expect, it } from 'vitest';
import { NO_FILTERS, emptyLine, pickAllTitle, type EmptyFilters } from '../src/browse/emptyState';
import { groupDigits } from '../src/format/format';

describe('empty grid line', () => {
  it.each<[Partial<EmptyFilters>, string]>([
    [{}, 'No photos or videos here yet.'],
    [{ kind: 'photo' }, 'No photos here yet.'],
    [{ kind: 'video' }, 'No videos here yet.'],
    [{ importSource: true, userTag: 'picked' }, 'Nothing new here: everything from this source was imported before.'],
    [{ share: 'new' }, 'Nothing here is waiting to be synced.'],
    [{ share: 'private' }, 'Nothing here is private.'],
    [{ missingLocation: true, person: true }, 'No photos or videos here are missing a location.'],
    [{ userTag: 'picked', autoTag: true }, 'Nothing is picked.'],
    [{ userTag: 'tag:Holiday' }, 'No photos with this tag here.'],
    [{ autoTag: true }, 'No photos with this tag here.'],
    [{ person: true, period: true }, 'No photos of this person here.'],
    [{ person: true, camera: 'X100', found: 'red car' }, 'No photos of this person here.'],
    [{ camera: 'X100', found: 'red car' }, 'No photos or videos from this camera here.'],
    [{ camera: 'vendor:Canon' }, 'No photos or videos from these cameras here.'],
    [{ camera: 'vendor:' }, 'No photos or videos from these cameras here.'],
    [{ found: 'red car', period: true }, 'Nothing here matches “red car”.'],
    [{ found: '  sunset ' }, 'Nothing here matches “sunset”.'],
    [{ found: '' }, 'None of the photos found are here.'],
    [{ period: true }, 'No photos or videos from this period here.'],
    [{ trip: true }, 'No photos or videos from this trip here.'],
    [{ recent: 'last 30 days' }, 'No photos or videos in the last 30 days.'],
    [{ mapShown: true, mapArea: true, person: true }, 'No photos or videos in this part of the map.'],
    [{ mapShown: true, kind: 'photo' }, 'No photos here yet.'],
  ])('%j', (filters, line) => expect(emptyLine({ ...NO_FILTERS, ...filters })).toBe(line));
});

describe('Pick all link', () => {
  it.each([
    [0, 0, false, false, 'No photos are shown'],
    [5, 0, true, false, 'The photos shown are already the picked ones'],
    [1, 0, false, true, 'Pick the 1 photo shown'],
    [2400, 0, false, true, 'Pick all 2,400 photos shown'],
    [10, 1200, false, true, 'Pick all 10 photos shown, adding them to the 1,200 picked now'],
  ])('total %d, picked %d, filter %s', (total, picked, filter, enabled, title) => {
    expect(pickAllTitle(total, picked, filter, groupDigits)).toEqual({ enabled, title });
  });
});

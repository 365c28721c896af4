import { describe, expect, it } from 'vitest';
import { normTrips } from '../src/stores/tripPrefs.svelte';
import { distanceUnit } from '../src/format/format';
import {
  candidateDiffers,
  homeParagraph,
  shownDistance,
  typedDistance,
  typedNights,
  withChange,
  wrapLongitude,
} from '../src/settings/tripsPage';

describe('trips settings', () => {
  it('reads stored preferences by their rules', () => {
    expect(normTrips({ home: { lat: 95, lon: 1 }, confirmed: true })).toEqual({
      home: null,
      confirmed: false,
      radiusKm: 50,
      minNights: 1,
      stopKm: 25,
    });
    expect(normTrips({ home: { lat: 52, lon: 5 }, confirmed: true, radiusKm: 10000, minNights: 2.7, stopKm: 0 })).toEqual({
      home: { lat: 52, lon: 5 },
      confirmed: true,
      radiusKm: 5000,
      minNights: 2,
      stopKm: 25,
    });
  });

  it('brings clicked longitudes back into the world', () => {
    expect(wrapLongitude(190)).toBe(-170);
    expect(wrapLongitude(-190)).toBe(170);
    expect(wrapLongitude(12.5)).toBeCloseTo(12.5);
    expect(wrapLongitude(180)).toBe(-180);
  });

  it('tells a candidate from the stored home', () => {
    const stored = normTrips({ home: { lat: 52, lon: 5 }, confirmed: true });
    expect(candidateDiffers(null, stored)).toBe(false);
    expect(candidateDiffers({ lat: 52, lon: 5 }, stored)).toBe(false);
    expect(candidateDiffers({ lat: 52, lon: 5.1 }, stored)).toBe(true);
    expect(candidateDiffers({ lat: 52, lon: 5 }, normTrips({ home: { lat: 52, lon: 5 } }))).toBe(true);
  });

  it('shows and reads distances in miles or kilometres', () => {
    expect(shownDistance(50, 'mi')).toBe(31.1);
    expect(shownDistance(25, 'mi')).toBe(15.5);
    expect(shownDistance(50, 'km')).toBe(50);
    const kept = withChange(normTrips({}), { radiusKm: typedDistance('50', 'mi', 50) });
    expect(kept.radiusKm).toBeCloseTo(80.4672);
    expect(shownDistance(kept.radiusKm, 'mi')).toBe(50);
    expect(withChange(normTrips({}), { radiusKm: typedDistance('10000', 'km', 50) }).radiusKm).toBe(5000);
    expect(typedDistance('', 'km', 25)).toBe(25);
    expect(typedNights('')).toBe(0);
    expect(distanceUnit('en-GB')).toBe('mi');
    expect(distanceUnit('de-DE')).toBe('km');
  });

  it('chooses the home paragraph', () => {
    expect(homeParagraph(true, true, false)).toBe('confirmed');
    expect(homeParagraph(false, true, false)).toBe('guess');
    expect(homeParagraph(false, false, true)).toBe('no-guess');
    expect(homeParagraph(false, false, false)).toBe('plain');
  });
});

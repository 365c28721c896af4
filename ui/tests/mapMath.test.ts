import { describe, expect, it } from 'vitest';
import { clusterSize, clusterText, clusters, greatCircle, minZoom, reportedBounds, routeLine } from '../src/browse/mapMath';

describe('reported bounds', () => {
  it.each([
    [{ south: 10.123456, west: 20.123456, north: 30, east: 40 }, { south: 10.12346, west: 20.12346, north: 30, east: 40 }],
    [{ south: -100, west: -10, north: 100, east: 10 }, { south: -90, west: -10, north: 90, east: 10 }],
    [{ south: 0, west: -300, north: 10, east: 200 }, { south: 0, west: -180, north: 10, east: 180 }],
    // Panned across the antimeridian: west > east.
    [{ south: 0, west: 170, north: 10, east: 190 }, { south: 0, west: 170, north: 10, east: -170 }],
    [{ south: 0, west: 100, north: 10, east: 180 }, { south: 0, west: 100, north: 10, east: 180 }],
  ])('%j', (raw, want) => {
    expect(reportedBounds(raw)).toEqual(want);
  });
  it('reports none for a box upside down or not finite', () => {
    expect(reportedBounds({ south: 10, west: 0, north: 5, east: 1 })).toBeNull();
    expect(reportedBounds({ south: NaN, west: 0, north: 5, east: 1 })).toBeNull();
  });
});

describe('clusters', () => {
  const world = { south: -80, west: -170, north: 80, east: 170 };
  it('groups points of one 60 px cell and marks a pile at one spot as stacked', () => {
    const pts = [
      { id: 1, lat: 48.8584, lon: 2.2945 },
      { id: 2, lat: 48.8584, lon: 2.2945 },
      { id: 3, lat: 40.7, lon: -74 },
    ];
    const c = clusters(pts, world, 3, 0);
    expect(c.map((x) => x.count).sort()).toEqual([1, 2]);
    const pile = c.find((x) => x.count === 2)!;
    expect(pile.stacked).toBe(true);
    expect(pile.id).toBeNull();
    expect(c.find((x) => x.count === 1)!.id).toBe(3);
  });
  it('drops points well outside the view and moves longitudes nearest the centre', () => {
    const view = { south: 0, west: 160, north: 20, east: 180 };
    const c = clusters([{ id: 1, lat: 10, lon: -175 }, { id: 2, lat: 10, lon: 0 }], { south: 0, west: 160, north: 20, east: -170 }, 5, 175);
    expect(c).toHaveLength(1);
    expect(c[0].lon).toBe(185);
    expect(clusters([{ id: 2, lat: 10, lon: 0 }], view, 5, 170)).toHaveLength(0);
  });
  it('sizes and labels markers', () => {
    expect([clusterSize(99), clusterSize(100), clusterSize(1000)]).toEqual([34, 42, 50]);
    expect([clusterText(9999), clusterText(10000)]).toEqual(['9999', '10k+']);
    expect([minZoom(100), minZoom(512), minZoom(1100)]).toEqual([0, 1, 2]);
  });
});

describe('routes', () => {
  it('cuts long legs into segments of about 150 km, at most 64', () => {
    expect(greatCircle({ lat: 0, lon: 0 }, { lat: 0, lon: 1 })).toHaveLength(1);
    expect(greatCircle({ lat: 48.85, lon: 2.35 }, { lat: 51.5, lon: -0.12 })).toHaveLength(3);
    expect(greatCircle({ lat: 0, lon: 0 }, { lat: 0, lon: 179 })).toHaveLength(64);
  });
  it('never jumps across the antimeridian', () => {
    const line = routeLine([{ lat: 0, lon: 170 }, { lat: 0, lon: -170 }], [0, 1]);
    for (let i = 1; i < line.length; i++) expect(Math.abs(line[i][1] - line[i - 1][1])).toBeLessThan(180);
    expect(line.at(-1)![1]).toBeCloseTo(190);
  });
});

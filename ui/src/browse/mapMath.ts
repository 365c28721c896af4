// The map's arithmetic: reported bounds, marker clusters in Web Mercator pixels and trip routes
// along great circles. Pure, so that the antimeridian and the poles can be tested.
import type { Bounds } from '../api/records';

const MAX_LAT = 85.0511287798;
export const CELL_PX = 60;
const round5 = (x: number) => Math.round(x * 1e5) / 1e5;

/** Brings a longitude into [−180, 180). */
export function wrapLon(lon: number): number {
  return ((((lon + 180) % 360) + 360) % 360) - 180;
}

/** The bounds the map reports for its raw visible box, or null when they make no box. */
export function reportedBounds(raw: Bounds): Bounds | null {
  const vals = [raw.south, raw.west, raw.north, raw.east];
  if (!vals.every(Number.isFinite)) return null;
  const south = round5(Math.max(-90, Math.min(90, raw.south)));
  const north = round5(Math.max(-90, Math.min(90, raw.north)));
  if (south > north) return null;
  let west: number;
  let east: number;
  if (raw.east - raw.west >= 360) {
    west = -180;
    east = 180;
  } else {
    west = wrapLon(raw.west);
    east = wrapLon(raw.east);
    if (east === -180 && raw.east > raw.west) east = 180;
  }
  return { south, west: round5(west), north, east: round5(east) };
}

export function minZoom(width: number): number {
  return Math.floor(Math.log2(Math.max(width, 256) / 256));
}

export function project(lat: number, lon: number, zoom: number): { x: number; y: number } {
  const size = 256 * 2 ** zoom;
  const l = Math.max(-MAX_LAT, Math.min(MAX_LAT, lat));
  const s = Math.sin((l * Math.PI) / 180);
  return {
    x: ((lon + 180) / 360) * size,
    y: (0.5 - Math.log((1 + s) / (1 - s)) / (4 * Math.PI)) * size,
  };
}

export interface Point {
  id: number;
  lat: number;
  lon: number;
}

export interface Cluster {
  count: number;
  lat: number;
  lon: number;
  id: number | null;
  box: Bounds;
  stacked: boolean;
}

/** The visible box widened by a quarter on each side; one crossing the antimeridian stays as it is. */
export function widened(b: Bounds): Bounds {
  if (b.west > b.east) return b;
  const dy = (b.north - b.south) / 4;
  const dx = (b.east - b.west) / 4;
  return {
    south: Math.max(-90, b.south - dy),
    north: Math.min(90, b.north + dy),
    west: Math.max(-180, b.west - dx),
    east: Math.min(180, b.east + dx),
  };
}

function inside(b: Bounds, p: Point): boolean {
  if (p.lat < b.south || p.lat > b.north) return false;
  return b.west <= b.east ? p.lon >= b.west && p.lon <= b.east : p.lon >= b.west || p.lon <= b.east;
}

/** Groups the points in view by cells of 60 px; each group's longitude is moved by whole turns nearest the centre. */
export function clusters(points: readonly Point[], visible: Bounds, zoom: number, centreLon: number): Cluster[] {
  const area = widened(visible);
  const cells = new Map<string, Point[]>();
  for (const p of points) {
    if (!inside(area, p)) continue;
    const { x, y } = project(p.lat, p.lon, zoom);
    const key = `${Math.floor(x / CELL_PX)}:${Math.floor(y / CELL_PX)}`;
    const cell = cells.get(key);
    if (cell) cell.push(p);
    else cells.set(key, [p]);
  }
  const out: Cluster[] = [];
  for (const members of cells.values()) {
    const lat = members.reduce((s, p) => s + p.lat, 0) / members.length;
    let lon = members.reduce((s, p) => s + p.lon, 0) / members.length;
    const turns = Math.round((centreLon - lon) / 360);
    lon += turns * 360;
    const box: Bounds = {
      south: Math.min(...members.map((p) => p.lat)),
      north: Math.max(...members.map((p) => p.lat)),
      west: Math.min(...members.map((p) => p.lon)) + turns * 360,
      east: Math.max(...members.map((p) => p.lon)) + turns * 360,
    };
    let stacked = false;
    if (members.length > 1) {
      const a = project(box.south, box.west, 19);
      const b = project(box.north, box.east, 19);
      stacked = Math.abs(a.x - b.x) <= CELL_PX && Math.abs(a.y - b.y) <= CELL_PX;
    }
    out.push({ count: members.length, lat, lon, id: members.length === 1 ? members[0].id : null, box, stacked });
  }
  return out;
}

export function clusterText(n: number): string {
  return n > 9999 ? '10k+' : String(n);
}

export function clusterSize(n: number): number {
  return n < 100 ? 34 : n < 1000 ? 42 : 50;
}

const EARTH_KM = 6371;
const rad = (d: number) => (d * Math.PI) / 180;
const deg = (r: number) => (r * 180) / Math.PI;

export function haversineKm(a: { lat: number; lon: number }, b: { lat: number; lon: number }): number {
  const dLat = rad(b.lat - a.lat);
  const dLon = rad(b.lon - a.lon);
  const h = Math.sin(dLat / 2) ** 2 + Math.cos(rad(a.lat)) * Math.cos(rad(b.lat)) * Math.sin(dLon / 2) ** 2;
  return 2 * EARTH_KM * Math.asin(Math.min(1, Math.sqrt(h)));
}

/** Points of the great circle from a to b (a excluded), each longitude within 180° of the one before. */
export function greatCircle(a: { lat: number; lon: number }, b: { lat: number; lon: number }): Array<[number, number]> {
  const d = haversineKm(a, b);
  const n = d < 150 ? 1 : Math.min(64, Math.ceil(d / 150));
  const pts: Array<[number, number]> = [];
  const [la1, lo1, la2, lo2] = [rad(a.lat), rad(a.lon), rad(b.lat), rad(b.lon)];
  const delta = d / EARTH_KM;
  let prev = a.lon;
  for (let i = 1; i <= n; i++) {
    const f = i / n;
    let lat: number;
    let lon: number;
    if (delta < 1e-9) {
      lat = b.lat;
      lon = b.lon;
    } else {
      const A = Math.sin((1 - f) * delta) / Math.sin(delta);
      const B = Math.sin(f * delta) / Math.sin(delta);
      const x = A * Math.cos(la1) * Math.cos(lo1) + B * Math.cos(la2) * Math.cos(lo2);
      const y = A * Math.cos(la1) * Math.sin(lo1) + B * Math.cos(la2) * Math.sin(lo2);
      const z = A * Math.sin(la1) + B * Math.sin(la2);
      lat = deg(Math.atan2(z, Math.sqrt(x * x + y * y)));
      lon = deg(Math.atan2(y, x));
    }
    while (lon - prev > 180) lon -= 360;
    while (lon - prev < -180) lon += 360;
    pts.push([lat, lon]);
    prev = lon;
  }
  return pts;
}

/** The whole route of a trip's path as one line of [lat, lon]. */
export function routeLine(stops: ReadonlyArray<{ lat: number; lon: number }>, path: readonly number[]): Array<[number, number]> {
  if (stops.length === 0) return [];
  const order = path.length > 0 ? path : [0];
  const first = stops[order[0]];
  if (!first) return [];
  const line: Array<[number, number]> = [[first.lat, first.lon]];
  let prev = { lat: first.lat, lon: first.lon };
  for (const i of order.slice(1)) {
    const s = stops[i];
    if (!s) continue;
    // The next stop is reached from the last point's longitude, so the line never jumps.
    let lon = s.lon;
    while (lon - prev.lon > 180) lon -= 360;
    while (lon - prev.lon < -180) lon += 360;
    const seg = greatCircle(prev, { lat: s.lat, lon });
    line.push(...seg);
    prev = { lat: seg.at(-1)![0], lon: seg.at(-1)![1] };
  }
  return line;
}

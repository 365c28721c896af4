// A local stand-in for the three map services: the geocoder (reverse and search), the
// encyclopedia's geosearch (one host per language, as LANG.localhost:PORT) and the tile server.
// It answers recorded JSON chosen by position, serves one PNG for every tile, and counts what it got.
import { createServer } from 'node:http';

/** The recorded answers, each for positions within about 30 km of its centre. */
export const PLACES = [
  { lat: 52.37, lon: 4.9, address: { city: 'Amsterdam', state: 'North Holland', country: 'Netherlands' }, landmark: null },
  { lat: 41.9, lon: 12.49, address: { city: 'Rome', state: 'Lazio', country: 'Italy' }, landmark: { title: 'Colosseum (Rome)', dist: 40 } },
  { lat: 43.77, lon: 11.25, address: { city: 'Florence', state: 'Tuscany', country: 'Italy' }, landmark: { title: 'Ponte Vecchio', dist: 25 } },
  { lat: 48.8584, lon: 2.2945, address: { city: 'Paris', state: 'Île-de-France', country: 'France' }, landmark: { title: 'Eiffel Tower', dist: 30 } },
];

function nearest(lat, lon) {
  return PLACES.find((p) => Math.abs(p.lat - lat) < 0.3 && Math.abs(p.lon - lon) < 0.4) ?? null;
}

/** Starts the stand-in; `tilePng` is the bytes of the PNG every tile request gets. */
export async function startGeoServices({ tilePng }) {
  const requests = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    const host = req.headers.host ?? '';
    requests.push({ host, path: req.url, userAgent: req.headers['user-agent'] ?? '' });
    const json = (value) => {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(value));
    };
    if (url.pathname === '/reverse') {
      const place = nearest(Number(url.searchParams.get('lat')), Number(url.searchParams.get('lon')));
      return json(place ? { address: place.address } : { error: 'Unable to geocode' });
    }
    if (url.pathname === '/w/api.php') {
      const [lat, lon] = (url.searchParams.get('gscoord') ?? '').split('|').map(Number);
      const place = nearest(lat, lon);
      return json({ query: { geosearch: place?.landmark ? [place.landmark] : [] } });
    }
    if (url.pathname === '/search') {
      return json([]);
    }
    if (/^\/\d+\/\d+\/\d+\.png$/.test(url.pathname)) {
      res.writeHead(200, { 'Content-Type': 'image/png' });
      return res.end(tilePng);
    }
    res.writeHead(404);
    res.end();
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  return {
    port,
    geocoder: `http://127.0.0.1:${port}`,
    tiles: `http://127.0.0.1:${port}`,
    encyclopedia: `http://{lang}.localhost:${port}`,
    requests,
    count: (test) => requests.filter(test).length,
    close: () =>
      new Promise((ok) => {
        server.closeAllConnections?.();
        server.close(ok);
      }),
  };
}

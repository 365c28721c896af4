// A local stand-in for the Microsoft identity platform and Graph as the OneDrive client uses them:
// the device-authorization grant (pending, slow_down, expired and success answers, in an order the
// test sets), the refresh grant, /me, /me/drive, the "Moxel shared" folder, simple uploads, upload
// sessions with chunked PUTs, and createLink. It keeps the drive in memory and records every request.
import { createServer } from 'node:http';

const json = (res, status, value) => {
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(value === undefined ? '' : JSON.stringify(value));
};

export async function startOneDriveService({ interval = 1, expiresIn = 900, owner = { displayName: 'Ann Example', email: 'ann@example.com' } } = {}) {
  const requests = [];
  const state = {
    // What the token endpoint answers to the device-code polls, one per poll; success after that.
    polls: ['authorization_pending'],
    refreshTokens: new Set(),
    // drive path -> { id, size, folder }
    items: new Map(),
    sessions: new Map(),
    links: [],
    nextId: 1,
    // A pause (ms) before each upload request is answered, so a test can watch or stop an upload.
    // While set, a promise that every upload waits for before it answers: the test holds an upload
    // open until it has seen what it wants, then resolves it.
    uploadGate: null,
  };
  const idOf = (path) => {
    if (!state.items.has(path)) state.items.set(path, { id: `item${state.nextId++}`, size: 0, folder: false });
    return state.items.get(path).id;
  };
  const addFile = (path, size) => {
    const parts = path.split('/');
    for (let i = 1; i < parts.length; i++) {
      const folder = parts.slice(0, i).join('/');
      idOf(folder);
      state.items.get(folder).folder = true;
    }
    idOf(path);
    state.items.get(path).size = size;
    return state.items.get(path).id;
  };
  const children = (path) => [...state.items.keys()].filter((k) => k.startsWith(`${path}/`) && !k.slice(path.length + 1).includes('/'));
  const sizeBelow = (path) => [...state.items.entries()].filter(([k, v]) => k.startsWith(`${path}/`) && !v.folder).reduce((s, [, v]) => s + v.size, 0);
  const pathOfId = (id) => [...state.items.entries()].find(([, v]) => v.id === id)?.[0];

  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      const body = Buffer.concat(chunks);
      const url = new URL(req.url, 'http://localhost');
      const path = decodeURIComponent(url.pathname);
      const form = new URLSearchParams(req.headers['content-type']?.startsWith('application/x-www-form-urlencoded') ? body.toString() : '');
      requests.push({
        method: req.method,
        path,
        target: req.url,
        authorization: req.headers.authorization ?? '',
        contentRange: req.headers['content-range'] ?? '',
        form: Object.fromEntries(form),
        size: body.length,
        at: Date.now(),
      });
      const authority = '/consumers/oauth2/v2.0';
      if (req.method === 'POST' && path === `${authority}/devicecode`) {
        return json(res, 200, { user_code: 'MOXL-2468', device_code: 'device-1', verification_uri: 'https://login.example/device', interval, expires_in: expiresIn });
      }
      if (req.method === 'POST' && path === `${authority}/token`) {
        const grant = form.get('grant_type');
        if (grant === 'urn:ietf:params:oauth:grant-type:device_code') {
          const next = state.polls.shift();
          if (next) return json(res, 400, { error: next, error_description: `${next} (stand-in)` });
        } else if (grant === 'refresh_token') {
          if (!state.refreshTokens.has(form.get('refresh_token'))) return json(res, 400, { error: 'invalid_grant' });
        } else {
          return json(res, 400, { error: 'unsupported_grant_type' });
        }
        const refresh = `refresh-${state.nextId++}`;
        state.refreshTokens.add(refresh);
        return json(res, 200, { access_token: `access-${state.nextId++}`, refresh_token: refresh, expires_in: 3600, token_type: 'Bearer' });
      }
      const graph = '/v1.0';
      if (path.startsWith(graph) && !(req.headers.authorization ?? '').startsWith('Bearer access-')) return json(res, 401, { error: { code: 'InvalidAuthenticationToken' } });
      if (req.method === 'GET' && path === `${graph}/me`) return json(res, 200, owner);
      if (req.method === 'GET' && path === `${graph}/me/drive`) {
        const used = [...state.items.values()].filter((v) => !v.folder).reduce((s, v) => s + v.size, 0) + 1_500_000_000;
        return json(res, 200, { owner: { user: owner }, quota: { used, total: 5_368_709_120 } });
      }
      const rootPrefix = `${graph}/me/drive/root:/`;
      if (path.startsWith(rootPrefix)) {
        let rest = path.slice(rootPrefix.length);
        if (req.method === 'PUT' && rest.endsWith(':/content')) {
          if (state.uploadGate) await state.uploadGate;
          rest = rest.slice(0, -':/content'.length);
          return json(res, 201, { id: addFile(rest, body.length), name: rest.split('/').pop(), size: body.length });
        }
        if (req.method === 'POST' && rest.endsWith(':/createUploadSession')) {
          rest = rest.slice(0, -':/createUploadSession'.length);
          const session = `/upload/session-${state.nextId++}`;
          state.sessions.set(session, { path: rest, received: 0 });
          const host = req.headers.host;
          return json(res, 200, { uploadUrl: `http://${host}${session}`, expirationDateTime: '2099-01-01T00:00:00Z' });
        }
        if (req.method === 'GET') {
          const item = state.items.get(rest);
          if (!item) return json(res, 404, { error: { code: 'itemNotFound', message: 'The resource could not be found.' } });
          if (item.folder) return json(res, 200, { id: item.id, size: sizeBelow(rest), folder: { childCount: children(rest).length } });
          return json(res, 200, { id: item.id, size: item.size });
        }
      }
      if (path.startsWith('/upload/')) {
        const session = state.sessions.get(path);
        if (!session) return json(res, 404, { error: { code: 'itemNotFound' } });
        if (req.method === 'DELETE') {
          state.sessions.delete(path);
          return json(res, 204);
        }
        if (state.uploadGate) await state.uploadGate;
        const m = /^bytes (\d+)-(\d+)\/(\d+)$/.exec(req.headers['content-range'] ?? '');
        if (!m || Number(m[1]) !== session.received || Number(m[2]) - Number(m[1]) + 1 !== body.length) return json(res, 416, { error: { code: 'invalidRange' } });
        session.received += body.length;
        if (session.received < Number(m[3])) return json(res, 202, { nextExpectedRanges: [`${session.received}-`] });
        state.sessions.delete(path);
        return json(res, 201, { id: addFile(session.path, session.received), size: session.received });
      }
      const itemMatch = /^\/v1\.0\/me\/drive\/items\/([^/]+)(\/createLink)?$/.exec(path);
      if (itemMatch && req.method === 'POST' && itemMatch[2]) {
        const target = pathOfId(itemMatch[1]);
        if (!target) return json(res, 404, { error: { code: 'itemNotFound' } });
        const asked = JSON.parse(body.toString() || '{}');
        state.links.push({ path: target, ...asked });
        return json(res, 201, { link: { type: asked.type, scope: asked.scope, webUrl: `https://1drv.example/v/${itemMatch[1]}` } });
      }
      if (itemMatch && req.method === 'DELETE' && !itemMatch[2]) {
        const target = pathOfId(itemMatch[1]);
        for (const key of [...state.items.keys()]) if (key === target || key.startsWith(`${target}/`)) state.items.delete(key);
        return json(res, 204);
      }
      json(res, 404, { error: { code: 'notHandled', path } });
    });
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  const base = `http://127.0.0.1:${port}`;
  return {
    identity: `${base}/consumers/oauth2/v2.0`,
    graph: `${base}/v1.0`,
    state,
    requests,
    addFile,
    close: () => new Promise((ok) => server.close(ok)),
  };
}

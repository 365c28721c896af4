// A local stand-in for the question service: POST /v1/ask and /v1/feedback. Each question gets the
// reply the test queued for it (status and JSON body), or the day's-limit answer, or a failure;
// every request is recorded with its headers and body text.
import { createServer } from 'node:http';

export async function startAskService() {
  const requests = [];
  const queue = [];
  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString('utf8');
      requests.push({ path: req.url, headers: req.headers, body });
      const send = (status, value) => {
        res.writeHead(status, { 'Content-Type': 'application/json' });
        res.end(typeof value === 'string' ? value : JSON.stringify(value));
      };
      if (req.method !== 'POST') return send(405, { error: 'POST only' });
      if (req.url === '/v1/feedback') return send(200, { ok: true });
      if (req.url !== '/v1/ask') return send(404, { error: 'no such path' });
      const next = queue.shift();
      if (!next) return send(500, { error: 'nothing queued' });
      if (next.limit) return send(429, { quota: { remaining: 0, resetsAt: next.limit } });
      return send(next.status ?? 200, next.body);
    });
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/v1/ask`,
    requests,
    /** The next question's answer: { body } for 200, { status, body }, or { limit: resetsAt }. */
    answer: (reply) => queue.push(reply),
    questions: () => requests.filter((r) => r.path === '/v1/ask'),
    close: () =>
      new Promise((ok) => {
        server.closeAllConnections?.();
        server.close(ok);
      }),
  };
}

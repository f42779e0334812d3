// Serves the shipped page (dist/) over http on 127.0.0.1 with the same
// content security policy as the shell, for tests in Chromium. The server
// base URL the page talks to is given per test: config.js is generated on
// the fly and its hash goes into the policy like the shell's build does.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { createHash } from 'node:crypto';
import { dirname, join, normalize, extname } from 'node:path';
import { fileURLToPath } from 'node:url';

export const DIST = join(dirname(fileURLToPath(import.meta.url)), '../../dist');

const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
  '.svg': 'image/svg+xml', '.png': 'image/png', '.txt': 'text/plain',
  '.woff2': 'application/font-woff', '.ico': 'image/x-icon',
};

const hashSource = (bytes) => `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;

// The policy text, directives in the shell's order. `server` is the chat
// server's http(s) origin; its ws(s) twin is added.
export function policy({ server, scriptHashes = [] }) {
  const u = new URL(server);
  const ws = `${u.protocol === 'https:' ? 'wss:' : 'ws:'}//${u.host}`;
  return [
    "default-src 'self'",
    ["script-src 'self'", ...scriptHashes].join(' '),
    "style-src 'self'",
    "img-src 'self' data: blob:",
    "media-src 'self' blob:",
    "font-src 'self'",
    `connect-src 'self' ${u.origin} ${ws}`,
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
    "frame-ancestors 'none'",
  ].join('; ');
}

// Starts the page server. Options: server (chat server base URL), extra
// (map of path to { body, type } served in place of or beside dist files).
// Returns { url, close, policyText }.
export async function startPageServer({ server = 'http://127.0.0.1:9', extra = {} } = {}) {
  const config = Buffer.from(`export const SERVER = ${JSON.stringify(new URL(server).origin)};\n`);
  const scriptHashes = [];
  for (const p of ['config.js', 'crypto.js', 'app.js']) {
    const bytes = p === 'config.js' ? config : await readFile(join(DIST, p)).catch(() => Buffer.alloc(0));
    scriptHashes.push(hashSource(bytes));
  }
  const policyText = policy({ server, scriptHashes });
  const http = createServer(async (req, res) => {
    let path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (path.endsWith('/')) path += 'index.html';
    const type = TYPES[extname(path)] || 'application/octet-stream';
    const headers = { 'content-type': type, 'cache-control': 'no-store' };
    if (path.endsWith('.html')) headers['content-security-policy'] = policyText;
    let body;
    if (extra[path]) {
      body = Buffer.from(extra[path].body);
      if (extra[path].type) headers['content-type'] = extra[path].type;
    } else if (path === '/config.js') {
      body = config;
    } else {
      const file = normalize(join(DIST, path));
      if (!file.startsWith(DIST + '/')) { res.writeHead(404).end(); return; }
      try { body = await readFile(file); } catch { res.writeHead(404).end(); return; }
    }
    res.writeHead(200, headers).end(body);
  });
  await new Promise((r) => http.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${http.address().port}`;
  return {
    url, policyText,
    close: () => new Promise((r) => { http.closeAllConnections?.(); http.close(() => r()); }),
  };
}

// Checks what the shell's scheme and policy let this page do, and paints
// one square per check: green when it holds, red when not. The test reads
// the squares' pixels from outside.
import { SERVER } from '/config.js';
import { CRYPTO_READY } from '/crypto.js';

const type = async (path) => (await fetch(path)).headers.get('content-type') || '';
const text = async (path) => (await fetch(path)).text();

const checks = [
  // 1. modules from our own origin load
  async () => SERVER === 'http://127.0.0.1:9' && CRYPTO_READY === true,
  // 2. an inline script and inline event handlers do not run
  async () => {
    await new Promise((r) => setTimeout(r, 200));
    return window.inlineRan !== true && window.handlerRan !== true;
  },
  // 3. eval is refused
  async () => {
    try { (0, eval)('1'); return false; } catch { return true; }
  },
  // 4. a style attribute is ignored
  async () => document.getElementById('styled').offsetWidth === 10,
  // 5. media types by extension and by content
  async () => (await type('/style.css')).startsWith('text/css'),
  async () => (await type('/app.js')).startsWith('text/javascript'),
  async () => (await type('/icons/icon.svg')).startsWith('image/svg+xml'),
  async () => (await type('/icons/icon-192.png')).startsWith('image/png'),
  async () => (await type('/fonts/geist.woff2')).startsWith('application/font-woff'),
  async () => (await type('/fonts/OFL.txt')).startsWith('text/plain'),
  // 6. paths are percent-decoded; unknown paths and folders get the document
  async () => (await text('/fonts/%4FFL.txt')) === 'Test licence text.\n',
  async () => (await type('/no/such/file')).startsWith('text/html'),
  async () => (await text('/icons/')).includes('<div id="checks">'),
  async () => (await text('/index')).includes('<div id="checks">'),
  // the document carries the policy header, the other files do not
  async () => {
    const csp = async (path) => (await fetch(path)).headers.get('content-security-policy');
    const doc = await csp('/index.html');
    return typeof doc === 'string' && doc.startsWith("default-src 'self'; script-src 'self' 'sha256-") &&
      doc.endsWith("frame-ancestors 'none'") && (await csp('/app.js')) === null && (await csp('/style.css')) === null;
  },
  // 7. a blob: picture made by the page shows
  async () => {
    const url = URL.createObjectURL(new Blob(['<svg xmlns="http://www.w3.org/2000/svg" width="3" height="3"/>'], { type: 'image/svg+xml' }));
    const img = new Image();
    const ok = await new Promise((r) => { img.onload = () => r(true); img.onerror = () => r(false); img.src = url; });
    return ok && img.naturalWidth === 3;
  },
  // 8. the page is a secure context with storage
  async () => window.isSecureContext && location.protocol === 'ostrel:' &&
    (localStorage.setItem('ostrel.test', '1'), localStorage.getItem('ostrel.test') === '1'),
  // 9. no new window, and the main frame stays on our page
  async () => {
    if (window.open('https://example.invalid/', '_blank') !== null) return false;
    location.href = 'http://127.0.0.1:9/elsewhere';
    await new Promise((r) => setTimeout(r, 500));
    return location.protocol === 'ostrel:';
  },
  // 10. the revealed window gives the page the keyboard focus
  async () => {
    if (!document.hasFocus()) {
      await new Promise((r) => { window.addEventListener('focus', r, { once: true }); setTimeout(r, 5000); });
    }
    return document.hasFocus();
  },
];

// Storage kept from an earlier run shows blue on the first run, green after.
const earlier = localStorage.getItem('ostrel.runs');
localStorage.setItem('ostrel.runs', String(Number(earlier || 0) + 1));

const row = document.getElementById('checks');
for (const check of checks) {
  const cell = document.createElement('div');
  row.append(cell);
  let ok = false;
  try { ok = await check(); } catch { ok = false; }
  cell.style.setProperty('background', ok ? '#00ff00' : '#ff0000');
}
const kept = document.createElement('div');
row.append(kept);
kept.style.setProperty('background', earlier ? '#00ff00' : '#0000ff');

// The shipped page in the program's own web view: the Geist font is the one
// that draws the text, and the page background has the theme's colour, in
// the light and the dark system setting.
//
// The window is read from outside (xwd). The font check takes the ink of
// the sign-in title (the first line of text from the top) and compares its
// shape with the same title drawn by Chromium in Geist and in the fallback
// face. The dark system setting is GTK's dark theme variant.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { startDesktop, makeHome, launch, findWindow, windowInfo, waitFor } from '../support/shell.mjs';
import { launchBrowser } from '../support/chromium.mjs';
import { startPageServer } from '../support/page-server.mjs';

const exec = promisify(execFile);

let desktop;
before(async () => { desktop = await startDesktop(); });
after(async () => { await desktop?.close(); });

// The window's pixels as { width, height, at(x, y) → [r, g, b] }.
async function capture(id) {
  const { stdout } = await exec('xwd', ['-silent', '-id', id], { env: desktop.env, encoding: 'buffer', maxBuffer: 64 << 20 });
  const u32 = (o) => stdout.readUInt32BE(o);
  const headerSize = u32(0), width = u32(16), height = u32(20), byteOrder = u32(28), bpp = u32(44), stride = u32(48);
  const masks = [u32(56), u32(60), u32(64)], ncolors = u32(76);
  if (bpp !== 32) throw new Error(`unexpected xwd image (${bpp} bpp)`);
  const shift = (m) => { let s = 0; while (m && !(m & 1)) { m >>>= 1; s++; } return s; };
  const shifts = masks.map(shift);
  const base = headerSize + ncolors * 12;
  return {
    width, height,
    at(x, y) {
      const o = base + y * stride + x * 4;
      const p = byteOrder === 0 ? stdout.readUInt32LE(o) : stdout.readUInt32BE(o);
      return masks.map((m, i) => ((p & m) >>> shifts[i]) & 0xff);
    },
  };
}

// The first block of text rows, from the top, at least `minHeight` tall,
// whose pixels pass `ink` (a blank row ends a block), as its ink mask:
// { width, height, mask }.
function firstInkBlock(img, ink, minHeight = 12) {
  const rowInk = (y) => {
    let l = Infinity, r = -1;
    for (let x = 0; x < img.width; x++) if (ink(img.at(x, y))) { l = Math.min(l, x); r = x; }
    return r < 0 ? null : [l, r];
  };
  for (let y = 0; y < img.height; y++) {
    if (!rowInk(y)) continue;
    const top = y;
    let left = Infinity, right = -1;
    for (let span; y < img.height && (span = rowInk(y)); y++) { left = Math.min(left, span[0]); right = Math.max(right, span[1]); }
    const height = y - top;
    if (height < minHeight) continue;
    const width = right - left + 1;
    const mask = new Uint8Array(width * height);
    for (let j = 0; j < height; j++) for (let i = 0; i < width; i++) mask[j * width + i] = ink(img.at(left + i, top + j)) ? 1 : 0;
    return { width, height, mask };
  }
  return null;
}

// Best overlap (intersection over union) of two ink masks, their top-left
// corners aligned within two pixels.
function overlap(a, b) {
  let best = 0;
  for (let dy = -2; dy <= 2; dy++) {
    for (let dx = -2; dx <= 2; dx++) {
      let inter = 0, union = 0;
      const w = Math.max(a.width, b.width + dx) + 2, h = Math.max(a.height, b.height + dy) + 2;
      for (let y = -2; y < h; y++) {
        for (let x = -2; x < w; x++) {
          const pa = x >= 0 && y >= 0 && x < a.width && y < a.height ? a.mask[y * a.width + x] : 0;
          const bx = x - dx, by = y - dy;
          const pb = bx >= 0 && by >= 0 && bx < b.width && by < b.height ? b.mask[by * b.width + bx] : 0;
          inter += pa & pb;
          union += pa | pb;
        }
      }
      best = Math.max(best, union ? inter / union : 0);
    }
  }
  return best;
}

async function runProgram(env = {}) {
  const home = makeHome();
  const app = launch(desktop, { home, env });
  try {
    const id = await findWindow(desktop, app.pid);
    await waitFor(async () => (await windowInfo(desktop, id)).mapped, { what: 'window shown' });
    const info = await windowInfo(desktop, id);
    // the sign-in panel is shown once the boot has given up on the server
    let img;
    await waitFor(async () => {
      img = await capture(id);
      return firstInkBlock(img, near(img.at(2, 2), 120, true)) !== null;
    }, { timeout: 20000, what: 'page painted' });
    await new Promise((r) => setTimeout(r, 1500));
    img = await capture(id);
    return { info, img };
  } finally {
    await app.kill();
    home.remove();
  }
}

// A predicate for text pixels: far from the background colour bg.
function near(bg, distance, far = false) {
  return (p) => {
    const d = Math.abs(p[0] - bg[0]) + Math.abs(p[1] - bg[1]) + Math.abs(p[2] - bg[2]);
    return far ? d > distance && Math.max(...p) - Math.min(...p) < 30 : d <= distance;
  };
}

// The sign-in title as Chromium draws it in the given font family (same
// size, weight and spacing), as an ink mask.
async function titleInk(family) {
  const browser = await launchBrowser();
  const server = await startPageServer();
  try {
    const page = await browser.newPage();
    await page.goto(server.url + '/index.html');
    const { width, height, data } = await page.evaluate(async (family) => {
      await document.fonts.load('600 28px Geist');
      const c = document.createElement('canvas');
      c.width = 200; c.height = 80;
      const g = c.getContext('2d');
      g.fillStyle = '#fff';
      g.fillRect(0, 0, 200, 80);
      g.fillStyle = '#000';
      g.font = `600 28px ${family}`;
      g.letterSpacing = '-0.7px';
      g.fillText('Ostrel', 20, 50);
      return { width: 200, height: 80, data: Array.from(g.getImageData(0, 0, 200, 80).data) };
    }, family);
    const img = { width, height, at: (x, y) => data.slice((y * width + x) * 4, (y * width + x) * 4 + 3) };
    return firstInkBlock(img, near([255, 255, 255], 120, true));
  } finally {
    await browser.close();
    await server.close();
  }
}

const THEMES = [
  { name: 'light', env: {}, bg: [252, 252, 253] },
  { name: 'dark', env: { GTK_THEME: 'Adwaita:dark' }, bg: [19, 19, 21] },
];

test('the page draws in Geist with the theme background of the system setting', async () => {
  const geist = await titleInk('Geist');
  const fallback = await titleInk('sans-serif');
  assert.ok(overlap(geist, fallback) < 0.75, 'the fallback face differs visibly from Geist');
  for (const theme of THEMES) {
    const { img } = await runProgram(theme.env);
    const corners = [[2, 2], [img.width - 3, 2], [2, img.height - 3], [img.width - 3, img.height - 3]];
    for (const [x, y] of corners) assert.deepEqual(img.at(x, y), theme.bg, `${theme.name} background at ${x},${y}`);
    const title = firstInkBlock(img, near(theme.bg, 120, true));
    assert.ok(title, `${theme.name}: title found`);
    const withGeist = overlap(title, geist), withFallback = overlap(title, fallback);
    assert.ok(withGeist > 0.75 && withGeist > withFallback + 0.1,
      `${theme.name}: the title matches Geist ${withGeist.toFixed(2)}, the fallback ${withFallback.toFixed(2)}`);
  }
});

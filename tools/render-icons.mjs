// Renders the application icons from dist/icons/icon.svg with headless
// Chromium (through playwright-core) and writes the raster sizes the page,
// the shell and its packaging use:
//   dist/icons/icon-192.png, icon-512.png   the drawing, with transparency
//   dist/icons/maskable-512.png             the token on a full dark square (RGB)
//   dist/icons/badge-96.png                 the token's outline in white
//   context/icons/icon.ico                  16, 24, 32, 48, 64 px bitmaps and 256 px PNG, 32 bits per pixel
//   context/icons/32x32.png, 128x128.png, 128x128@2x.png
// Run by hand after changing the drawing: node tools/render-icons.mjs
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync, crc32 as zlibCrc32 } from 'node:zlib';
import { launchBrowser } from '../tests/support/chromium.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const svg = readFileSync(join(root, 'dist/icons/icon.svg'), 'utf8');

const DARK = '#0c261f';
// The token alone: the icon's drawing without its rounded square.
const token = svg.replace(/<rect[^>]*\/>\s*/, '');
// The maskable icon: the token at 80 % on a full square, well inside the
// 80 % safe circle of mask shapes.
const maskable = token
  .replace(/(<svg[^>]*>)/, `$1<rect width="512" height="512" fill="${DARK}"/><g transform="translate(256 256) scale(0.8) translate(-256 -256)">`)
  .replace('</svg>', '</g></svg>');
const badge = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 512 512">
<circle cx="256" cy="256" r="160" fill="none" stroke="#fff" stroke-width="22"/>
<circle cx="256" cy="256" r="150" fill="none" stroke="#fff" stroke-width="40" stroke-dasharray="34 83.81" transform="rotate(-11 256 256)"/>
<circle cx="256" cy="256" r="100" fill="none" stroke="#fff" stroke-width="18" stroke-dasharray="28 24"/>
</svg>`;

// ---- PNG and ICO encoding -------------------------------------------------

const crc32 = zlibCrc32 || ((buf) => {
  let c = ~0;
  for (const b of buf) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
});

function chunk(type, data) {
  const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4); crc.writeUInt32BE(crc32(td) >>> 0);
  return Buffer.concat([len, td, crc]);
}

// rgba: Uint8Array of width × height × 4; alpha false writes RGB.
function png(rgba, size, alpha = true) {
  const ch = alpha ? 4 : 3;
  const raw = Buffer.alloc(size * (size * ch + 1));
  for (let y = 0; y < size; y++) {
    raw[y * (size * ch + 1)] = 0;
    for (let x = 0; x < size; x++) {
      const s = (y * size + x) * 4, d = y * (size * ch + 1) + 1 + x * ch;
      raw[d] = rgba[s]; raw[d + 1] = rgba[s + 1]; raw[d + 2] = rgba[s + 2];
      if (alpha) raw[d + 3] = rgba[s + 3];
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0); ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; ihdr[9] = alpha ? 6 : 2; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw, { level: 9 })), chunk('IEND', Buffer.alloc(0)),
  ]);
}

// One icon image as a 32-bit DIB: bitmap header (double height), BGRA rows
// bottom-up, then the 1-bit AND mask (set where fully transparent).
function dib(rgba, size) {
  const header = Buffer.alloc(40);
  header.writeUInt32LE(40, 0); header.writeInt32LE(size, 4); header.writeInt32LE(size * 2, 8);
  header.writeUInt16LE(1, 12); header.writeUInt16LE(32, 14);
  header.writeUInt32LE(size * size * 4, 20);
  const pixels = Buffer.alloc(size * size * 4);
  const maskStride = Math.ceil(size / 32) * 4;
  const mask = Buffer.alloc(maskStride * size);
  for (let y = 0; y < size; y++) {
    const row = size - 1 - y;
    for (let x = 0; x < size; x++) {
      const s = (y * size + x) * 4, d = (row * size + x) * 4;
      pixels[d] = rgba[s + 2]; pixels[d + 1] = rgba[s + 1]; pixels[d + 2] = rgba[s]; pixels[d + 3] = rgba[s + 3];
      if (rgba[s + 3] === 0) mask[row * maskStride + (x >> 3)] |= 0x80 >> (x & 7);
    }
  }
  return Buffer.concat([header, pixels, mask]);
}

function ico(images) {
  const head = Buffer.alloc(6);
  head.writeUInt16LE(0, 0); head.writeUInt16LE(1, 2); head.writeUInt16LE(images.length, 4);
  const dir = Buffer.alloc(16 * images.length);
  let offset = 6 + dir.length;
  images.forEach(({ size, data }, i) => {
    const e = i * 16;
    dir[e] = size >= 256 ? 0 : size; dir[e + 1] = size >= 256 ? 0 : size;
    dir[e + 2] = 0; dir[e + 3] = 0;
    dir.writeUInt16LE(1, e + 4); dir.writeUInt16LE(32, e + 6);
    dir.writeUInt32LE(data.length, e + 8); dir.writeUInt32LE(offset, e + 12);
    offset += data.length;
  });
  return Buffer.concat([head, dir, ...images.map((i) => i.data)]);
}

// ---- rendering ------------------------------------------------------------

const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  await page.setContent('<!doctype html><canvas></canvas>');
  const render = async (source, size) => {
    const bytes = await page.evaluate(async ({ source, size }) => {
      const img = new Image();
      img.src = 'data:image/svg+xml;base64,' + btoa(source);
      await img.decode();
      const c = document.createElement('canvas');
      c.width = size; c.height = size;
      const g = c.getContext('2d');
      g.imageSmoothingQuality = 'high';
      g.drawImage(img, 0, 0, size, size);
      return Array.from(g.getImageData(0, 0, size, size).data);
    }, { source, size });
    return Uint8Array.from(bytes);
  };

  const out = (rel, data) => {
    const file = join(root, rel);
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, data);
    console.log(`${rel}  ${data.length} bytes`);
  };

  out('dist/icons/icon-192.png', png(await render(svg, 192), 192));
  out('dist/icons/icon-512.png', png(await render(svg, 512), 512));
  out('dist/icons/maskable-512.png', png(await render(maskable, 512), 512, false));
  out('dist/icons/badge-96.png', png(await render(badge, 96), 96));
  out('context/icons/32x32.png', png(await render(svg, 32), 32));
  out('context/icons/128x128.png', png(await render(svg, 128), 128));
  out('context/icons/128x128@2x.png', png(await render(svg, 256), 256));
  const images = [];
  // From 256 px an icon image may be a PNG file, a tenth of the bitmap's
  // size; the smaller ones stay bitmaps, which every reader takes.
  for (const size of [16, 24, 32, 48, 64, 256]) {
    const rgba = await render(svg, size);
    images.push({ size, data: size >= 256 ? png(rgba, size) : dib(rgba, size) });
  }
  out('context/icons/icon.ico', ico(images));
} finally {
  await browser.close();
}

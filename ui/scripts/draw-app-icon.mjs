// Draws the application icon: a cream quill on a rounded ink-blue square, the same mark as the
// window icon the program draws for itself, at the sizes the page uses (the favicon and the
// welcome screen's icon). Run again after changing the drawing:
//   node ui/scripts/draw-app-icon.mjs
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';

const INK = [32, 64, 140];
const CREAM = [245, 240, 225];

// Coverage of the quill at a point of the unit square: a feather that tapers to both ends along
// the diagonal, and its shaft running on to the nib in the lower left.
function quill(x, y) {
  const ax = 0.8, ay = 0.17, bx = 0.2, by = 0.8; // top of the feather, tip of the nib
  const dx = bx - ax, dy = by - ay;
  const len2 = dx * dx + dy * dy;
  const t = Math.max(0, Math.min(1, ((x - ax) * dx + (y - ay) * dy) / len2));
  const px = ax + t * dx, py = ay + t * dy;
  const d = Math.hypot(x - px, y - py);
  // Which side of the shaft: the vane is wider on the upper side, as a feather's is.
  const side = (x - ax) * dy - (y - ay) * dx > 0 ? 1 : 0.55;
  const vane = t < 0.72 ? 0.15 * Math.pow(Math.sin((Math.PI * t) / 0.72), 0.7) * side : 0;
  const shaft = t < 0.97 ? 0.022 : 0.022 * (1 - (t - 0.97) / 0.03);
  return d <= Math.max(vane, shaft);
}

// Inside the rounded square, with corners of a fifth of the side.
function square(x, y) {
  const r = 0.2;
  const cx = Math.min(Math.max(x, r), 1 - r), cy = Math.min(Math.max(y, r), 1 - r);
  return Math.hypot(x - cx, y - cy) <= r;
}

function draw(size) {
  const n = 4; // samples per pixel side
  const rgba = Buffer.alloc(size * size * 4);
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let inside = 0, cream = 0;
      for (let sy = 0; sy < n; sy++) {
        for (let sx = 0; sx < n; sx++) {
          const x = (px + (sx + 0.5) / n) / size, y = (py + (sy + 0.5) / n) / size;
          if (!square(x, y)) continue;
          inside++;
          if (quill(x, y)) cream++;
        }
      }
      const o = (py * size + px) * 4;
      const f = inside ? cream / inside : 0;
      for (let c = 0; c < 3; c++) rgba[o + c] = Math.round(INK[c] + (CREAM[c] - INK[c]) * f);
      rgba[o + 3] = Math.round((255 * inside) / (n * n));
    }
  }
  return png(size, rgba);
}

function crc32(buf) {
  let c = ~0;
  for (const b of buf) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'ascii');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

function png(size, rgba) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8; // bits per channel
  header[9] = 6; // RGBA
  const rows = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) rgba.copy(rows, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const ui = new URL('..', import.meta.url);
writeFileSync(new URL('public/quillmere-icon.png', ui), draw(64));
writeFileSync(new URL('src/assets/app-icon.png', ui), draw(128));

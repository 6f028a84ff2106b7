// Draws the launcher logo, a grey stone cube with an orange letter O on its
// front faces, as a 256 x 256 RGBA PNG: node scripts/make-logo.mjs OUT.png
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';

const N = 256;
const px = new Uint8Array(N * N * 4);

// Corners of an isometric cube (centre top face at y=40, bottom at y=232).
const top = [
  [128, 24],
  [228, 76],
  [128, 128],
  [28, 76],
];
const left = [
  [28, 76],
  [128, 128],
  [128, 236],
  [28, 184],
];
const right = [
  [128, 128],
  [228, 76],
  [228, 184],
  [128, 236],
];

function inside(poly, x, y) {
  let c = false;
  for (let i = 0, j = poly.length - 1; i < poly.length; j = i++) {
    const [xi, yi] = poly[i];
    const [xj, yj] = poly[j];
    if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) c = !c;
  }
  return c;
}

// A small deterministic noise so the faces read as stone.
function noise(x, y) {
  let h = (x * 374761393 + y * 668265263) ^ 0x5bd1e995;
  h = Math.imul(h ^ (h >>> 13), 1274126177);
  return ((h ^ (h >>> 16)) & 255) / 255;
}

// The letter: a ring on each front face, in face coordinates (u across, v down, 0..1).
function ring(u, v) {
  const du = (u - 0.5) / 0.34;
  const dv = (v - 0.5) / 0.36;
  const r = Math.hypot(du, dv);
  return r > 0.62 && r < 1;
}

function faceUV(face, x, y) {
  // left face: u from x 28..128, v from the top edge down 108 px
  if (face === 'left') {
    const u = (x - 28) / 100;
    const v = (y - (76 + 52 * u)) / 108;
    return [u, v];
  }
  const u = (x - 128) / 100;
  const v = (y - (128 - 52 * u)) / 108;
  return [u, v];
}

for (let y = 0; y < N; y++) {
  for (let x = 0; x < N; x++) {
    const cx = x + 0.5;
    const cy = y + 0.5;
    let rgb = null;
    const n = noise(x >> 2, y >> 2) * 22 - 11;
    if (inside(top, cx, cy)) rgb = [150 + n, 150 + n, 156 + n];
    else if (inside(left, cx, cy)) {
      const [u, v] = faceUV('left', cx, cy);
      rgb = ring(u, v) ? [240, 120, 24] : [112 + n, 112 + n, 118 + n];
    } else if (inside(right, cx, cy)) {
      const [u, v] = faceUV('right', cx, cy);
      rgb = ring(u, v) ? [255, 159, 26] : [84 + n, 84 + n, 90 + n];
    }
    if (!rgb) continue;
    const o = (y * N + x) * 4;
    px[o] = rgb[0];
    px[o + 1] = rgb[1];
    px[o + 2] = rgb[2];
    px[o + 3] = 255;
  }
}

const crcTable = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 255] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}

const ihdr = Buffer.alloc(13);
ihdr.writeUInt32BE(N, 0);
ihdr.writeUInt32BE(N, 4);
ihdr[8] = 8; // bit depth
ihdr[9] = 6; // RGBA
const raw = Buffer.alloc(N * (N * 4 + 1));
for (let y = 0; y < N; y++) {
  raw[y * (N * 4 + 1)] = 0;
  Buffer.from(px.buffer, y * N * 4, N * 4).copy(raw, y * (N * 4 + 1) + 1);
}
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', ihdr),
  chunk('IDAT', deflateSync(raw, { level: 9 })),
  chunk('IEND', Buffer.alloc(0)),
]);
writeFileSync(process.argv[2] ?? 'public/logo-icon.png', png);

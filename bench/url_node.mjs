// Times node's URL over a corpus (one JSON array [input, base-or-null] per line): parse, then read
// the serialisation. Prints {"rounds_ns": [...], "count": n, "checksum": c} after a warm-up. With
// "http-only", a URL of another scheme counts as a refusal, as the C++ side's default mode refuses it.
import { readFileSync } from 'node:fs';

const [corpus_path, rounds_text, mode] = process.argv.slice(2);
const http_only = mode === 'http-only';
const cases = readFileSync(corpus_path, 'utf8').split('\n').filter((l) => l !== '').map((l) => JSON.parse(l));
const inputs = cases.map((c) => c[0]);
const bases = cases.map((c) => c[1]);

function round() {
  let checksum = 0;
  for (let i = 0; i < inputs.length; i++) {
    try {
      const base = bases[i];
      const u = base === null ? new URL(inputs[i]) : new URL(inputs[i], base);
      const refused = http_only && u.protocol !== 'http:' && u.protocol !== 'https:';
      checksum += refused ? 1 : u.href.length;
    } catch {
      checksum += 1;
    }
  }
  return checksum;
}

for (let i = 0; i < 3; i++) round();
const rounds_ns = [];
let checksum = 0;
for (let i = 0; i < Number(rounds_text || 10); i++) {
  const start = process.hrtime.bigint();
  checksum = round();
  rounds_ns.push(Number(process.hrtime.bigint() - start));
}
console.log(JSON.stringify({ rounds_ns, count: inputs.length, checksum }));

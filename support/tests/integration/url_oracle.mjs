// Reads one JSON array [input, base-or-null] per line and writes, per line, what node's URL makes
// of it: the parts of the URL, or {"failure": true}.
import { readFileSync, writeFileSync } from 'node:fs';

const [input_path, output_path] = process.argv.slice(2);
const out = [];
for (const line of readFileSync(input_path, 'utf8').split('\n')) {
  if (line === '') continue;
  const [input, base] = JSON.parse(line);
  let result;
  try {
    const u = base === null ? new URL(input) : new URL(input, base);
    result = {
      href: u.href, origin: u.origin, protocol: u.protocol, username: u.username, password: u.password,
      host: u.host, hostname: u.hostname, port: u.port, pathname: u.pathname, search: u.search, hash: u.hash,
    };
  } catch {
    result = { failure: true };
  }
  out.push(JSON.stringify(result));
}
writeFileSync(output_path, out.join('\n') + '\n');

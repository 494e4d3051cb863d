// Reads URL texts (one JSON string per line) and writes, per line, what
// Node's URL parser makes of each: null when it refuses the text, else its
// parts, and the href after the five setters with an empty value.
'use strict';
const fs = require('fs');
const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n');
const out = [];
for (const line of lines) {
  if (line === '') continue;
  const input = JSON.parse(line);
  let url;
  try {
    url = new URL(input);
  } catch (e) {
    out.push('null');
    continue;
  }
  const parts = {
    href: url.href, protocol: url.protocol, username: url.username, password: url.password, host: url.host,
    hostname: url.hostname, port: url.port, pathname: url.pathname, search: url.search, hash: url.hash,
  };
  url.username = '';
  url.password = '';
  url.pathname = '';
  url.search = '';
  url.hash = '';
  parts.cleared = url.href;
  out.push(JSON.stringify(parts));
}
fs.writeFileSync(process.argv[3], out.join('\n') + '\n');

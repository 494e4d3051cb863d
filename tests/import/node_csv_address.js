// Reads URL texts (one JSON string per line) and writes, per line, the
// address a CSV row with that text gets by Node's URL: "https://" in front of
// a text without a scheme, the fragment removed, the trailing "/" of a longer
// path removed through the pathname setter; null when Node refuses it.
'use strict';
const fs = require('fs');
const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n');
const out = [];
for (const line of lines) {
  if (line === '') continue;
  const text = JSON.parse(line);
  const candidate = /^[A-Za-z][A-Za-z0-9+.-]*:/.test(text) ? text : 'https://' + text;
  let url;
  try {
    url = new URL(candidate);
  } catch (e) {
    out.push('null');
    continue;
  }
  url.hash = '';
  if (url.pathname.length > 1 && url.pathname.endsWith('/')) url.pathname = url.pathname.replace(/\/+$/, '');
  out.push(JSON.stringify({href: url.href, host: url.hostname}));
}
fs.writeFileSync(process.argv[3], out.join('\n') + '\n');

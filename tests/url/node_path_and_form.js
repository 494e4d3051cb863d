// Reads one JSON array per line and writes, per line, what Node makes of it:
//   ["path", url, path] -> the href after url.pathname = path (null when
//                          Node's URL refuses the url);
//   ["form", text]      -> the [name, value] pairs URLSearchParams reads.
'use strict';
const fs = require('fs');
const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n');
const out = [];
for (const line of lines) {
  if (line === '') continue;
  const [kind, first, second] = JSON.parse(line);
  if (kind === 'path') {
    let url;
    try {
      url = new URL(first);
    } catch (e) {
      out.push('null');
      continue;
    }
    url.pathname = second;
    out.push(JSON.stringify(url.href));
  } else {
    // The standard reads the text as UTF-8 bytes. Node's URLSearchParams
    // decodes a string's escapes mixed with its UTF-16 units instead, so
    // "%FF\u00e9" comes out as two U+FFFD where the bytes FF C3 A9 give one
    // and an "\u00e9". A non-ASCII byte is never part of an escape, so
    // writing each one as its own escape reads the same by the standard and
    // keeps Node on bytes. The constructor drops one leading '?': give it one,
    // so the text is read whole.
    const bytes = first.replace(/[^\x00-\x7f]+/gu, (s) => encodeURIComponent(s));
    out.push(JSON.stringify([...new URLSearchParams('?' + bytes)]));
  }
}
fs.writeFileSync(process.argv[3], out.join('\n') + '\n');

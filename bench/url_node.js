// Times Node's URL parser on a list of URL texts (one JSON string per line):
// `new URL`, `href` and `host` for every text, after a warm-up pass. Prints
// the best seconds per pass over the given number of passes.
'use strict';
const fs = require('fs');
const texts = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l !== '').map((l) => JSON.parse(l));
const passes = Number(process.argv[3] || 5);
let sink = 0;
function pass() {
  for (const text of texts) {
    try {
      const url = new URL(text);
      sink += url.href.length + url.host.length;
    } catch (e) {
      sink += 1;
    }
  }
}
pass();
pass();
let best = Infinity;
for (let i = 0; i < passes; i++) {
  const start = process.hrtime.bigint();
  pass();
  best = Math.min(best, Number(process.hrtime.bigint() - start) / 1e9);
}
process.stdout.write(`${best} ${sink}\n`);

"""Reads a JSON list of texts (argv[1]) and writes (argv[2]) a JSON list of
what Python's csv.reader makes of each: its records, or null when it raises."""
import csv
import io
import json
import sys

with open(sys.argv[1], encoding="utf-8") as f:
    texts = json.load(f)
out = []
for text in texts:
    try:
        out.append(list(csv.reader(io.StringIO(text, newline=""))))
    except csv.Error:
        out.append(None)
with open(sys.argv[2], "w", encoding="utf-8") as f:
    json.dump(out, f)

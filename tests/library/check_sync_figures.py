#!/usr/bin/python3
"""check_sync_figures.py SIMULATION PAGE [ARGUMENT...]: runs the sync
simulation with the arguments given, prints what it prints, and fails when it
fails or when its last line is not the one PAGE (docs/operations.md) quotes
after "Its default run of 200 seeds ends:", or when a figure the page gives
about that run in "A second copy of the file" is not among the line's.

Runs repeat exactly, so the line changes only when the simulation or the
recipe does: paste the new last line into the page's text block (and the
figures into the second copy's paragraph)."""

import re
import subprocess
import sys

LEAD_IN = "Its default run of 200 seeds ends:"
COPY_SECTION = "## A second copy of the file"


def quoted_line(page):
    lines = page.splitlines()
    for at, line in enumerate(lines):
        if line.rstrip().endswith(LEAD_IN):
            block = lines[at + 1 :]
            while block and not block[0].strip():
                block = block[1:]
            if len(block) >= 3 and block[0].startswith("```") and block[2].startswith("```"):
                return block[1]
    return None


def copy_figures(page):
    """The figures of the paragraph of "A second copy of the file" that speaks
    of the default run, from those words on."""
    section = page.split(COPY_SECTION, 1)[1].split("\n## ", 1)[0] if COPY_SECTION in page else ""
    for paragraph in section.split("\n\n"):
        if "default run" in paragraph:
            text = paragraph.split("default run", 1)[1]
            return [int(number.replace(",", "")) for number in re.findall(r"\d[\d,]*\d|\d", text)]
    return None


def main(argv):
    if len(argv) < 3:
        print("usage: check_sync_figures.py SIMULATION PAGE [ARGUMENT...]", file=sys.stderr)
        return 2
    simulation, page_path, arguments = argv[1], argv[2], argv[3:]
    run = subprocess.run([simulation, *arguments], stdout=subprocess.PIPE, text=True)
    sys.stdout.write(run.stdout)
    if run.returncode != 0:
        return run.returncode
    output = run.stdout.splitlines()
    last = output[-1] if output else ""
    with open(page_path, encoding="utf-8") as page_file:
        page = page_file.read()
    fail = False
    quoted = quoted_line(page)
    if quoted is None:
        print(f'FAIL: {page_path} quotes no line in a text block after "{LEAD_IN}"')
        fail = True
    elif quoted != last:
        print(f"FAIL: the run's last line is not the one {page_path} quotes")
        print(f"  quoted: {quoted}")
        print(f"  run:    {last}")
        fail = True
    figures = copy_figures(page)
    in_line = {int(number) for number in re.findall(r"\d+", last)}
    if figures is None:
        print(f'FAIL: "{COPY_SECTION[3:]}" in {page_path} has no paragraph about the default run')
        fail = True
    else:
        for figure in figures:
            if figure not in in_line:
                print(f'FAIL: "{COPY_SECTION[3:]}" gives {figure:,}, which is not a figure of the run\'s last line')
                fail = True
    if fail:
        print(f"The line to paste: {simulation} {' '.join(arguments)} | tail -n 1")
    return 1 if fail else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

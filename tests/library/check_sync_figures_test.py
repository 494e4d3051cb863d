"""The check of the sync simulation's figures passes the page with a run that
ends on the page's line, and fails a run that ends on another line, a page
whose second-copy paragraph gives a figure the line lacks, and a run that
fails.

Usage: check_sync_figures_test.py PAGE (docs/operations.md)."""

import contextlib
import io
import os
import stat
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_sync_figures  # noqa: E402


def fake_simulation(directory, last_line, status=0):
    """A program that prints a line of a run and `last_line`, and exits with `status`."""
    lines = os.path.join(directory, "lines.txt")
    with open(lines, "w", encoding="utf-8") as out:
        out.write("lost: seed 7: record item:x member \"name\": change #3 is not on device B\n" + last_line + "\n")
    program = os.path.join(directory, "simulation")
    with open(program, "w", encoding="utf-8") as out:
        out.write(f"#!/bin/sh\ncat '{lines}'\nexit {status}\n")
    os.chmod(program, stat.S_IRWXU)
    return program


def check(program, page_text, directory):
    page = os.path.join(directory, "page.md")
    with open(page, "w", encoding="utf-8") as out:
        out.write(page_text)
    with contextlib.redirect_stdout(io.StringIO()):
        return check_sync_figures.main(["check", program, page, "--seeds", "200"])


def main():
    with open(sys.argv[1], encoding="utf-8") as page_file:
        page = page_file.read()
    line = check_sync_figures.quoted_line(page)
    figures = check_sync_figures.copy_figures(page)
    if line is None or not figures:
        print("FAIL: the page quotes no last line, or gives no figures for second copies")
        return 1
    # The second copies' paragraph with its first figure given a digit more.
    at = page.index("default run", page.index(check_sync_figures.COPY_SECTION))
    figure = f"{figures[0]:,}"
    at = page.index(figure, at) + len(figure)
    wrong_figure = page[:at] + "9" + page[at:]
    cases = [
        ("the page's own line", line, 0, page, 0),
        ("another last line", line.replace(" seeds, ", "1 seeds, ", 1), 0, page, 1),
        ("a figure the line lacks", line, 0, wrong_figure, 1),
        ("a run that fails", line, 1, page, 1),
    ]
    fail = False
    for name, last_line, status, page_text, expected in cases:
        with tempfile.TemporaryDirectory() as directory:
            got = check(fake_simulation(directory, last_line, status), page_text, directory)
        if got != expected:
            print(f"FAIL: {name}: exit {got}, expected {expected}")
            fail = True
    return 1 if fail else 0


if __name__ == "__main__":
    sys.exit(main())

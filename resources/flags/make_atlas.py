#!/usr/bin/env python3
"""Builds flags.png, the 512 x 384 flag atlas: 32 x 24 cells, 16 a line, one per line of
rows.txt in that order (the UI's country table), the cells after the last row left transparent.
The artwork is the MIT-licensed flag-icons package at a pinned version, rendered by rsvg-convert
(Debian's librsvg2-bin). Run it only to change the atlas: the build uses the committed PNG."""
import pathlib
import shutil
import struct
import subprocess
import sys

here = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(here.parent))
import npm_package  # noqa: E402

VERSION = "7.5.0"
CELL_W, CELL_H, PER_LINE, LINES = 32, 24, 16, 16


def main() -> None:
    rows = [line.strip() for line in (here / "rows.txt").read_text(encoding="ascii").splitlines() if line.strip()]
    if len(rows) > PER_LINE * LINES or len(set(rows)) != len(rows):
        raise SystemExit("rows.txt: more rows than cells, or a code twice")
    package = npm_package.fetch("flag-icons", VERSION)
    missing = [code for code in rows if not (package / "flags" / "4x3" / f"{code.lower()}.svg").is_file()]
    if missing:
        raise SystemExit("no flag for: " + ", ".join(missing))

    # One sheet that places every flag as an image; rsvg-convert loads files beside the sheet.
    width, height = CELL_W * PER_LINE, CELL_H * LINES
    images = []
    for row, code in enumerate(rows):
        x, y = CELL_W * (row % PER_LINE), CELL_H * (row // PER_LINE)
        images.append(f'<image x="{x}" y="{y}" width="{CELL_W}" height="{CELL_H}" '
                      f'preserveAspectRatio="none" href="flags/4x3/{code.lower()}.svg"/>')
    sheet = package / "atlas.svg"
    sheet.write_text(f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
                     f'viewBox="0 0 {width} {height}">\n' + "\n".join(images) + "\n</svg>\n", encoding="utf-8")
    out = here / "flags.png"
    subprocess.run(["rsvg-convert", "--width", str(width), "--height", str(height), "--format", "png",
                    "--output", str(out), str(sheet)], check=True)

    header = out.read_bytes()[:26]
    w, h, depth, colour_type = struct.unpack(">IIBB", header[16:26])
    if (w, h, depth, colour_type) != (width, height, 8, 6):
        raise SystemExit(f"atlas is {w} x {h}, depth {depth}, colour type {colour_type}: expected RGBA8 {width} x {height}")
    shutil.copyfile(package / "LICENSE", here.parent / "licences" / "flag-icons.txt")
    shutil.rmtree(package.parent)
    print(f"{out}: {len(rows)} flags from flag-icons {VERSION}")


if __name__ == "__main__":
    main()

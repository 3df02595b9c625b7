#!/usr/bin/python3
"""Builds the training images of the weight-set fit: graphics drawn here (text in several
fonts and sizes, shapes, charts, line drawings), screenshots of X programs run on a virtual
display, and the shared photographs, read in place. Every image is a PNG at full size; the
tools halve them (and pass them through JPEG) themselves.

    make_training_set.py OUT_DIR [SHARED_IMAGES_DIR]

Writes OUT_DIR/train/*.png and OUT_DIR/held/*.png (the held-back part: every fifth drawn
image, every fourth screenshot and a fixed few of the photographs). The same run gives the
same drawn images (fixed seeds); screenshots follow what the programs draw.

Needs Debian's python3-pil, fonts-dejavu-core, fonts-liberation2, fonts-freefont-ttf,
fonts-urw-base35, xvfb, xterm, x11-apps and x11-utils. Missing fonts or X programs are
skipped with a note; nothing else is taken from any package.
"""
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time

from PIL import Image, ImageDraw, ImageFont

FONT_FILES = [
    "truetype/dejavu/DejaVuSans.ttf",
    "truetype/dejavu/DejaVuSerif.ttf",
    "truetype/dejavu/DejaVuSansMono.ttf",
    "truetype/dejavu/DejaVuSans-Bold.ttf",
    "truetype/liberation2/LiberationSans-Regular.ttf",
    "truetype/liberation2/LiberationSerif-Regular.ttf",
    "truetype/liberation2/LiberationMono-Regular.ttf",
    "truetype/freefont/FreeSans.ttf",
    "truetype/freefont/FreeSerifItalic.ttf",
    "opentype/urw-base35/URWBookman-Light.otf",
    "opentype/urw-base35/C059-Roman.otf",
    "opentype/urw-base35/NimbusSans-Bold.otf",
]
FONT_ROOT = "/usr/share/fonts"

WORDS = ("print page image driver filter ticket smoothing resolution quality report invoice "
         "total amount date customer order number table figure chart value sample the of and "
         "to in for with on by at from 2026 1234 56.78 % $ Quarterly Results Summary Agenda "
         "Revenue Costs North South East West Alpha Beta Gamma Delta").split()

PALETTE = [(0, 0, 0), (255, 255, 255), (200, 30, 40), (20, 90, 190), (30, 140, 60), (240, 180, 20),
           (120, 40, 150), (90, 90, 90), (180, 180, 180), (0, 120, 130), (230, 110, 20), (250, 245, 230)]


def fonts():
    found = []
    for rel in FONT_FILES:
        path = os.path.join(FONT_ROOT, rel)
        if os.path.exists(path):
            found.append(path)
        else:
            print("note: font %s not installed, skipped" % rel, file=sys.stderr)
    return found


def sentence(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def text_page(rng, font_path, size, fg, bg, w=480, h=360, aliased=False):
    img = Image.new("RGB", (w, h), bg)
    draw = ImageDraw.Draw(img)
    font = ImageFont.truetype(font_path, size)
    if aliased:
        draw.fontmode = "1"
    y = 4
    while y < h - size:
        draw.text((6 + rng.randrange(10), y), sentence(rng, 12), font=font, fill=fg)
        y += int(size * 1.35)
    return img


def shapes(rng, w=400, h=300):
    img = Image.new("RGB", (w, h), rng.choice(PALETTE))
    draw = ImageDraw.Draw(img)
    for _ in range(rng.randrange(6, 16)):
        kind = rng.randrange(4)
        x0, y0 = rng.randrange(w), rng.randrange(h)
        x1, y1 = x0 + rng.randrange(20, 160), y0 + rng.randrange(20, 120)
        colour = rng.choice(PALETTE)
        if kind == 0:
            draw.ellipse((x0, y0, x1, y1), fill=colour, outline=rng.choice(PALETTE), width=rng.randrange(1, 4))
        elif kind == 1:
            draw.rectangle((x0, y0, x1, y1), fill=colour)
        elif kind == 2:
            pts = [(x0 + rng.randrange(-80, 80), y0 + rng.randrange(-80, 80)) for _ in range(rng.randrange(3, 7))]
            draw.polygon(pts, fill=colour)
        else:
            draw.rounded_rectangle((x0, y0, x1, y1), radius=rng.randrange(4, 20), outline=colour, width=rng.randrange(1, 5))
    return img


def line_drawing(rng, w=400, h=300):
    bg = rng.choice([(255, 255, 255), (250, 245, 230), (230, 240, 255)])
    img = Image.new("RGB", (w, h), bg)
    draw = ImageDraw.Draw(img)
    ink = rng.choice([(0, 0, 0), (20, 40, 120), (90, 30, 20)])
    for _ in range(rng.randrange(10, 30)):
        angle = rng.random() * math.pi
        length = rng.randrange(30, 300)
        x0, y0 = rng.randrange(w), rng.randrange(h)
        draw.line((x0, y0, x0 + length * math.cos(angle), y0 + length * math.sin(angle)), fill=ink, width=rng.randrange(1, 4))
    for _ in range(rng.randrange(2, 8)):
        cx, cy, r = rng.randrange(w), rng.randrange(h), rng.randrange(10, 90)
        draw.arc((cx - r, cy - r, cx + r, cy + r), rng.randrange(360), rng.randrange(360), fill=ink, width=rng.randrange(1, 3))
    # A spiral and a grid: every direction and regular spacing.
    cx, cy = rng.randrange(w), rng.randrange(h)
    pts = [(cx + 3 * t * math.cos(t / 3), cy + 3 * t * math.sin(t / 3)) for t in range(0, 120)]
    draw.line(pts, fill=ink, width=1)
    step = rng.randrange(8, 24)
    for x in range(0, w // 3, step):
        draw.line((x, 0, x, h // 3), fill=ink)
    for y in range(0, h // 3, step):
        draw.line((0, y, w // 3, y), fill=ink)
    return img


def chart(rng, font_path, w=480, h=320):
    img = Image.new("RGB", (w, h), (255, 255, 255))
    draw = ImageDraw.Draw(img)
    font = ImageFont.truetype(font_path, rng.randrange(10, 16))
    kind = rng.randrange(3)
    left, bottom = 50, h - 40
    draw.line((left, 20, left, bottom), fill=(0, 0, 0), width=1)
    draw.line((left, bottom, w - 10, bottom), fill=(0, 0, 0), width=1)
    for k in range(5):
        y = bottom - k * (bottom - 20) // 5
        draw.line((left, y, w - 10, y), fill=(220, 220, 220))
        draw.text((8, y - 7), str(k * 20), font=font, fill=(0, 0, 0))
    n = rng.randrange(5, 12)
    values = [rng.randrange(10, 100) for _ in range(n)]
    if kind == 0:
        bw = (w - left - 20) // n
        for i, v in enumerate(values):
            x = left + 5 + i * bw
            draw.rectangle((x, bottom - v * (bottom - 20) // 100, x + bw - 6, bottom - 1), fill=PALETTE[2 + i % 9])
            draw.text((x, bottom + 4), WORDS[i][:3], font=font, fill=(0, 0, 0))
    elif kind == 1:
        for series in range(rng.randrange(1, 4)):
            vals = [rng.randrange(10, 100) for _ in range(n)]
            pts = [(left + i * (w - left - 20) // (n - 1), bottom - v * (bottom - 20) // 100) for i, v in enumerate(vals)]
            draw.line(pts, fill=PALETTE[2 + series], width=rng.randrange(1, 4))
            for p in pts:
                draw.ellipse((p[0] - 3, p[1] - 3, p[0] + 3, p[1] + 3), fill=PALETTE[2 + series])
    else:
        total, start = sum(values), 0.0
        box = (left + 40, 30, left + 40 + (bottom - 40), bottom - 10)
        for i, v in enumerate(values):
            extent = 360.0 * v / total
            draw.pieslice(box, start, start + extent, fill=PALETTE[2 + i % 9], outline=(255, 255, 255))
            start += extent
        for i in range(min(n, 8)):
            draw.rectangle((w - 110, 30 + 18 * i, w - 98, 42 + 18 * i), fill=PALETTE[2 + i % 9])
            draw.text((w - 92, 29 + 18 * i), WORDS[i], font=font, fill=(0, 0, 0))
    return img


def read_xwd(path):
    """The root window dump of xwd (ZPixmap, 24 or 32 bits a pixel) as an RGB image."""
    with open(path, "rb") as f:
        data = f.read()
    fields = struct.unpack(">25I", data[:100])
    header_size, pixmap_format, width, height = fields[0], fields[2], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line, ncolors = fields[7], fields[11], fields[12], fields[19]
    if pixmap_format != 2 or bits_per_pixel not in (24, 32):
        raise ValueError("unexpected window dump format")
    offset = header_size + 12 * ncolors
    raw = data[offset:offset + bytes_per_line * height]
    mode = "BGRX" if bits_per_pixel == 32 else "BGR"
    if byte_order == 1:  # most significant byte first
        mode = "XRGB" if bits_per_pixel == 32 else "RGB"
    return Image.frombytes("RGB", (width, height), raw, "raw", mode, bytes_per_line)


def screenshots(out_dirs, counter):
    needed = ["Xvfb", "xwd"]
    if any(shutil.which(n) is None for n in needed):
        print("note: Xvfb or xwd missing, no screenshots", file=sys.stderr)
        return
    display = ":%d" % (90 + os.getpid() % 50)
    server = subprocess.Popen(["Xvfb", display, "-screen", "0", "640x480x24", "-nolisten", "tcp"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = dict(os.environ, DISPLAY=display)
    text = "ls -l /usr/share/doc | head -40; echo; ls --color=always /usr/bin | head -60 | column -c 80; sleep 30"
    programs = [
        ["xterm", "-geometry", "80x30+0+0", "-e", "sh", "-c", text],
        ["xterm", "-fa", "DejaVu Sans Mono", "-fs", "11", "-bg", "white", "-fg", "black", "-geometry", "70x24+0+0",
         "-e", "sh", "-c", text],
        ["xterm", "-fa", "Liberation Mono", "-fs", "14", "-bg", "navy", "-fg", "yellow", "-geometry", "60x20+0+0",
         "-e", "sh", "-c", text],
        ["xclock", "-geometry", "400x400+100+20", "-update", "1"],
        ["xeyes", "-geometry", "500x360+60+60"],
        ["xlogo", "-geometry", "420x420+100+30"],
        ["xcalc", "-geometry", "+150+40"],
        ["xterm", "-fa", "DejaVu Serif", "-fs", "16", "-geometry", "50x16+20+20", "-e", "sh", "-c", text],
    ]
    try:
        time.sleep(1.5)
        with tempfile.TemporaryDirectory() as tmp:
            for program in programs:
                if shutil.which(program[0]) is None:
                    print("note: %s missing, skipped" % program[0], file=sys.stderr)
                    continue
                proc = subprocess.Popen(program, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(2.0)
                dump = os.path.join(tmp, "root.xwd")
                ok = subprocess.run(["xwd", "-root", "-silent", "-out", dump], env=env).returncode == 0
                proc.terminate()
                proc.wait()
                if ok:
                    name = "screen-%s-%d" % (program[0], counter[0])
                    save(read_xwd(dump), name, out_dirs, counter[0] % 4 == 3)
                    counter[0] += 1
    finally:
        server.terminate()
        server.wait()


def save(img, name, out_dirs, held):
    img.save(os.path.join(out_dirs[1 if held else 0], name + ".png"))


def main():
    if len(sys.argv) not in (2, 3):
        print("usage: make_training_set.py OUT_DIR [SHARED_IMAGES_DIR]", file=sys.stderr)
        return 2
    out = sys.argv[1]
    shared = sys.argv[2] if len(sys.argv) == 3 else None
    dirs = (os.path.join(out, "train"), os.path.join(out, "held"))
    for d in dirs:
        os.makedirs(d, exist_ok=True)
    rng = random.Random(21)
    font_paths = fonts()
    if not font_paths:
        print("no fonts installed", file=sys.stderr)
        return 1
    drawn = 0

    def keep(img, name):
        nonlocal drawn
        save(img, name, dirs, drawn % 5 == 4)
        drawn += 1

    sizes = [9, 11, 13, 16, 20, 26, 34]
    for f, path in enumerate(font_paths):
        for s in sizes[f % 3::2]:
            fg, bg = ((0, 0, 0), (255, 255, 255)) if (f + s) % 3 else (rng.choice(PALETTE[2:7]), PALETTE[11])
            keep(text_page(rng, path, s, fg, bg, aliased=(f + s) % 5 == 0), "text-%d-%d" % (f, s))
    for k in range(20):
        keep(shapes(rng), "shapes-%d" % k)
        keep(line_drawing(rng), "lines-%d" % k)
        keep(chart(rng, font_paths[k % len(font_paths)]), "chart-%d" % k)
    screenshots(dirs, [0])
    if shared:
        photos = sorted(n for n in os.listdir(shared) if n.endswith(".png"))
        # Links, not copies: the tools read the photographs where they are.
        for k, name in enumerate(photos):
            target = os.path.join(dirs[1 if k % 4 == 1 else 0], "photo-" + name)
            if os.path.lexists(target):
                os.remove(target)
            os.symlink(os.path.abspath(os.path.join(shared, name)), target)
    print("%s: %d training and %d held-back images" % (out, len(os.listdir(dirs[0])), len(os.listdir(dirs[1]))))
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Benchmark inputs for bench/compare: photo-like images and the XPS jobs that draw them.

Every photo is its own crop of the bundled example photo, enlarged and given film grain, so
no two images share a conversion and JPEG has real detail to code. Images carry 96 dpi, so a
Viewbox in pixels is also the image's size in 1/96 inch; the Viewport sets the effective dpi.
"""

import os
import random
import zipfile

from PIL import Image, ImageChops

XPS = "http://schemas.microsoft.com/xps/2005/06"
TYPES = (
    '<?xml version="1.0" encoding="UTF-8"?>'
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="fdseq" ContentType="application/vnd.ms-package.xps-fixeddocumentsequence+xml"/>'
    '<Default Extension="fdoc" ContentType="application/vnd.ms-package.xps-fixeddocument+xml"/>'
    '<Default Extension="fpage" ContentType="application/vnd.ms-package.xps-fixedpage+xml"/>'
    '<Default Extension="jpg" ContentType="image/jpeg"/>'
    '<Default Extension="png" ContentType="image/png"/>'
    '<Default Extension="tif" ContentType="image/tiff"/></Types>'
)


def _rels(body):
    return ('<?xml version="1.0" encoding="UTF-8"?><Relationships '
            'xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' + body + "</Relationships>")


class PhotoSource:
    """Makes distinct photo-like images of any size from one base photograph."""

    def __init__(self, example_job, seed=9):
        with zipfile.ZipFile(example_job) as job:
            with job.open("Resources/Images/photo.jpg") as photo:
                self.base = Image.open(photo).convert("RGB")
                self.base.load()
        self.random = random.Random(seed)
        self.enlarged = {}

    def make(self, width, height):
        # The base enlarged to at least 1.4x the wanted size leaves room for distinct crops.
        scale = max(width / self.base.width, height / self.base.height) * 1.4
        key = round(scale, 3)
        if key not in self.enlarged:
            size = (int(self.base.width * scale), int(self.base.height * scale))
            self.enlarged = {key: self.base.resize(size, Image.LANCZOS)}
        big = self.enlarged[key]
        left = self.random.randrange(0, big.width - width + 1)
        top = self.random.randrange(0, big.height - height + 1)
        image = big.crop((left, top, left + width, top + height))
        if self.random.random() < 0.5:
            image = image.transpose(Image.FLIP_LEFT_RIGHT)
        # Film grain: enlarged photos are otherwise far smoother than a camera's.
        grain = Image.effect_noise((width, height), 10).convert("RGB")
        image = ImageChops.add(image, grain, scale=1.0, offset=-128)
        tint = tuple(self.random.randint(-12, 12) for _ in range(3))
        return image.point([min(255, max(0, v + tint[band])) for band in range(3) for v in range(256)])


def graphic(width, height, seed):
    """A chart-like graphic: flat colours, lines and text on white, so every row is calm and the
    smoothing engine (not its nearest-neighbour fallback) enlarges it."""
    from PIL import ImageDraw
    rng = random.Random(seed)
    image = Image.new("RGB", (width, height), (255, 255, 255))
    draw = ImageDraw.Draw(image)
    palette = [(200, 30, 40), (20, 90, 180), (30, 150, 60), (240, 170, 0), (90, 90, 90)]
    for _ in range(12):
        x, y = rng.randrange(width - 60), rng.randrange(24, height - 60)
        w, h = rng.randrange(40, width // 3), rng.randrange(30, height // 3)
        shape = rng.choice(["rect", "ellipse", "line"])
        colour = rng.choice(palette)
        if shape == "rect":
            draw.rectangle([x, y, x + w, y + h], fill=colour)
        elif shape == "ellipse":
            draw.ellipse([x, y, x + w, y + h], outline=colour, width=3)
        else:
            draw.line([x, y, x + w, y + h], fill=colour, width=2)
    for row in range(6):
        draw.text((20, 40 + row * 80), "Quarterly figures %d: %d units" % (row + 1, rng.randrange(1000)),
                  fill=(0, 0, 0))
    return image


def _graphics(folder, prefix, count, size, ext):
    os.makedirs(folder, exist_ok=True)
    paths = []
    for index in range(count):
        path = os.path.join(folder, "%s-%03d%s" % (prefix, index, ext))
        if not os.path.exists(path):
            save_image(graphic(size[0], size[1], index), path)
        paths.append(path)
    return paths


def save_image(image, path):
    if path.endswith(".png"):
        image.save(path, dpi=(96, 96), compress_level=6)
    elif path.endswith(".tif"):
        # LZW, as scanners and editors commonly write TIFF photos.
        image.save(path, dpi=(96, 96), compression="tiff_lzw")
    else:
        image.save(path, quality=90, dpi=(96, 96))


def write_job(target, pages):
    """`pages` is a list of pages, each a list of (image file, effective dpi) drawn one below the other.

    Every image file becomes its own part. Returns the part names in page order."""
    parts = []
    tmp = target + ".tmp"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as job:
        job.writestr("[Content_Types].xml", TYPES)
        job.writestr("_rels/.rels", _rels('<Relationship Id="R0" Type="' + XPS +
                                          '/fixedrepresentation" Target="/FixedDocumentSequence.fdseq"/>'))
        job.writestr("FixedDocumentSequence.fdseq",
                     '<FixedDocumentSequence xmlns="' + XPS +
                     '"><DocumentReference Source="/Documents/1/FixedDocument.fdoc"/></FixedDocumentSequence>')
        document = ['<FixedDocument xmlns="' + XPS + '">']
        serial = 0
        for number, images in enumerate(pages, start=1):
            document.append('<PageContent Source="Pages/%d.fpage"/>' % number)
            markup = ['<FixedPage xmlns="%s" Width="816" Height="1056" xml:lang="en-US">' % XPS]
            rels = []
            top = 48.0
            for path, dpi in images:
                serial += 1
                ext = os.path.splitext(path)[1]
                part = "/Resources/Images/%d%s" % (serial, ext)
                with Image.open(path) as image:
                    width, height = image.size
                w, h = width * 96.0 / dpi, height * 96.0 / dpi
                markup.append(
                    '<Path Data="M 48,{t:.2f} L {r:.2f},{t:.2f} L {r:.2f},{b:.2f} L 48,{b:.2f} Z"><Path.Fill>'
                    '<ImageBrush ImageSource="{p}" Viewbox="0,0,{vw},{vh}" ViewboxUnits="Absolute" '
                    'Viewport="48,{t:.2f},{w:.2f},{h:.2f}" ViewportUnits="Absolute"/></Path.Fill></Path>'.format(
                        t=top, r=48 + w, b=top + h, p=part, vw=width, vh=height, w=w, h=h))
                rels.append('<Relationship Id="R%d" Type="%s/required-resource" Target="%s"/>' % (serial, XPS, part))
                job.write(path, part[1:], compress_type=zipfile.ZIP_STORED)
                parts.append(part)
                top += h + 24
            markup.append("</FixedPage>")
            job.writestr("Documents/1/Pages/%d.fpage" % number, "".join(markup))
            job.writestr("Documents/1/Pages/_rels/%d.fpage.rels" % number, _rels("".join(rels)))
        document.append("</FixedDocument>")
        job.writestr("Documents/1/FixedDocument.fdoc", "".join(document))
    os.replace(tmp, target)
    return parts


def _photos(source, folder, prefix, count, size, ext):
    os.makedirs(folder, exist_ok=True)
    paths = []
    for index in range(count):
        path = os.path.join(folder, "%s-%03d%s" % (prefix, index, ext))
        if not os.path.exists(path):
            save_image(source.make(*size), path)
        paths.append(path)
    return paths


def _job(work, name, pages):
    target = os.path.join(work, name + ".xps")
    stamp = target + ".pages"
    description = repr(pages)
    if not (os.path.exists(target) and os.path.exists(stamp) and open(stamp).read() == description):
        write_job(target, pages)
        with open(stamp, "w") as file:
            file.write(description)
    sources, serial = {}, 0
    for images in pages:
        for path, _ in images:
            serial += 1
            sources["/Resources/Images/%d%s" % (serial, os.path.splitext(path)[1])] = path
    return target, sources


def make_cases(work, example_job, quick=False):
    """The benchmark cases: (name, job, --set settings, kind, {part: image file}, pages)."""
    source = PhotoSource(example_job)
    images = os.path.join(work, "images")
    reduce_pages = 8 if quick else 40
    smooth_pages = 8 if quick else 40
    pass_mb = 50 if quick else 200
    reduce_set = ["JobResConversion=ON"]
    smooth_set = ["JobBitmapSmoothing=ON", "PageResolution=DPI600"]
    dpis = [900, 1000, 1100, 1200]
    cases = []

    # Reduction: one photo on odd pages, two on even ones, 900 to 1200 dpi on the page.
    count = reduce_pages * 3 // 2
    photos = _photos(source, images, "photo", count, (3600, 2400), ".jpg")
    pages, next_photo = [], 0
    for number in range(1, reduce_pages + 1):
        drawn = 1 if number % 2 else 2
        pages.append([(photos[next_photo + i], dpis[(next_photo + i) % 4]) for i in range(drawn)])
        next_photo += drawn
    job, parts = _job(work, "reduce-jpeg", pages)
    cases.append(("reduce-jpeg", job, reduce_set, "reduce", parts, len(pages)))

    pngs = _photos(source, images, "photo", 2 if quick else 10, (2400, 1600), ".png")
    pages = [[(path, dpis[i % 4])] for i, path in enumerate(pngs)]
    job, parts = _job(work, "reduce-png", pages)
    cases.append(("reduce-png", job, reduce_set, "reduce", parts, len(pages)))

    # Smoothing: low-resolution graphics at 110 to 140 dpi on a 600 dpi device, as JPEG and PNG.
    # Their rows are calm, so the smoothing engine proper enlarges them (a photo's busy first
    # row sends it to nearest-neighbour doubling).
    for ext in (".jpg", ".png"):
        small = _graphics(images, "graphic", smooth_pages, (800, 600), ext)
        pages = [[(path, [110, 125, 140][i % 3])] for i, path in enumerate(small)]
        name = "smooth-" + ("jpeg" if ext == ".jpg" else "png")
        job, parts = _job(work, name, pages)
        cases.append((name, job, smooth_set, "smooth", parts, len(pages)))

    # Pass-through: the reduction photos again under new names until the job holds pass_mb.
    pages, total = [], 0
    while total < pass_mb * 1e6:
        path = photos[len(pages) % len(photos)]
        pages.append([(path, 1000)])
        total += os.path.getsize(path)
    job, parts = _job(work, "pass-through", pages)
    cases.append(("pass-through", job, [], "pass", parts, len(pages)))

    # Single large images, each alone on a page.
    big_jpeg = _photos(source, images, "large", 1, (8000, 6000), ".jpg")[0]
    pages = [[(big_jpeg, 1200)]]
    job, parts = _job(work, "single-jpeg", pages)
    cases.append(("single-jpeg", job, reduce_set, "reduce", parts, len(pages)))
    big_png = _photos(source, images, "large", 1, (5000, 3750), ".png")[0]
    pages = [[(big_png, 1000)]]
    job, parts = _job(work, "single-png", pages)
    cases.append(("single-png", job, reduce_set, "reduce", parts, len(pages)))
    big_tiff = _photos(source, images, "large", 1, (5000, 3750), ".tif")[0]
    pages = [[(big_tiff, 1000)]]
    job, parts = _job(work, "single-tiff", pages)
    cases.append(("single-tiff", job, reduce_set, "reduce", parts, len(pages)))
    return cases

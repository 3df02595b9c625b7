#!/usr/bin/env python3
"""Writes examples/job.xps: a small but real XPS job for the quick start.

One sequence, one document, three pages:
  1. a 1500 x 1000 JPEG photo drawn 1.875 x 1.25 inches (800 dpi on the page), which a
     300 dpi device reduces;
  2. a 160 x 80 PNG logo at 96 dpi with a flat white top margin, used twice through a
     StaticResource brush of a resource dictionary part, which a 600 dpi device smooths;
  3. vector art only, which passes unchanged.
The job carries a job-level and a page-level print ticket. The images are synthetic, so
the package is reproducible; run this script again after changing it (needs cjpeg).
"""
import math
import os
import struct
import subprocess
import sys
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
XPS = "http://schemas.microsoft.com/xps/2005/06"
REL = "http://schemas.openxmlformats.org/package/2006/relationships"
PSF = "http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework"
PSK = "http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords"
XSI = "http://www.w3.org/2001/XMLSchema-instance"
XSD = "http://www.w3.org/2001/XMLSchema"


def photo_rgb(width, height):
    """A smooth landscape-like picture: sky gradient, sun, hills and a striped field."""
    rows = bytearray()
    for y in range(height):
        for x in range(width):
            sky = y / height
            r, g, b = 90 + 100 * sky, 140 + 80 * sky, 230 - 40 * sky
            if (x - 1100) ** 2 + (y - 260) ** 2 < 140 ** 2:
                r, g, b = 250, 220, 120
            hill = 620 + 90 * math.sin(x / 170.0) + 40 * math.sin(x / 53.0)
            if y > hill:
                shade = 0.6 + 0.4 * math.sin((x + 2 * y) / 23.0) ** 2
                r, g, b = 60 * shade, 150 * shade, 70 * shade
            rows += bytes((int(r), int(g), int(b)))
    return bytes(rows)


def logo_rgb(width, height):
    """White margin on top, then a blue bar with a red disc: few colours, sharp edges."""
    rows = bytearray()
    for y in range(height):
        for x in range(width):
            if y < 16:
                pixel = (255, 255, 255)
            elif (x - 40) ** 2 + (y - 48) ** 2 < 22 ** 2:
                pixel = (200, 30, 40)
            elif 70 <= x < 150 and 36 <= y < 60:
                pixel = (20, 60, 160)
            else:
                pixel = (255, 255, 255)
            rows += bytes(pixel)
    return bytes(rows)


def png(width, height, rgb):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))
    dpm = round(96 / 0.0254)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"pHYs", struct.pack(">IIB", dpm, dpm, 1)) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def jpeg(width, height, rgb):
    ppm = b"P6 %d %d 255\n" % (width, height) + rgb
    return subprocess.run(["cjpeg", "-quality", "90", "-optimize"], input=ppm, check=True,
                          stdout=subprocess.PIPE).stdout


def ticket(features):
    body = "".join(
        f'<psf:Feature name="psk:{name}"><psf:Option name="psk:{option}"/></psf:Feature>'
        for name, option in features)
    return (f'<?xml version="1.0" encoding="UTF-8"?><psf:PrintTicket xmlns:psf="{PSF}" xmlns:psk="{PSK}" '
            f'xmlns:xsi="{XSI}" xmlns:xsd="{XSD}" version="1">{body}</psf:PrintTicket>')


def rels(entries):
    body = "".join(f'<Relationship Id="R{i}" Type="{kind}" Target="{target}"/>'
                   for i, (kind, target) in enumerate(entries))
    return f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{REL}">{body}</Relationships>'


def parts():
    photo = jpeg(1500, 1000, photo_rgb(1500, 1000))
    logo = png(160, 80, logo_rgb(160, 80))
    resource = XPS + "/required-resource"
    printticket = XPS + "/printticket"
    page1 = (f'<FixedPage xmlns="{XPS}" xmlns:x="http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key" '
             'Width="816" Height="1056" xml:lang="en-US">'
             '<Canvas RenderTransform="1,0,0,1,96,96">'
             '<Path Data="M 0,0 L 180,0 L 180,120 L 0,120 Z">'
             '<Path.Fill><ImageBrush ImageSource="../../../Resources/Images/photo.jpg" Viewbox="0,0,1500,1000" '
             'ViewboxUnits="Absolute" Viewport="0,0,180,120" ViewportUnits="Absolute" TileMode="None"/></Path.Fill>'
             '</Path>'
             '<Path Data="M 0,140 L 624,140" Stroke="#FF404040" StrokeThickness="2"/>'
             '</Canvas></FixedPage>')
    page2 = (f'<FixedPage xmlns="{XPS}" xmlns:x="http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key" '
             'Width="816" Height="1056" xml:lang="en-US">'
             '<FixedPage.Resources><ResourceDictionary Source="/Resources/brushes.dict"/></FixedPage.Resources>'
             '<Path Data="M 96,96 L 256,96 L 256,176 L 96,176 Z" Fill="{StaticResource LogoBrush}"/>'
             '<Canvas RenderTransform="1,0,0,1,0,200">'
             '<Path Data="M 96,96 L 256,96 L 256,176 L 96,176 Z" Fill="{StaticResource LogoBrush}"/>'
             '</Canvas></FixedPage>')
    page3 = (f'<FixedPage xmlns="{XPS}" Width="816" Height="1056" xml:lang="en-US">'
             '<Path Data="M 96,96 L 720,96 L 720,300 L 96,300 Z" Fill="#FFE0E8F0" Stroke="#FF203040" '
             'StrokeThickness="3"/>'
             '<Path Data="M 120,280 L 240,150 L 360,240 L 480,120 L 600,200 L 700,130" Stroke="#FFC03020" '
             'StrokeThickness="4"/></FixedPage>')
    dictionary = (f'<ResourceDictionary xmlns="{XPS}" '
                  'xmlns:x="http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key">'
                  '<ImageBrush x:Key="LogoBrush" ImageSource="Images/logo.png" Viewbox="0,0,160,80" '
                  'ViewboxUnits="Absolute" Viewport="96,96,160,80" ViewportUnits="Absolute" TileMode="None"/>'
                  '</ResourceDictionary>')
    document = (f'<FixedDocument xmlns="{XPS}">'
                '<PageContent Source="Pages/1.fpage" Width="816" Height="1056"/>'
                '<PageContent Source="Pages/2.fpage" Width="816" Height="1056"/>'
                '<PageContent Source="Pages/3.fpage" Width="816" Height="1056"/></FixedDocument>')
    sequence = f'<FixedDocumentSequence xmlns="{XPS}"><DocumentReference Source="/Documents/1/FixedDocument.fdoc"/></FixedDocumentSequence>'
    content_types = (
        '<?xml version="1.0" encoding="UTF-8"?>'
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="fdseq" ContentType="application/vnd.ms-package.xps-fixeddocumentsequence+xml"/>'
        '<Default Extension="fdoc" ContentType="application/vnd.ms-package.xps-fixeddocument+xml"/>'
        '<Default Extension="fpage" ContentType="application/vnd.ms-package.xps-fixedpage+xml"/>'
        '<Default Extension="dict" ContentType="application/vnd.ms-package.xps-resourcedictionary+xml"/>'
        '<Default Extension="jpg" ContentType="image/jpeg"/>'
        '<Default Extension="png" ContentType="image/png"/>'
        '<Default Extension="xml" ContentType="application/vnd.ms-printing.printticket+xml"/>'
        '</Types>')
    return [
        ("[Content_Types].xml", content_types),
        ("_rels/.rels", rels([(XPS + "/fixedrepresentation", "/FixedDocumentSequence.fdseq")])),
        ("FixedDocumentSequence.fdseq", sequence),
        ("_rels/FixedDocumentSequence.fdseq.rels", rels([(printticket, "/Metadata/Job_PT.xml")])),
        ("Metadata/Job_PT.xml", ticket([("PageMediaSize", "NorthAmericaLetter")])),
        ("Documents/1/FixedDocument.fdoc", document),
        ("Documents/1/Pages/1.fpage", page1),
        ("Documents/1/Pages/_rels/1.fpage.rels",
         rels([(resource, "/Resources/Images/photo.jpg"), (printticket, "/Metadata/Page1_PT.xml")])),
        ("Metadata/Page1_PT.xml", ticket([("PageOrientation", "Portrait")])),
        ("Documents/1/Pages/2.fpage", page2),
        ("Documents/1/Pages/_rels/2.fpage.rels",
         rels([(resource, "/Resources/brushes.dict"), (resource, "/Resources/Images/logo.png")])),
        ("Documents/1/Pages/3.fpage", page3),
        ("Resources/brushes.dict", dictionary),
        ("Resources/Images/photo.jpg", photo),
        ("Resources/Images/logo.png", logo),
    ]


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "job.xps")
    temporary = target + ".tmp"
    with zipfile.ZipFile(temporary, "w") as package:
        for name, data in parts():
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            stored = name.endswith((".jpg", ".png"))
            info.compress_type = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
            package.writestr(info, data.encode("utf-8") if isinstance(data, str) else data)
    os.replace(temporary, target)
    print(target)


if __name__ == "__main__":
    main()

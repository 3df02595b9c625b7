#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets, one folder per target, from the bundled
example job and the ticket fixtures (the image decoder's seeds come from SeedWriter).

usage: make_seeds.py OUT EXAMPLE_JOB TICKET_FOLDER
"""
import os
import struct
import sys
import zipfile


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def main():
    out, job, tickets = sys.argv[1:4]
    with zipfile.ZipFile(job) as package:
        items = {name: package.read(name) for name in package.namelist()}
    pages = [name for name in items if name.endswith(".fpage")]
    dictionary = items["Resources/brushes.dict"]

    folder = os.path.join(out, "package")
    write(folder, "example.xps", open(job, "rb").read())

    folder = os.path.join(out, "sax_page")
    for page in pages:
        write(folder, os.path.basename(page), items[page] + b"\0" + dictionary)
    write(folder, "inline_resources",
          '<FixedPage xmlns="http://schemas.microsoft.com/xps/2005/06" Width="9" Height="9">'
          '<Canvas RenderTransform="0.5,0,0,2,1,1"><Canvas.Resources><ResourceDictionary>'
          '<ImageBrush x:Key="k" xmlns:x="http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key" '
          'ImageSource="/Resources/a.png" Viewbox="0,0,4,4" Viewport="0,0,9,9" ViewboxUnits="Absolute" '
          'ViewportUnits="Absolute"/></ResourceDictionary></Canvas.Resources>'
          '<Path Data="M0,0 L1,1" Fill="{StaticResource k}"/>'
          '<Path Data="M0,0"><Path.Fill><ImageBrush ImageSource="{ColorConvertedBitmap ../Images/b.jpg /p.icc}" '
          'Viewbox="0,0,2,2" Viewport="0,0,1,1" Transform="1,0,0,1,0,0"/></Path.Fill></Path></Canvas></FixedPage>')

    folder = os.path.join(out, "resource_dictionary")
    write(folder, "example.dict", dictionary)
    write(folder, "three_keys.dict",
          '<ResourceDictionary xmlns="http://schemas.microsoft.com/xps/2005/06" '
          'xmlns:x="http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key">'
          '<ImageBrush x:Key="a" ImageSource="a.png" Viewbox="0,0,1,1" Viewport="0,0,1,1"/>'
          '<VisualBrush x:Key="b" Viewbox="0,0,1,1" Viewport="0,0,1,1"><VisualBrush.Visual>'
          '<Path Data="M0,0" Fill="{StaticResource a}"/></VisualBrush.Visual></VisualBrush>'
          '<SolidColorBrush x:Key="c" Color="#FF000000"/>'
          '<ImageBrush x:Key="d" ImageSource="/Images/b.png" Viewbox="0,0,1,1" Viewport="0,0,1,1"/>'
          '</ResourceDictionary>')

    folder = os.path.join(out, "print_ticket")
    for name in sorted(os.listdir(tickets)):
        write(folder, name, open(os.path.join(tickets, name), "rb").read())
    for name in items:
        if name.endswith("_PT.xml"):
            write(folder, os.path.basename(name), items[name])

    folder = os.path.join(out, "text_parsers")
    texts = ["1,2,3.5,-4e2", "1,0,0,1,96,96", "0,0,1500,1000", "{StaticResource LogoBrush}",
             "http://example/x.png", "{ColorConvertedBitmap /a.jpg /b.icc}", "ContextColor /p.icc 1,0.5,0.25"]
    for selector in range(7):
        for index, text in enumerate(texts):
            write(folder, "%d_%d" % (selector, index), bytes([selector]) + text.encode("utf-8"))

    folder = os.path.join(out, "raster")
    for values in [(0, 7, 5, 0, 14, 10, 1), (0, 15, 9, 5, 30, 18, 3), (1, 20, 12, 0, 9, 7, 2),
                   (1, 8, 8, 0, 16, 16, 3), (2, 5, 33, 0, 64, 3, 0), (0, 1, 1, 7, 2, 2, 0)]:
        write(folder, "_".join(map(str, values)), bytes(values) + struct.pack("<16I", *range(16)))
    return 0


if __name__ == "__main__":
    sys.exit(main())

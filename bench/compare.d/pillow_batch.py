"""Pillow's part of bench/compare: resizes each IN to W x H and saves OUT in IN's format.

    pillow_batch.py reduce|enlarge IN OUT W H [IN OUT W H]...

One process for a whole job, as a user's batch script would run. Reduction uses Pillow's default
filter; enlargement uses bicubic, the filter users pick for photographs. JPEGs are written at
quality 90, the quality quilvane keeps for the benchmark's inputs; TIFFs with LZW, the
compression of the benchmark's TIFF sources that quilvane keeps."""

import sys

from PIL import Image


def main(argv):
    kind, rest = argv[0], argv[1:]
    method = {"reduce": None, "enlarge": Image.BICUBIC}[kind]
    for i in range(0, len(rest), 4):
        source, target, width, height = rest[i], rest[i + 1], int(rest[i + 2]), int(rest[i + 3])
        with Image.open(source) as image:
            size = (width, height)
            result = image.resize(size) if method is None else image.resize(size, method)
            if target.endswith(".jpg"):
                result.save(target, quality=90)
            elif target.endswith(".tif"):
                result.save(target, compression="tiff_lzw")
            else:
                result.save(target)


if __name__ == "__main__":
    main(sys.argv[1:])

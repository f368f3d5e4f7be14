#!/usr/bin/python3
"""Draws the launcher's splash picture (400 x 300) and its icon (32 x 32, and for desktops and
Explorer's large views the same drawing at 48, 64, 128 and 256), all 24-bit RGB PNG.

    /usr/bin/python3 res/make-images.py [OUTPUT_FOLDER]

Writes splash.png, icon.png and icons/SIZE.png into OUTPUT_FOLDER (default: the folder of this
script, where the committed copies live; the splash and the 32-pixel icon are embedded into the
launcher, the larger icons go into the packages). Needs Debian's
python3-pil, fonts-dejavu-core and fonts-wqy-zenhei; with the same packages the output is the
same pixel for pixel, which the window tests check against the committed copies.

The lower part of the splash (below y = 250) stays plain gradient: the status label and the
progress bar are drawn over it.
"""
import os
import sys

from PIL import Image, ImageDraw, ImageFont

LATIN_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
LATIN = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
CJK = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc"

WIDTH, HEIGHT = 400, 300
TOP = (236, 245, 255)        # gradient, top row
BOTTOM = (176, 210, 242)     # gradient, bottom row
FRAME = (24, 54, 112)        # dark blue frame and the product's name
INK = (40, 70, 120)          # smaller lines
RULE = (120, 160, 210)       # the line under the name


def gradient(width, height, top, bottom):
    image = Image.new("RGB", (width, height))
    draw = ImageDraw.Draw(image)
    for y in range(height):
        t = y / (height - 1)
        colour = tuple(round(a + (b - a) * t) for a, b in zip(top, bottom))
        draw.line([(0, y), (width - 1, y)], fill=colour)
    return image


def centred_text(draw, y, text, font, fill):
    left, _, right, _ = draw.textbbox((0, 0), text, font=font)
    draw.text(((WIDTH - (right - left)) // 2 - left, y), text, font=font, fill=fill)


def splash():
    image = gradient(WIDTH, HEIGHT, TOP, BOTTOM)
    draw = ImageDraw.Draw(image)
    draw.rectangle([0, 0, WIDTH - 1, HEIGHT - 1], outline=FRAME, width=2)

    centred_text(draw, 58, "Merovel", ImageFont.truetype(LATIN_BOLD, 64), FRAME)
    draw.line([(90, 140), (WIDTH - 91, 140)], fill=RULE, width=1)
    centred_text(draw, 152, "自动更新程序  版本 1.2", ImageFont.truetype(CJK, 18), INK)
    centred_text(draw, 190, "Merovel 开发组 出品", ImageFont.truetype(CJK, 13), INK)
    return image


ICON_SIZES = (48, 64, 128, 256)


def icon(size=32):
    # Drawn at each size rather than scaled from 32 pixels, which would blur the letter.
    image = gradient(size, size, (70, 130, 210), (20, 60, 140))
    draw = ImageDraw.Draw(image)
    draw.rectangle([0, 0, size - 1, size - 1], outline=FRAME, width=max(1, size // 32))
    font = ImageFont.truetype(LATIN_BOLD, size * 3 // 4)
    left, top, right, bottom = draw.textbbox((0, 0), "M", font=font)
    draw.text(((size - (right - left)) // 2 - left, (size - (bottom - top)) // 2 - top), "M",
              font=font, fill=(255, 255, 255))
    return image


def main(argv):
    if len(argv) > 2:
        print("usage: make-images.py [OUTPUT_FOLDER]", file=sys.stderr)
        return 2
    out = argv[1] if len(argv) == 2 else os.path.dirname(os.path.abspath(__file__))
    pictures = [("splash.png", splash()), ("icon.png", icon())]
    pictures += [(os.path.join("icons", f"{size}.png"), icon(size)) for size in ICON_SIZES]
    for name, image in pictures:
        path = os.path.join(out, name)
        try:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            image.save(path, format="PNG")
        except OSError as error:
            print(f"make-images.py: cannot write {path}: {error}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

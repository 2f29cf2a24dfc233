#!/usr/bin/env python3
"""Names the cursor the X display shows: arrow, wait, none or other.

    xcursor.py [OUT]     writes the name to OUT (or prints it)

Wine shows a Windows system cursor as the X cursor of the same meaning: a
theme cursor named "left_ptr" or "watch" when it has libXcursor, otherwise the
glyph of the core cursor font. The image comes from XFixes; a named cursor is
known by its name, an unnamed one by comparing its opaque pixels, relative to
the hot spot, with the glyphs of the cursor font. Uses DISPLAY.
"""
import ctypes
import sys

ARROW_GLYPHS = (68, 132, 2)  # XC_left_ptr, XC_top_left_arrow, XC_arrow
WAIT_GLYPHS = (150,)         # XC_watch
ARROW_NAMES = {"left_ptr", "default", "arrow", "top_left_arrow"}
WAIT_NAMES = {"watch", "wait"}


class XFixesCursorImage(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short),
                ("width", ctypes.c_ushort), ("height", ctypes.c_ushort),
                ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong),
                ("pixels", ctypes.POINTER(ctypes.c_ulong)),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


class XCharStruct(ctypes.Structure):
    _fields_ = [("lbearing", ctypes.c_short), ("rbearing", ctypes.c_short),
                ("width", ctypes.c_short), ("ascent", ctypes.c_short),
                ("descent", ctypes.c_short), ("attributes", ctypes.c_ushort)]


class XFontStruct(ctypes.Structure):
    _fields_ = [("ext_data", ctypes.c_void_p), ("fid", ctypes.c_ulong),
                ("direction", ctypes.c_uint), ("min_char_or_byte2", ctypes.c_uint),
                ("max_char_or_byte2", ctypes.c_uint), ("min_byte1", ctypes.c_uint),
                ("max_byte1", ctypes.c_uint), ("all_chars_exist", ctypes.c_int),
                ("default_char", ctypes.c_uint), ("n_properties", ctypes.c_int),
                ("properties", ctypes.c_void_p), ("min_bounds", XCharStruct),
                ("max_bounds", XCharStruct), ("per_char", ctypes.POINTER(XCharStruct)),
                ("ascent", ctypes.c_int), ("descent", ctypes.c_int)]


def load():
    x11 = ctypes.CDLL("libX11.so.6")
    xfixes = ctypes.CDLL("libXfixes.so.3")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XLoadQueryFont.restype = ctypes.POINTER(XFontStruct)
    x11.XLoadQueryFont.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    x11.XCreatePixmap.restype = ctypes.c_ulong
    x11.XCreatePixmap.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint]
    x11.XCreateGC.restype = ctypes.c_void_p
    x11.XCreateGC.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_void_p]
    x11.XSetForeground.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_ulong]
    x11.XSetFont.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_ulong]
    x11.XFillRectangle.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p,
                                   ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint]
    x11.XDrawString.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p,
                                ctypes.c_int, ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
    x11.XGetImage.restype = ctypes.c_void_p
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                              ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XGetPixel.restype = ctypes.c_ulong
    x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    x11.XDestroyImage.argtypes = [ctypes.c_void_p]
    x11.XFreePixmap.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XFreeGC.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(XFixesCursorImage)
    xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
    return x11, xfixes


def cursor_shape(img):
    """Opaque pixels of the shown cursor, relative to its hot spot."""
    shape = set()
    for y in range(img.height):
        for x in range(img.width):
            if ((img.pixels[y * img.width + x] >> 24) & 0xFF) >= 128:
                shape.add((x - img.xhot, y - img.yhot))
    return shape


def glyph_shape(x11, display, font, char):
    """Set pixels of a glyph of the font, relative to its origin."""
    f = font.contents
    if f.per_char:
        m = f.per_char[char - f.min_char_or_byte2]
    else:
        m = f.max_bounds
    width, height = m.rbearing - m.lbearing, m.ascent + m.descent
    if width <= 0 or height <= 0:
        return set()
    root = x11.XDefaultRootWindow(display)
    pixmap = x11.XCreatePixmap(display, root, width, height, 1)
    gc = x11.XCreateGC(display, pixmap, 0, None)
    x11.XSetForeground(display, gc, 0)
    x11.XFillRectangle(display, pixmap, gc, 0, 0, width, height)
    x11.XSetForeground(display, gc, 1)
    x11.XSetFont(display, gc, f.fid)
    x11.XDrawString(display, pixmap, gc, -m.lbearing, m.ascent, bytes([char]), 1)
    image = x11.XGetImage(display, pixmap, 0, 0, width, height, 1, 2)  # ZPixmap
    shape = set()
    for y in range(height):
        for x in range(width):
            if x11.XGetPixel(image, x, y):
                shape.add((x + m.lbearing, y - m.ascent))
    x11.XDestroyImage(image)
    x11.XFreeGC(display, gc)
    x11.XFreePixmap(display, pixmap)
    return shape


def classify():
    x11, xfixes = load()
    display = x11.XOpenDisplay(None)
    if not display:
        raise SystemExit("cannot open the X display")
    img_p = xfixes.XFixesGetCursorImage(display)
    if not img_p:
        raise SystemExit("XFixes gives no cursor image")
    img = img_p.contents
    name = (img.name or b"").decode("ascii", "replace")
    if name in ARROW_NAMES:
        return "arrow"
    if name in WAIT_NAMES:
        return "wait"
    shown = cursor_shape(img)
    if not shown:
        return "none"
    font = x11.XLoadQueryFont(display, b"cursor")
    if font:
        # A font cursor's mask is the glyph after its source glyph.
        for result, glyphs in (("arrow", ARROW_GLYPHS), ("wait", WAIT_GLYPHS)):
            for glyph in glyphs:
                if glyph_shape(x11, display, font, glyph + 1) == shown:
                    return result
    return "other"


def main():
    result = classify()
    if len(sys.argv) > 1:
        with open(sys.argv[1], "w") as out:
            out.write(result + "\n")
    else:
        print(result)


if __name__ == "__main__":
    main()

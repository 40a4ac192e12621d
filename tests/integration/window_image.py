"""One window's own pixels, with their alpha: what the desktop composites, not what the root
window shows (without a compositing manager the root shows the transparent corners as black).

Also a program: `window_image.py DISPLAY WINDOW OUT.png` writes the window's picture, for an X
server that only a process inside a test world reaches."""

import ctypes
import subprocess
import sys

from harness import xlib

Z_PIXMAP = 2
ALL_PLANES = 0xFFFFFFFF
MSB_FIRST = 1


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class _XWindowAttributes(ctypes.Structure):
    # Only the leading members are read; the buffer is made large enough for the whole record.
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("_rest", ctypes.c_char * 256)]


def _xlib():
    x11 = xlib()
    x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_XWindowAttributes)]
    x11.XGetImage.restype = ctypes.POINTER(_XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
    return x11


class Image:
    """Straight (not premultiplied) RGBA rows, top to bottom."""

    def __init__(self, width, height, rgba):
        self.width, self.height, self.rgba = width, height, bytes(rgba)

    def pixel(self, x, y):
        i = 4 * (y * self.width + x)
        return tuple(self.rgba[i:i + 4])

    def rgb(self, x, y):
        return self.pixel(x, y)[:3]

    def box(self, left, top, width, height):
        """The pixels of a rectangle, row by row."""
        return [self.pixel(x, y) for y in range(top, top + height) for x in range(left, left + width)]

    def save(self, path):
        subprocess.run(["convert", "-size", f"{self.width}x{self.height}", "-depth", "8", "rgba:-", path],
                       input=self.rgba, check=True, timeout=60)
        return path

    @classmethod
    def load(cls, path):
        size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True,
                              check=True, timeout=60).stdout.split()
        rgba = subprocess.run(["convert", path, "-depth", "8", "rgba:-"], capture_output=True, check=True,
                              timeout=60).stdout
        return cls(int(size[0]), int(size[1]), rgba)


def capture(display, window_id):
    """The window's picture as the X server holds it. A 32-bit window's pixels are premultiplied
    by their alpha; the picture gives them straight."""
    x11 = _xlib()
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError(f"cannot open display {display}")
    try:
        attributes = _XWindowAttributes()
        if not x11.XGetWindowAttributes(dpy, int(window_id), ctypes.byref(attributes)):
            raise RuntimeError(f"no window {window_id}")
        width, height, depth = attributes.width, attributes.height, attributes.depth
        image = x11.XGetImage(dpy, int(window_id), 0, 0, width, height, ALL_PLANES, Z_PIXMAP)
        if not image:
            raise RuntimeError(f"cannot read window {window_id}")
        try:
            xi = image.contents
            if xi.bits_per_pixel != 32:
                raise RuntimeError(f"window {window_id} has {xi.bits_per_pixel} bits per pixel")
            raw = ctypes.string_at(xi.data, xi.bytes_per_line * height)
            stride, msb = xi.bytes_per_line, xi.byte_order == MSB_FIRST
        finally:
            x11.XDestroyImage(image)
    finally:
        x11.XCloseDisplay(dpy)
    out = bytearray(4 * width * height)
    for y in range(height):
        row = raw[y * stride:y * stride + 4 * width]
        if msb:
            a, r, g, b = row[0::4], row[1::4], row[2::4], row[3::4]
        else:
            b, g, r, a = row[0::4], row[1::4], row[2::4], row[3::4]
        if depth != 32:
            a = b"\xff" * width
        o = 4 * width * y
        out[o:o + 4 * width:4], out[o + 1:o + 4 * width:4], out[o + 2:o + 4 * width:4] = r, g, b
        out[o + 3:o + 4 * width:4] = a
    for i in range(3, len(out), 4):
        alpha = out[i]
        if 0 < alpha < 255:
            for c in (i - 3, i - 2, i - 1):
                out[c] = min(255, out[c] * 255 // alpha)
    return Image(width, height, out)


if __name__ == "__main__":
    capture(sys.argv[1], int(sys.argv[2], 0)).save(sys.argv[3])

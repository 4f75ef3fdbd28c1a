#!/usr/bin/env python3
"""Writes the made seeds of the fuzz targets into fuzz/corpus/<target>/.

The seeds are committed; this script is how they were made, and makes them again byte for byte
(run it from anywhere: python3 fuzz/make_seeds.py [TARGET...]). It needs oiiotool (openimageio-tools) for
the JPEG seeds, and a release build of the velmora tool for the scrambled archive seed. Seeds
named found-* are inputs the fuzzers found (each a fault now mended); this script leaves them be.
"""

import io
import os
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CORPUS = os.path.join(HERE, "corpus")
ZIP_TIME = (1980, 1, 1, 0, 0, 0)


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def read(path):
    with open(os.path.join(ROOT, path), "rb") as f:
        return f.read()


# ---------------------------------------------------------------------------------------------
# Images: a small gradient in every format the engine decodes.

W, H = 8, 6


def gradient(alpha=True):
    """Rows top first, R, G, B(, A) bytes."""
    rows = []
    for y in range(H):
        row = bytearray()
        for x in range(W):
            row += bytes([x * 32, y * 40, (x * y * 7) & 255])
            if alpha:
                row.append(255 - x * 16)
        rows.append(bytes(row))
    return rows


def png(width, height, rows, colour_type=6, depth=8, interlace=0, palette=None):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, interlace)
    raw = b"".join(b"\x00" + r for r in rows)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
    if palette:
        out += chunk(b"PLTE", palette)
    return out + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def png_adam7(width, height, pixel):
    """An interlaced PNG of 8-bit RGBA; pixel(x, y) gives the four bytes."""
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    raw = bytearray()
    for x0, y0, dx, dy in passes:
        xs = list(range(x0, width, dx))
        for y in range(y0, height, dy):
            if xs:
                raw += b"\x00" + b"".join(pixel(x, y) for x in xs)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 1)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
            chunk(b"IEND", b""))


def rgbe(r, g, b):
    import math
    v = max(r, g, b)
    if v < 1e-32:
        return bytes([0, 0, 0, 0])
    m, e = math.frexp(v)
    scale = m * 256.0 / v
    return bytes([int(r * scale), int(g * scale), int(b * scale), e + 128])


def radiance(width, height, rle=False):
    out = b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n" + ("-Y %d +X %d\n" % (height, width)).encode()
    for y in range(height):
        pixels = [rgbe(x / width * 4.0, y / height, 0.5) for x in range(width)]
        if rle:
            # New-style run-length scanline: 2 2 width, then each component as runs.
            out += bytes([2, 2, width >> 8, width & 255])
            for c in range(4):
                values = bytes(p[c] for p in pixels)
                out += bytes([len(values)]) + values  # one literal run (at most 128)
        else:
            out += b"".join(pixels)
    return out


def bmp(rows, bits=24):
    row_bytes = (W * bits // 8 + 3) & ~3
    body = bytearray()
    for row in reversed(rows):  # bottom row first
        line = bytearray()
        for x in range(W):
            r, g, b = row[x * 4], row[x * 4 + 1], row[x * 4 + 2]
            line += bytes([b, g, r]) + (bytes([row[x * 4 + 3]]) if bits == 32 else b"")
        body += line + b"\x00" * (row_bytes - len(line))
    info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, bits, 0, len(body), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(body), 0, 0, 14 + len(info))
    return header + info + bytes(body)


def tga(rows, rle=False):
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 10 if rle else 2, 0, 0, 0, 0, 0, W, H, 32, 8 | 0x20)
    body = bytearray()
    for row in rows:
        pixels = [bytes([row[x * 4 + 2], row[x * 4 + 1], row[x * 4], row[x * 4 + 3]]) for x in range(W)]
        if rle:
            # A run of the first pixel twice, then the rest as one raw packet.
            body += bytes([0x80 | 1]) + pixels[0] + bytes([W - 3]) + b"".join(pixels[2:])
        else:
            body += b"".join(pixels)
    return header + bytes(body)


def psd(rows, rle=False):
    channels = 4
    out = b"8BPS" + struct.pack(">H6xHIIHH", 1, channels, H, W, 8, 3)
    out += struct.pack(">III", 0, 0, 0)  # colour mode data, image resources, layers and masks
    planes = [bytes(row[x * 4 + c] for x in range(W)) for c in (0, 1, 2, 3) for row in rows]
    if rle:
        # PackBits: one literal run per row.
        packed = [bytes([W - 1]) + p for p in planes]
        out += struct.pack(">H", 1) + b"".join(struct.pack(">H", len(p)) for p in packed) + b"".join(packed)
    else:
        out += struct.pack(">H", 0) + b"".join(planes)
    return out


def pic(rows):
    out = b"\x53\x80\xF6\x34" + b"\x00" * 84 + b"PICT" + struct.pack(">HH", W, H)
    out += struct.pack(">IHH", 0, 0, 0)
    out += bytes([0, 8, 0, 0xF0])  # one packet: 8 bits, uncompressed, R G B A
    for row in rows:
        out += row
    return out


def ppm(rows):
    body = b"".join(bytes(row[x * 4 + c] for x in range(W) for c in range(3)) for row in rows)
    return b"P6\n%d %d\n255\n" % (W, H) + body


def gif(width, height):
    """GIF89a with a 256-colour table; the LZW codes stay 9 bits wide (no more codes than fit)."""
    palette = b"".join(bytes([i, (i * 3) & 255, 255 - i]) for i in range(256))
    indices = [(x * 31 + y * 40) & 255 for y in range(height) for x in range(width)]
    assert len(indices) < 250
    codes = [256] + indices + [257]  # clear, pixels, end
    bits, count, data = 0, 0, bytearray()
    for code in codes:
        bits |= code << count
        count += 9
        while count >= 8:
            data.append(bits & 255)
            bits >>= 8
            count -= 8
    if count:
        data.append(bits & 255)
    out = b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF7, 0, 0) + palette
    out += b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0) + bytes([8])
    out += bytes([len(data)]) + bytes(data) + b"\x00\x3b"
    return out


def oiio(extension, extra=()):
    # oiiotool writes its command line into the file: a fixed path keeps the bytes the same.
    folder = "/tmp/velmora-seeds"
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "g." + extension)
    subprocess.run(["oiiotool", "--pattern", "fill:topleft=1,0,0:topright=0,1,0:bottomleft=0,0,1:bottomright=1,1,1",
                    "%dx%d" % (W, H), "3", *extra, "-o", path], check=True)
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    return data


def image_seeds():
    rows = gradient()
    write("image", "pixel.png", png(1, 1, [b"\x10\x80\xf0\xff"]))
    write("image", "gradient.png", png(W, H, rows))
    write("image", "gradient-rgb16.png",
          png(W, H, [b"".join(bytes([row[x * 4 + c], row[x * 4 + c]]) for x in range(W) for c in range(3))
                     for row in rows], colour_type=2, depth=16))
    write("image", "gradient-grey.png", png(W, H, [bytes(row[x * 4] for x in range(W)) for row in rows], colour_type=0))
    write("image", "gradient-palette.png",
          png(W, H, [bytes(x % 4 for x in range(W)) for _ in range(H)], colour_type=3,
              palette=b"\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff"))
    write("image", "gradient-interlaced.png", png_adam7(W, H, lambda x, y: bytes([x * 30, y * 40, 99, 255])))
    write("image", "gradient.hdr", radiance(W, H))
    write("image", "gradient-rle.hdr", radiance(W, H, rle=True))
    write("image", "gradient.bmp", bmp(rows))
    write("image", "gradient-32.bmp", bmp(rows, bits=32))
    write("image", "gradient.tga", tga(rows))
    write("image", "gradient-rle.tga", tga(rows, rle=True))
    write("image", "gradient.psd", psd(rows))
    write("image", "gradient-rle.psd", psd(rows, rle=True))
    write("image", "gradient.pic", pic(rows))
    write("image", "gradient.ppm", ppm(rows))
    write("image", "gradient.jpg", oiio("jpg"))
    write("image", "gradient-progressive.jpg", oiio("jpg", ("--attrib", "jpeg:progressive", "1")))
    write("image", "gradient.gif", gif(W, H))
    # Small files whose headers claim huge pictures.
    write("image", "claims-huge.png",
          png(1, 1, [b"\x00\x00\x00\x00"])[:16] + struct.pack(">II", 40000, 40000) + png(1, 1, [b"\x00\x00\x00\x00"])[24:])
    write("image", "claims-huge.hdr", b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 30000 +X 30000\n" + b"\x80\x80\x80\x80" * 4)
    write("image", "claims-huge.psd", b"8BPS" + struct.pack(">H6xHIIHH", 1, 4, 30000, 30000, 8, 3) + struct.pack(">IIIH", 0, 0, 0, 0))


# ---------------------------------------------------------------------------------------------
# Archives: plain zips (the target scrambles them for the reader) and one scrambled blob.

def zip_bytes(members, compression=zipfile.ZIP_DEFLATED, force_zip64=False):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression) as archive:
        for name, data in members:
            info = zipfile.ZipInfo(name, ZIP_TIME)
            info.compress_type = compression
            with archive.open(info, "w", force_zip64=force_zip64) as f:
                f.write(data)
    return buffer.getvalue()


def patch_sizes(data, declared):
    """Replaces the uncompressed size of every central directory entry and local header."""
    data = bytearray(data)
    for signature, offset in ((b"PK\x01\x02", 24), (b"PK\x03\x04", 22)):
        at = data.find(signature)
        while at >= 0:
            struct.pack_into("<I", data, at + offset, declared)
            at = data.find(signature, at + 4)
    return bytes(data)


def archive_seeds():
    effect = [(n, read("effects/zarvel/" + n)) for n in ("fx.js", "config.xml", "zarvel_tone.frag", "zarvel_glow.frag")]
    write("archive", "effect.zip", zip_bytes(effect))
    write("archive", "stored.zip", zip_bytes(effect, zipfile.ZIP_STORED))
    write("archive", "zip64.zip", zip_bytes(effect[:2], force_zip64=True))
    write("archive", "truncated.zip", zip_bytes(effect)[:300])
    write("archive", "empty.zip", zip_bytes([]))
    write("archive", "lying-huge.zip", patch_sizes(zip_bytes(effect[:1]), 0xFFFFFFF0))
    write("archive", "lying-small.zip", patch_sizes(zip_bytes(effect[:1]), 7))
    write("archive", "lying-above-bound.zip", patch_sizes(zip_bytes([("fx.js", b"x" * 64)]), (256 << 20) + 1))
    write("archive", "inflates-1mib.zip", zip_bytes([("fx.js", b"\x00" * (1 << 20))]))
    write("archive", "many-members.zip", zip_bytes([("m%03d.frag" % i, b"%d" % i) for i in range(200)]))
    crc = bytearray(zip_bytes(effect[:1]))
    crc[crc.find(b"PK\x01\x02") + 16] ^= 0xFF
    crc[crc.find(b"PK\x03\x04") + 14] ^= 0xFF
    write("archive", "wrong-crc.zip", bytes(crc))
    names = zip_bytes([("../fx.js", b"up"), ("dir/fx.js", b"in a folder"), ("/config.xml", b"<A>1</A>"),
                       ("bl\u00fcr.frag", b"void main() {}"), ("FX.JS", b"upper")])
    write("archive", "names.zip", names)
    # Names with a NUL byte and with bytes that are no UTF-8, written in place of same-length names.
    raw = zip_bytes([("fx.jsXbad", b"nul"), ("YYYY.frag", b"latin")])
    raw = raw.replace(b"fx.jsXbad", b"fx.js\x00bad").replace(b"YYYY.frag", b"\xff\xfe\xc3(.frag")
    write("archive", "raw-names.zip", raw)
    velmora = os.path.join(ROOT, "build", "release", "tools", "velmora")
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "blob.dat")
        subprocess.run([velmora, "pack", os.path.join(ROOT, "effects", "zarvel"), "-o", out], check=True)
        with open(out, "rb") as f:
            write("archive", "effect-scrambled.blob", f.read())


# ---------------------------------------------------------------------------------------------
# Texts: config.xml, effect scripts before the prelude, shader sources.

def config_seeds():
    write("config", "effect.xml", read("effects/zarvel/config.xml"))
    write("config", "bom-declaration.xml", b"\xef\xbb\xbf<?xml version=\"1.0\"?>\n<MAJOR_VERSION>1</MAJOR_VERSION>")
    write("config", "entities.xml", "<ABOUT>Tests &amp; more &lt;&gt;&quot;&apos; &#65;&#x1F600;</ABOUT><FLAGS> 12 </FLAGS>")
    write("config", "nested.xml", "<root><FLAGS>1</FLAGS></root><FLAGS2>2</FLAGS2>")
    write("config", "kinds.xml", "<!DOCTYPE x><!-- c --><?pi x?><AGEP_ID><![CDATA[a<b]]>tail<x/>more</AGEP_ID>"
                                 "<flags a=\"1\" b='2'>3</flags><EMPTY/>")
    write("config", "unclosed.xml", "<FLAGS>1</FLAGS><ABOUT>text")
    write("config", "text-between.xml", "<FLAGS>1</FLAGS> stray <ABOUT>a</ABOUT>")


def prelude_seeds():
    write("prelude", "effect.js", read("effects/zarvel/fx.js"))
    write("prelude", "import.js", "import Q;\nfunction setup() { Q.V.initParam('a', 1); }\nimport Q;\n")
    write("prelude", "dotted.js", "Q.V.Q.V.Q.Q.V.V.initParam; // preRender\nvar updateUIFlagsX;")
    write("prelude", "empty.js", "")


def shader_seeds():
    write("shader", "tone.frag", read("effects/zarvel/zarvel_tone.frag"))
    write("shader", "glow.frag", read("effects/zarvel/zarvel_glow.frag"))
    write("shader", "calls.frag",
          "uniform sampler2D a;\nuniform samplerCube c;\nuniform samplerCube d;\n"
          "void main() {\n  vec4 x = texture2D (a, vec2(0.0))*texture2DLod(a,vec2(0.5),1.0)+textureCube(c, vec3(1.0));\n"
          "  gl_FragColor = -texture2D(a,vec2(1.0)) + mix(x,texture2D(a, vec2(0.0)), 0.5);\n}\n")
    write("shader", "comment-main.frag", "// main() comes later\nvoid main() { gl_FragColor = vec4(1.0); }")
    write("shader", "edges.frag", "main(texture2D(samplerCube.x samplerCube")


def quantize_seeds():
    def seed(width, height, mode, dither, serpentine, amount, lanes):
        return struct.pack("<HHBBBf", width, height, mode, dither, serpentine, amount) + struct.pack("<%df" % len(lanes), *lanes)

    ramp = [i / 63.0 for i in range(64)]
    specials = [float("nan"), float("inf"), float("-inf"), 1e-40, -1e-40, -0.0, 3.0e38, -2.0, 0.5, 1.0]
    write("quantize", "empty.bin", seed(0, 0, 7, 3, 1, 0.5, []))
    write("quantize", "octree-floyd.bin", seed(16, 16, 7, 2, 1, 0.0, ramp))
    write("quantize", "octree8-plain.bin", seed(5, 3, 2, 0, 0, 0.0, ramp))
    write("quantize", "bitmap-bayer.bin", seed(9, 7, 1, 12, 0, 0.5, ramp))
    write("quantize", "c64-atkinson.bin", seed(17, 4, 13, 5, 1, 0.0, ramp))
    write("quantize", "ega-bayer8.bin", seed(8, 8, 20, 14, 0, 0.3, ramp))
    write("quantize", "specials-stucki.bin", seed(6, 5, 6, 4, 1, float("nan"), specials))
    write("quantize", "specials-palette.bin", seed(3, 3, 21, 0, 0, 1.0, specials))
    write("quantize", "long-row.bin", seed(4096, 1, 4, 10, 1, 0.0, ramp))
    write("quantize", "tall-column.bin", seed(1, 4096, 9, 7, 1, 0.0, ramp))
    write("quantize", "untouched.bin", seed(4, 4, 8, 11, 0, 0.0, specials))


# ---------------------------------------------------------------------------------------------
# Effect scripts: every script function, and the released-argument cases of the engine repairs
# (a further argument's valueOf or toString releases the handle's object, or throws).

OBJECTS = """var S, R, R2, T, U, P, C, L, B, Q, H, G, F;
function setup() {
  P = QV_initParam('amount', QV_Type.FLOAT, 'Amount'); QV_setParamMinMax(P, 0, 2); QV_setParamValue(P, 0.5);
  C = QV_initParam('colour', QV_Type.COLOR, 'Colour'); QV_setParamValue(C, [1, 0.5, 0.25, 1]);
  L = QV_initParam('image', QV_Type.LAYER, 'Layer');
  B = QV_initParam('on', QV_Type.BOOL); QV_setParamValue(B, 1);
  Q = QV_initParam('mode', QV_Type.POPUP, 'Mode'); QV_setParamChoices(Q, 'one|two|three'); QV_setParamValue(Q, 2);
  F = QV_initParam('offset', QV_Type.POINT2D); QV_setParamFlags(F, QV_ParamFlags.ScaleByWidth | QV_ParamFlags.ScaleByHeight);
  G = QV_initParam('group', QV_Type.GROUP_START); QV_initParam('end', QV_Type.GROUP_END);
  QV_setParamPrecision(P, 3); QV_setParamEnabled(F, false); QV_getParamFlags(F);
  S = QV_initShader('pass');
  H = QV_initShader('inline', 'uniform float amount; void main() { gl_FragColor = vec4(amount); }');
}
function prepare() {
  R = QV_initRenderTarget(4, 4, 8); R2 = QV_initRenderTarget(2, 2, 8);
  T = QV_surfaceToTexture(QV_initSurface(2, 2, 8));
  QV_surfaceCopyTo(QV_initSurface(2, 2, 8), T, false);
  U = QV_textureToSurface(QV_getSequenceTexture());
}
"""

RELEASING = """released = [];
function rel(h, v) {
  var f = function () { QV_release(h); released.push(h); return v; };
  return {valueOf: f, toString: function () { return String(f()); }};
}
"""

THROWING = """released = [];
function rel(h, v) {
  var f = function () { QV_release(h); released.push(h); throw new Error('conversion'); };
  return {valueOf: f, toString: f};
}
"""

RELEASED_CALLS = [
    "QV_setParamValue(P, rel(P, 0.5))",
    "QV_setParamValue(C, [1, rel(C, 2), 3, 4])",
    "QV_setParamMinMax(P, rel(P, 1), 2)",
    "QV_setParamMinMax(P, 1, rel(P, 2))",
    "QV_setParamChoices(P, rel(P, 'a|b'))",
    "QV_setParamPrecision(P, rel(P, 2))",
    "QV_setParamEnabled(P, rel(P, 0))",
    "QV_setParamFlags(P, rel(P, 1))",
    "QV_blitRenderTarget(R, rel(R, R2), true, true)",
    "QV_blitRenderTarget(R, rel(R2, R2))",
    "QV_setShaderParam(S, rel(S, P))",
    "QV_setShaderParam(S, rel(P, P))",
    "QV_getShaderParamType(S, rel(S, 'amount'))",
    "QV_renderShader(S, rel(S, R))",
    "QV_renderShader(S, R, true, [0, rel(S, 0), 4, 4])",
    "QV_renderShader(S, R, false, [0, rel(R, 0), 4, 4])",
    "QV_setShaderParamVal(S, rel(S, 'amount'), 0.5)",
    "QV_setShaderParamVal(S, 'amount', rel(S, 0.5))",
    "QV_setShaderParamVal(S, 'colour', [1, 0, rel(S, 0), 1])",
    "QV_setShaderParamVal(S, 'mode', rel(S, 2))",
    "QV_setShaderParamVal(S, 'image', rel(S, T))",
    "QV_setTextureParam(T, rel(T, 10240), 9728)",
    "QV_setTextureParam(T, 10240, rel(T, 9728))",
    "QV_setTextureParam(L, rel(L, 10240), 9728)",
    "QV_setTextureParam(R, 10240, rel(R, 9728))",
    "QV_surfaceQuantize(U, true, rel(U, 8), 1, 0, false)",
    "QV_surfaceQuantize(U, true, 8, 1, rel(U, 0), false)",
    "QV_surfaceQuantize(U, true, 2, rel(T, 3), 0.5, true)",
    "QV_surfaceCopyTo(U, rel(U, R))",
    "QV_surfaceCopyTo(U, rel(T, T), true)",
    "QV_setShaderParamVal(S, 'image', rel(T, T))",
]


def script_seeds():
    write("script", "effect.js", read("effects/zarvel/fx.js").replace(b"QV_initShader(\"zarvel_tone\")", b"QV_initShader(\"pass\")")
          .replace(b"QV_initShader(\"zarvel_glow\")", b"QV_initShader(\"pass\")"))
    write("script", "every-function.js", OBJECTS + """
function preRender(w, h) { QV_setOutputExtent(w + 2, h + 1); }
function updateUIFlags() { QV_setParamEnabled(P, QV_getParamValue(B) != 0); }
function draw() {
  prepare();
  var t = QV_getTime(), e = QV_getContextExtent(), o = QV_getInputOrigin(), d = QV_getSurfaceDim(QV_getSequenceRT());
  QV_setShaderParamVal(S, 'sInput0', QV_getSequenceTexture());
  QV_setShaderParamVal(S, 'image', QV_initTexture('gradient.png'));
  QV_setShaderParamVal(S, 'sky', QV_initTexture('gradient.hdr', 'ignored'));
  QV_setShaderParamVal(S, 'offset', [0.1, 0.2]); QV_setShaderParamVal(S, 'tint', [1, 2, 3]);
  QV_setShaderParamVal(S, 'colour', [1, 0, 0, 1]); QV_setShaderParamVal(S, 'on', true);
  QV_setShaderParam(S, P); QV_setShaderParam(S, Q); QV_getShaderParamType(S, 'amount'); QV_getShaderError(S);
  QV_setTextureParam(T, QV_GL.TEXTURE_MAG_FILTER, QV_GL.NEAREST);
  QV_setTextureParam(L, QV_GL.TEXTURE_WRAP_S, QV_GL.CLAMP_TO_EDGE);
  QV_renderShader(S, R, false, [0, 0, 4, 4]);
  QV_blitRenderTarget(R, R2, true, false);
  var s = QV_textureToSurface(R);
  QV_surfaceQuantize(s, false, 7, 3, 0, true);
  QV_surfaceQuantize(U, true, 13, 14, 0.5, false);
  QV_surfaceCopyTo(s, R2, true);
  QV_surfaceCopyTo(U, QV_surfaceToTexture(U), false);
  QV_renderShader(H, QV_getSequenceRT(), true);
  QV_renderShader(S, QV_getSequenceRT(), false);
  QV_release(s); QV_release(R2); QV_release(0); QV_release(0x7F000001);
}
""")
    write("script", "images.js", "function setup() {}\nfunction draw() {\n" + "".join(
        "  var s%d = QV_textureToSurface(QV_initTexture('%s')); QV_surfaceQuantize(s%d, false, %d, %d, 0.5, true);\n"
        % (i, name, i, 2 + i % 20, 1 + i % 15)
        for i, name in enumerate(["pixel.png", "gradient.png", "gradient.hdr", "gradient.bmp", "gradient.tga",
                                  "gradient.gif", "gradient.jpg", "gradient.psd", "gradient.pic", "gradient.ppm",
                                  "missing.png", "bl\u00fcr.frag"])) + "}\n")
    write("script", "broken-shader.js", "var s;\nfunction setup() { s = QV_initShader('broken'); QV_initShader('lod'); QV_initShader('bl\u00fcr'); }\n"
                                        "function draw() { QV_renderShader(s, QV_getSequenceRT(), false); }\n")
    write("script", "prelude.js", "import Q;\nvar p;\nfunction setup() { p = Q.V.initParam('a', QV_Type.ANGLE); }\n"
                                  "function draw() { Q.V.setParamValue(p, QV_GL.REPEAT); }\n")
    write("script", "throws-at-top.js", "function setup() {}\nfunction draw() {}\nthrow new Error('top');\n")
    for i, call in enumerate(RELEASED_CALLS):
        for kind, helper in (("releases", RELEASING), ("throws", THROWING)):
            write("script", "released-%02d-%s.js" % (i, kind), OBJECTS + helper + "function draw() {\n  prepare();\n  " + call + ";\n}\n")


# ---------------------------------------------------------------------------------------------
# Host sessions: the protocol target's records, byte for byte as it reads them (fuzz/protocol.cpp).

class Session:
    """One session of the protocol target; every instance it opens is taken as made."""

    # The effect's parameters in the host's order: the packaged effect's, then the added kinds.
    PARAMS = ["float", "color", "angle", "float", "point", "float", "checkbox", "float", "color",
              "popup", "checkbox", "group", "layer", "point3d", "popup", "group"]
    OPEN, CLOSE, REOPEN, SET, UI, FRAME, ABOUT, FAULT, CLEAR, REOPEN_SAVED = 0, 1, 2, 3, 4, 5, 8, 9, 10, 11
    NESTED, CYCLES = 12, 13
    # Callbacks a nested command may be sent from (fuzz/protocol.cpp, nestedFrame).
    CHECKOUT_PARAM, CHECKOUT_LAYER, CHECKOUT_LAYER_PIXELS, CHECKOUT_OUTPUT = 0, 1, 2, 3

    def __init__(self, windows=False, premiere=False, bundle_reference=True, version=0, width=1920, height=1080,
                 aspect=0, faults=(), about_before=False, about_after=False):
        self.premiere = premiere
        self.instances = 0
        flags = int(windows) | int(premiere) << 1 | int(not bundle_reference) << 2 | version << 3
        self.out = bytearray([flags]) + struct.pack("<HH", width - 1, height - 1) + bytes([aspect, len(faults)])
        for f in faults:
            self.out += bytes(f)
        self.out += bytes([int(about_before), int(about_after)])

    def op(self, code):
        self.out.append(code)

    def some(self, i=0):
        if self.instances:
            self.out.append(i)

    def open(self):
        self.op(self.OPEN)
        self.instances += 1

    def close(self, i=0):
        self.op(self.CLOSE)
        self.some(i)
        self.instances -= 1

    def reopen(self, i=0):
        self.op(self.REOPEN)
        self.some(i)
        self.instances += 1

    def reopen_saved(self, size_choice, fill, head):
        self.op(self.REOPEN_SAVED)
        self.out += bytes([size_choice, fill, len(head)]) + bytes(head)
        self.instances += 1

    @staticmethod
    def real(value=None, fraction=None, special=None):
        """A value of Input::real: a fraction of the range (0 to 1), a 16.16 number or a special."""
        if special is not None:
            return bytes([220 + special])  # Special[k]: 4 NaN, 5 and 6 infinities, 7 the largest, 9 the least
        if value is not None:
            return bytes([200]) + struct.pack("<i", int(round(value * 65536)))
        return bytes([0]) + struct.pack("<H", int(round(fraction * 65535)))

    @staticmethod
    def settings(scale=0, time=0, step=True, downsample=0, downsample_y=None, aspect=0):
        out = bytes([scale]) + struct.pack("<i", time) + bytes([int(step)])
        if not step:
            out += struct.pack("<H", 32768 + 2)
        out += bytes([downsample, int(downsample_y is None)])
        if downsample_y is not None:
            out += bytes([downsample_y])
        return out + bytes([aspect])

    @staticmethod
    def world(depth, width, height, padding=0, pattern=0, seed=0x12345678):
        """depth: 0, 1, 2 for 8, 16, 32 bits; sides up to 8, 64 or 300 choose the size class."""
        largest = 8 if max(width, height) <= 8 else 64 if max(width, height) <= 64 else 300
        out = bytes([depth, {8: 0, 64: 160, 300: 240}[largest]])
        for side in (width, height):
            out += struct.pack("<H", side - 1) if largest == 300 else bytes([side - 1])
        return out + bytes([padding, pattern]) + struct.pack("<I", seed)

    def set(self, index, value, user=False, instance=0, settings=None):
        self.op(self.SET)
        self.out.append(index - 1)
        self.out += value
        self.out.append(int(user))
        if user and self.PARAMS[index - 1] not in ("group", "point3d") and self.instances:
            self.some(instance)
            self.out += settings or self.settings()

    def ui(self, instance=0, settings=None):
        self.op(self.UI)
        if self.instances:
            self.some(instance)
            self.out += settings or self.settings()

    def frame(self, world, settings=None, smart=False, instance=0):
        self.op(self.FRAME)
        self.some(instance)
        self.out += world + (settings or self.settings())
        if not self.premiere:
            self.out.append(int(smart))

    def frame_input(self, world, settings=None, smart=False):
        out = world + (settings or self.settings())
        if not self.premiere:
            out += bytes([int(smart)])
        return out

    def nested(self, outer, inner, during, skip, nested_world, outer_world, ui=False, nested_smart=False,
               outer_smart=False):
        """A frame of instance outer with instance inner's frame (or UI update) sent from inside it.

        inner counts the instances other than outer."""
        self.op(self.NESTED)
        self.out += bytes([outer, inner, during, skip, int(ui)])
        self.out += self.frame_input(nested_world, smart=nested_smart)
        self.out += self.frame_input(outer_world, smart=outer_smart)

    def cycles(self, count, world, settings=None, smart=False, save=False):
        self.op(self.CYCLES)
        self.out.append(count - 1)
        self.out += self.frame_input(world, settings, smart)
        self.out.append(int(save))

    def bytes(self):
        return bytes(self.out)


def protocol_seeds():
    w = Session.world
    s = Session()
    s.open()
    s.frame(w(0, 8, 6))
    s.close()
    write("protocol", "after-effects-frame.bin", s.bytes())

    s = Session(about_before=True, about_after=True)
    s.open()
    for depth in range(3):
        s.frame(w(depth, 7, 5, padding=2, pattern=1), smart=True)
    s.frame(w(2, 1, 1, pattern=3), Session.settings(downsample=6, aspect=7), smart=True)
    s.op(Session.ABOUT)
    write("protocol", "smart-every-depth.bin", s.bytes())

    s = Session(windows=True, premiere=True, version=1)
    s.open()
    s.frame(w(1, 33, 17, padding=3, pattern=1), Session.settings(scale=3, time=1001, downsample=1))
    s.ui()
    s.frame(w(2, 64, 9, pattern=0))
    write("protocol", "premiere-module.bin", s.bytes())

    # Every kind of parameter set, told to the instance, then a frame with the layer.
    s = Session(windows=True)
    s.open()
    r = Session.real
    s.set(1, r(fraction=0.25), user=True)
    s.set(2, r(fraction=1) + r(fraction=0.5) + r(fraction=0) + r(fraction=1), user=True)
    s.set(3, r(value=-725.5), user=True)
    s.set(5, r(fraction=0.6) + r(fraction=0.4), user=True)
    s.set(7, b"\x01", user=True)
    s.set(10, b"\x04", user=True)
    s.set(11, b"\x00", user=True)
    s.set(13, b"\x01" + w(0, 5, 3, pattern=1), user=True)
    s.set(14, r(fraction=0.3) + r(fraction=0.7) + r(special=4))
    s.set(15, b"\x02", user=True)
    s.ui()
    s.frame(w(1, 12, 10, padding=1, pattern=1))
    s.frame(w(2, 12, 10, pattern=0), smart=True)
    write("protocol", "every-parameter.bin", s.bytes())

    # The frame on: the output grows by the border, which scales with the downsampling.
    s = Session()
    s.open()
    s.set(7, b"\x01")
    s.set(8, r(fraction=0.2))
    s.set(10, b"\x05")
    s.frame(w(0, 40, 30, pattern=1), Session.settings(downsample=3))
    s.frame(w(2, 40, 30, pattern=0), Session.settings(downsample=1), smart=True)
    write("protocol", "border.bin", s.bytes())

    # Values at the edges of their types: NaN, infinities, the largest doubles.
    s = Session(premiere=True)
    s.open()
    for index, kind in enumerate(Session.PARAMS, 1):
        value = {"float": r(special=4), "angle": r(special=7), "color": r(special=5) * 4,
                 "point": r(special=6) + r(special=4), "point3d": r(special=9) * 3, "popup": b"\xff",
                 "checkbox": b"\x01", "layer": b"\x01" + w(2, 1, 1, pattern=3), "group": b""}[kind]
        s.set(index, value, user=kind != "group")
    s.frame(w(2, 3, 2, pattern=3), Session.settings(scale=7, time=-2 ** 31, step=False, downsample=6, downsample_y=7))
    s.frame(w(0, 300, 1, padding=8))
    write("protocol", "extremes.bin", s.bytes())

    # Saved and opened again, from the instance's own bytes and from damaged ones.
    s = Session()
    s.open()
    s.set(3, r(value=90))
    s.reopen()
    s.reopen_saved(7, 0, [0, 0, 0, 1])
    s.reopen_saved(3, 0xFF, [])
    s.frame(w(0, 4, 4), instance=1)
    s.frame(w(0, 4, 4), instance=2)
    s.frame(w(0, 4, 4), instance=3)
    s.close(1)
    s.close(0)
    s.frame(w(1, 2, 2))
    write("protocol", "save-and-reopen.bin", s.bytes())

    # Frames with another instance's frame or UI update sent from inside their callbacks.
    s = Session()
    s.open()
    s.open()
    s.frame(w(2, 6, 4), instance=0)
    s.frame(w(2, 5, 3), instance=1)
    s.nested(0, 0, Session.CHECKOUT_PARAM, 1, w(2, 5, 3), w(2, 6, 4))
    s.nested(1, 0, Session.CHECKOUT_PARAM, 0, w(0, 7, 7, pattern=1), w(1, 4, 4), nested_smart=True, outer_smart=True)
    s.nested(0, 0, Session.CHECKOUT_OUTPUT, 0, w(2, 3, 3), w(2, 3, 3), ui=True, outer_smart=True)
    s.nested(0, 0, Session.CHECKOUT_LAYER, 1, w(0, 8, 2), w(0, 2, 8), outer_smart=True)
    write("protocol", "nested-frames.bin", s.bytes())

    # Instances made, given a frame and closed again, saved as After Effects saves or not: what
    # their frames made goes with them, so that the heap stays where it was.
    s = Session()
    for save in (False, True, False, True, False):
        s.cycles(4, w(2, 300, 300, pattern=1), save=save)
    write("protocol", "instance-cycles.bin", s.bytes())
    s = Session(windows=True, premiere=True)
    for _ in range(2):
        s.cycles(4, w(2, 300, 300, pattern=0), save=True)
    write("protocol", "instance-cycles-premiere.bin", s.bytes())

    # Withheld suites and failing callbacks, before the set-up and between frames. A fault's first
    # byte below 24 names a callback (fuzz/protocol.cpp, Faultable), 24 to 47 a suite withheld.
    checkout_param, new_handle, register, checkout_layer, checkout_output = 2, 9, 14, 19, 21
    s = Session(faults=[(24 + 10, 0, 0, 0), (register, 0, 0, 0)])
    s.open()
    s.frame(w(0, 4, 4))
    write("protocol", "registration-refused.bin", s.bytes())
    s = Session(faults=[(24 + 0, 0, 0, 0), (24 + 2, 0, 0, 0)])
    s.open()
    s.frame(w(0, 4, 4))
    write("protocol", "suites-withheld.bin", s.bytes())
    s = Session()
    s.open()
    for fault in [(checkout_param, 1, 3, 1), (checkout_layer, 2, 0, 0), (checkout_output, 255, 0, 1),
                  (new_handle, 0, 0, 1)]:
        s.op(Session.FAULT)
        s.out += bytes(fault)
        s.frame(w(0, 4, 4), smart=True)
        s.frame(w(1, 4, 4))
        s.open()
    s.op(Session.CLEAR)
    s.frame(w(0, 4, 4))
    write("protocol", "failing-callbacks.bin", s.bytes())


SEEDS = {"image": image_seeds, "archive": archive_seeds, "config": config_seeds, "prelude": prelude_seeds,
         "shader": shader_seeds, "quantize": quantize_seeds, "script": script_seeds, "protocol": protocol_seeds}


def main():
    # Targets named on the command line, or every one.
    for target in sys.argv[1:] or SEEDS:
        SEEDS[target]()
    total = sum(len(files) for _, _, files in os.walk(CORPUS))
    print("wrote %d seeds into %s" % (total, CORPUS), file=sys.stderr)


if __name__ == "__main__":
    main()

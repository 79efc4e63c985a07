"""Writers of stored (uncompressed) .rar and .lzh archives for the tests.

No Debian tool creates these formats, so the tests build their fixtures
themselves: a RAR 1.5-4.x archive with method "store" and an LHA level-0
archive with method -lh0-. Members are (name, bytes) pairs; a name may hold
"/" to put the member in a subdirectory.
"""
import struct
import time
import zlib


def _dos_time(t=None):
    tm = time.localtime(t if t is not None else time.time())
    date = ((tm.tm_year - 1980) << 9) | (tm.tm_mon << 5) | tm.tm_mday
    clock = (tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec // 2)
    return clock, date


def _rar_block(head_type, flags, body):
    # The header CRC is the low 16 bits of the CRC-32 of everything after it.
    size = 7 + len(body)
    rest = struct.pack("<BHH", head_type, flags, size) + body
    crc = zlib.crc32(rest) & 0xFFFF
    return struct.pack("<H", crc) + rest


def rar_bytes(members):
    out = bytearray(b"Rar!\x1a\x07\x00")
    out += _rar_block(0x73, 0, struct.pack("<HI", 0, 0))
    clock, date = _dos_time()
    for name, data in members:
        raw = name.replace("/", "\\").encode("utf-8")
        body = struct.pack(
            "<IIBIIBBHI",
            len(data),            # packed size
            len(data),            # unpacked size
            0,                    # host: MS-DOS
            zlib.crc32(data) & 0xFFFFFFFF,
            (date << 16) | clock,
            20,                   # version needed: 2.0
            0x30,                 # method: store
            len(raw),
            0x20,                 # attributes: archive
        ) + raw
        # 0x8000: a data area follows the header.
        out += _rar_block(0x74, 0x8000, body) + data
    out += _rar_block(0x7B, 0x4000, b"")
    return bytes(out)


def _crc16(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def lzh_bytes(members):
    out = bytearray()
    clock, date = _dos_time()
    for name, data in members:
        raw = name.replace("/", "\\").encode("utf-8")
        fields = b"-lh0-" + struct.pack("<IIHHBBB", len(data), len(data), clock, date, 0x20, 0, len(raw))
        fields += raw + struct.pack("<H", _crc16(data))
        out += struct.pack("<BB", len(fields), sum(fields) & 0xFF) + fields + data
    out += b"\x00"
    return bytes(out)


def write_rar(path, members):
    with open(path, "wb") as f:
        f.write(rar_bytes(members))


def write_lzh(path, members):
    with open(path, "wb") as f:
        f.write(lzh_bytes(members))

"""Prints the working folder of a Windows shortcut (.lnk), empty if it has none.

   shortcut_folder.py FILE.lnk
"""
import struct
import sys

data = open(sys.argv[1], "rb").read()
flags = struct.unpack_from("<I", data, 0x14)[0]
position = 0x4C  # after the header
if flags & 0x01:  # a list of item identifiers, sized
    position += 2 + struct.unpack_from("<H", data, position)[0]
if flags & 0x02:  # where the target is, sized
    position += struct.unpack_from("<I", data, position)[0]
unicode = flags & 0x80
texts = {}
# The texts that follow, each present when its flag is set, in this order.
for flag, name in ((0x04, "name"), (0x08, "relative path"), (0x10, "working folder"),
                   (0x20, "arguments"), (0x40, "icon")):
    if flags & flag:
        count = struct.unpack_from("<H", data, position)[0]
        position += 2
        size = count * 2 if unicode else count
        raw = data[position:position + size]
        position += size
        texts[name] = raw.decode("utf-16-le" if unicode else "latin-1").rstrip("\0")
print(texts.get("working folder", ""))

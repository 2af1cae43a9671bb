"""Gives a PE file of odd length one zero byte more at its end, and the
checksum in its optional header that goes with the new length.

The checksum is the sum of the file's 16-bit little-endian words, the
checksum field counted as zero and every carry folded back in, plus the
file's length. Windows, and the GNU binary tools that write the checksum
when they strip a file, count a last odd byte as a word of its own;
osslsigncode does not, and reports the checksum of such a file as invalid.
At an even length every tool computes the same checksum. The zero byte
adds nothing to the sum; Windows reads nothing of a file beyond its
sections and tables, and a signature, when one is added, goes after it.

Usage: pe_even_length.py FILE"""

import array
import struct
import sys

# Where the offset of the PE signature lies, and where the checksum lies
# behind that signature: 4 bytes of signature, 20 of file header, then 64
# bytes into the optional header (PE32 and PE32+ alike).
PE_OFFSET_FIELD = 0x3C
CHECKSUM_BEHIND_SIGNATURE = 4 + 20 + 64


def checksum_offset(data):
    (signature,) = struct.unpack_from("<I", data, PE_OFFSET_FIELD)
    if data[signature:signature + 4] != b"PE\0\0":
        raise SystemExit("pe_even_length: not a PE file")
    return signature + CHECKSUM_BEHIND_SIGNATURE


def pe_checksum(data, offset):
    """The checksum of data, of even length, with the field at offset as 0."""
    words = array.array("H", data[:offset] + bytes(4) + data[offset + 4:])
    if sys.byteorder == "big":
        words.byteswap()
    total = sum(words)
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(data)


def main(path):
    with open(path, "rb") as file:
        data = bytearray(file.read())
    if len(data) % 2 == 0:
        return
    data.append(0)
    offset = checksum_offset(data)
    struct.pack_into("<I", data, offset, pe_checksum(data, offset))
    with open(path, "wb") as file:
        file.write(data)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    main(sys.argv[1])

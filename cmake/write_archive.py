"""Writes a directory as a zip or tar.gz archive whose bytes depend on the
files' contents and names only: entries sorted by path, every time stamp
the one given, owner root and no owner names, modes 0755 for executables
and directories and 0644 for the rest, and no time stamp or file name in
the gzip header. Two runs over the same files give the same archive, on
any machine.

Usage: write_archive.py ROOT TOP_NAME OUTPUT SECONDS_SINCE_1970
ROOT holds the package's files; they go into the archive under TOP_NAME/.
The format follows OUTPUT's suffix (.zip or .tar.gz)."""

import gzip
import io
import os
import stat
import sys
import tarfile
import time
import zipfile

# The earliest time a zip entry can state.
ZIP_EPOCH = 315532800  # 1980-01-01T00:00:00Z


def entries(root):
    """(relative path, is directory) of everything under root, sorted."""
    found = []
    for directory, subdirectories, files in os.walk(root):
        relative = os.path.relpath(directory, root)
        for name in subdirectories:
            found.append((os.path.normpath(os.path.join(relative, name)), True))
        for name in files:
            found.append((os.path.normpath(os.path.join(relative, name)), False))
    return sorted(found)


def mode_of(path, is_directory):
    if is_directory or os.stat(path).st_mode & stat.S_IXUSR:
        return 0o755
    return 0o644


def write_tar(root, top, output, seconds):
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for relative, is_directory in [(".", True)] + entries(root):
            path = os.path.join(root, relative)
            info = tarfile.TarInfo(os.path.normpath(os.path.join(top, relative)))
            info.mtime = seconds
            info.mode = mode_of(path, is_directory)
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            if is_directory:
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            else:
                info.size = os.path.getsize(path)
                with open(path, "rb") as content:
                    tar.addfile(info, content)
    with open(output, "wb") as out:
        with gzip.GzipFile(filename="", mode="wb", fileobj=out, mtime=0,
                           compresslevel=9) as compressed:
            compressed.write(data.getvalue())


def write_zip(root, top, output, seconds):
    stamp = time.gmtime(max(seconds, ZIP_EPOCH))[:6]
    with zipfile.ZipFile(output, "w") as archive:
        for relative, is_directory in [(".", True)] + entries(root):
            path = os.path.join(root, relative)
            name = os.path.normpath(os.path.join(top, relative)).replace(
                os.sep, "/")
            info = zipfile.ZipInfo(name + "/" if is_directory else name, stamp)
            info.create_system = 3  # Unix, so that the modes below count
            kind = stat.S_IFDIR if is_directory else stat.S_IFREG
            info.external_attr = (kind | mode_of(path, is_directory)) << 16
            if is_directory:
                archive.writestr(info, b"")
                continue
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as content:
                archive.writestr(info, content.read(), zipfile.ZIP_DEFLATED, 9)


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    root, top, output, seconds = sys.argv[1:]
    if output.endswith(".zip"):
        write_zip(root, top, output, int(seconds))
    elif output.endswith(".tar.gz"):
        write_tar(root, top, output, int(seconds))
    else:
        sys.exit("write_archive.py: %s is neither .zip nor .tar.gz" % output)


if __name__ == "__main__":
    main()

"""Builds the code blocks of the documentation as a reader would copy
them, so that what README.md and docs/*.md show keeps compiling and
running: every fenced block whose info string starts with a language that
--language names.

  c      C99 against the public header, with -Wall -Wextra -Wpedantic
         -Werror, by every --compiler. A block with a main() is linked
         and run (under --emulator, if given) in a directory that holds
         it and a copy of --module, and must end with status 0; any other
         block is only compiled. A word windows or linux after the
         language keeps the block to that --system.
  cmake  a part of the CMakeLists.txt of a host program my_host (the
         package's examples/linked_host.c), configured and built against
         the unpacked --package with --cmake and each --cmake-option.
  sh     commands for a shell, most of them against a running server:
         checked for syntax only.

Every fenced block must name one of these languages, so that none goes
unchecked; and each language checked must have a block for the system.

Usage: doc_snippets.py --source-dir DIR --work-dir DIR --system SYSTEM
       --language LANGUAGE... [--compiler COMMAND... --module FILE
       [--emulator WORD...] [--library NAME...]]
       [--cmake CMAKE --package DIR --generator NAME [--cmake-option OPTION...]]
"""

import argparse
import glob
import os
import re
import shlex
import shutil
import subprocess
import sys

LANGUAGES = ("c", "cmake", "sh")
SYSTEMS = ("windows", "linux")
C_FLAGS = ["-std=c99", "-Wall", "-Wextra", "-Wpedantic", "-Werror"]
FENCE = re.compile(r"^( *)(`{3,}|~{3,})[ \t]*(.*)$")
MAIN = re.compile(r"\bint\s+main\s*\(")


class Block:
    """One fenced block: where it starts, its language, the words after
    the language and its text, unindented as far as its fence was."""

    def __init__(self, where, info, lines):
        words = info.split()
        self.where = where
        self.language = words[0] if words else ""
        self.tags = words[1:]
        self.text = "".join(line + "\n" for line in lines)

    def name(self):
        """A file name for the block: its document and line."""
        return re.sub(r"[^A-Za-z0-9]+", "_", self.where)


def unindented(line, indent):
    """line without up to indent leading spaces."""
    spaces = len(line) - len(line.lstrip(" "))
    return line[min(spaces, indent):]


def fenced_blocks(path, shown):
    """Every fenced block of the Markdown file at path; shown names the
    file in messages."""
    blocks = []
    opening = None
    for number, line in enumerate(open(path, encoding="utf-8"), 1):
        line = line.rstrip("\n")
        fence = FENCE.match(line)
        if opening is None:
            if fence and "`" not in fence.group(3):
                opening = (number, fence.group(1), fence.group(2),
                           fence.group(3), [])
            continue
        start, indent, marker, info, lines = opening
        closing = (fence and fence.group(3).strip() == ""
                   and fence.group(2)[0] == marker[0]
                   and len(fence.group(2)) >= len(marker))
        if closing:
            blocks.append(Block(f"{shown}:{start}", info, lines))
            opening = None
        else:
            lines.append(unindented(line, len(indent)))
    if opening is not None:
        sys.exit(f"{shown}:{opening[0]}: a fenced block that never ends")
    return blocks


def documents(source_dir):
    """README.md and docs/*.md, as (path, name relative to the tree)."""
    paths = [os.path.join(source_dir, "README.md")]
    paths += sorted(glob.glob(os.path.join(source_dir, "docs", "*.md")))
    return [(p, os.path.relpath(p, source_dir)) for p in paths]


def run(what, command, cwd=None):
    """Runs command; returns None, or a message naming what failed."""
    try:
        done = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=120)
    except (OSError, subprocess.TimeoutExpired) as error:
        return f"{what}: {error}"
    if done.returncode != 0:
        output = done.stdout.decode(errors="replace")
        return f"{what}: status {done.returncode}\n{output}"
    return None


def check_c(block, options, directory, compiler):
    """Compiles block with compiler, and links and runs it if it is a
    program."""
    source = os.path.join(directory, block.name() + ".c")
    with open(source, "w", encoding="utf-8") as out:
        out.write(block.text)
    command = shlex.split(compiler) + C_FLAGS + [
        "-I", os.path.join(options.source_dir, "include"), source]
    if not MAIN.search(block.text):
        return run(f"compiling with {compiler}",
                   command + ["-c", "-o", source + ".o"])
    program = os.path.join(directory, block.name())
    if options.system == "windows":
        program += ".exe"
    libraries = ["-l" + name for name in options.library]
    failure = run(f"building with {compiler}",
                  command + ["-o", program] + libraries)
    return failure or run(f"running the program built with {compiler}",
                          options.emulator + [program], cwd=directory)


def check_cmake(block, options, directory):
    """Configures and builds block as part of a host's CMakeLists.txt."""
    project = os.path.join(directory, block.name())
    os.makedirs(project)
    host = os.path.join(options.package, "examples", "linked_host.c")
    with open(os.path.join(project, "CMakeLists.txt"), "w",
              encoding="utf-8") as out:
        out.write("cmake_minimum_required(VERSION 3.16)\n"
                  "project(doc_snippet C)\n"
                  f"add_executable(my_host \"{host}\")\n" + block.text)
    build = os.path.join(project, "build")
    failure = run("configuring", [
        options.cmake, "-S", project, "-B", build, "-G", options.generator,
        "-DCMAKE_PREFIX_PATH=" + options.package] + options.cmake_option)
    return failure or run("building", [options.cmake, "--build", build])


def check_sh(block, directory):
    """Checks block's commands for the shell's syntax."""
    script = os.path.join(directory, block.name() + ".sh")
    with open(script, "w", encoding="utf-8") as out:
        out.write(block.text)
    return run("checking the syntax", ["sh", "-n", script])


def checks_of(block, options, program_directories):
    """The failures of block's checks, one for each compiler for C."""
    if block.language == "c":
        return [check_c(block, options, directory, compiler)
                for compiler, directory in program_directories.items()]
    if block.language == "cmake":
        return [check_cmake(block, options, options.work_dir)]
    return [check_sh(block, options.work_dir)]


def program_directories(options):
    """A directory for each compiler's programs, with a copy of the
    module beside them, where a host finds it."""
    directories = {}
    for index, compiler in enumerate(options.compiler):
        directory = os.path.join(options.work_dir, f"compiler{index}")
        os.makedirs(directory)
        shutil.copy(options.module, directory)
        directories[compiler] = directory
    return directories


def wrong_language(block):
    """Why block cannot be checked, or None."""
    if block.language not in LANGUAGES:
        return (f"{block.where}: a fenced block must name one of the "
                f"languages {', '.join(LANGUAGES)}, not "
                f"'{block.language}'")
    unknown = [tag for tag in block.tags if tag not in SYSTEMS]
    if unknown or (block.tags and block.language != "c"):
        return f"{block.where}: unknown words after the language: {block.tags}"
    return None


def for_system(block, system):
    """Whether block applies to system."""
    return not block.tags or system in block.tags


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--system", required=True, choices=SYSTEMS)
    parser.add_argument("--language", action="append", required=True,
                        choices=LANGUAGES)
    parser.add_argument("--compiler", action="append", default=[])
    parser.add_argument("--module")
    parser.add_argument("--emulator", action="append", default=[])
    parser.add_argument("--library", action="append", default=[])
    parser.add_argument("--cmake")
    parser.add_argument("--package")
    parser.add_argument("--generator")
    parser.add_argument("--cmake-option", action="append", default=[])
    options = parser.parse_args()
    if "c" in options.language and not (options.compiler and options.module):
        parser.error("C blocks need --compiler and --module")
    if "cmake" in options.language and not (
            options.cmake and options.package and options.generator):
        parser.error("cmake blocks need --cmake, --package and --generator")
    return options


def main():
    options = parse_arguments()
    blocks = [block for path, shown in documents(options.source_dir)
              for block in fenced_blocks(path, shown)]
    failures = [text for text in map(wrong_language, blocks) if text]
    shutil.rmtree(options.work_dir, ignore_errors=True)
    os.makedirs(options.work_dir)
    directories = program_directories(options)
    checked = set()
    for block in blocks:
        if (block.language not in options.language
                or not for_system(block, options.system)):
            continue
        checked.add(block.language)
        found = [f"{block.where}: {text}"
                 for text in checks_of(block, options, directories) if text]
        if not found:
            print(f"{block.where}: {block.language} block: ok")
        failures += found
    for language in sorted(set(options.language) - checked):
        failures.append(f"no {language} block for {options.system} in "
                        "README.md or docs/*.md")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

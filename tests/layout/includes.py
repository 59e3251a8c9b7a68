#!/usr/bin/env python3
"""Checks that includes run one way between the code's rooms.

    tests/layout/includes.py [SOURCE_DIR]

Every quoted include of a file under internal/ or cmd/ must name a room that the file's own
room may use (ALLOWED below). Exit status 0 when all do, 1 naming each that does not.
"""
import pathlib
import re
import sys

# A file's room is the longest of these that its path under internal/ (or cmd/) begins with.
ALLOWED = {
    "platform": {"platform"},
    "platform/tls": {"platform", "platform/tls"},
    "platform/xml": {"platform", "platform/xml"},
    "platform/http": {"platform", "platform/tls", "platform/http"},
    "debian": {"platform", "debian"},
    "audit": {"platform", "debian", "audit"},
    "resource/dsa": {"platform", "platform/tls", "platform/http", "platform/xml", "debian",
                     "resource/dsa"},
    "cmd/kestrel": {"platform", "resource/dsa"},
    "cmd/kestrel-audit": {"platform", "audit"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def room_of(path):
    """The room of an include's target or a file, by its folder: the longest known one."""
    folder = str(pathlib.PurePosixPath(path).parent)
    best = None
    for room in ALLOWED:
        if folder == room or folder.startswith(room + "/"):
            if best is None or len(room) > len(best):
                best = room
    return best


def main():
    top = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[2])
    faults = []
    files = 0
    for base, strip in ((top / "internal", top / "internal"), (top / "cmd", top)):
        for path in sorted(base.rglob("*.[ch]pp")):
            files += 1
            own = room_of(path.relative_to(strip).as_posix())
            if own is None:
                faults.append(f"{path.relative_to(top)}: in no known room")
                continue
            for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
                room = room_of(target)
                if room not in ALLOWED[own]:
                    faults.append(f"{path.relative_to(top)}: {own} may not include {target}")
    for fault in faults:
        print(fault)
    if files == 0:
        print(f"no source files under {top}")
        return 1
    print(f"{files} files, {len(faults)} includes that run the wrong way")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

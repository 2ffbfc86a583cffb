#!/usr/bin/env python3
"""Fails on an #include that points up the layer order of the client, or out of the shared code.

Client layers, from the bottom: kit and generated, models, roll, state, services, main, widgets and
tutorial. A file may include its own layer and those below it. app/common links into both programs,
so it includes nothing of theirs and nothing of Qt.
"""
import pathlib
import re
import sys

CLIENT_RANK = {"kit": 0, "generated": 0, "models": 1, "roll": 2, "state": 3, "services": 4,
               "main": 5, "widgets": 6, "tutorial": 6}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
SOURCES = {".h", ".hpp", ".cpp"}


def violations(root: pathlib.Path):
    client = root / "app" / "client"
    common = root / "app" / "common"
    for path in sorted(root.joinpath("app").rglob("*")):
        if path.suffix not in SOURCES or not path.is_file():
            continue
        rel = path.relative_to(root)
        in_client = client in path.parents
        in_common = common in path.parents
        layer = path.relative_to(client).parts[0] if in_client else None
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            bracket, target = match.groups()
            head = target.split("/")[0]
            if in_common:
                if bracket == "<" and head.startswith("Q"):
                    yield f"{rel}:{number}: common includes Qt ({target}); it stays Qt-free"
                elif bracket == '"' and not target.startswith("common/"):
                    yield f"{rel}:{number}: common includes {target}; it includes only itself"
            elif in_client and layer in CLIENT_RANK and bracket == '"' and head in CLIENT_RANK:
                if CLIENT_RANK[head] > CLIENT_RANK[layer]:
                    yield f"{rel}:{number}: {layer} includes {target}; {layer} sits below {head}"


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    found = list(violations(root))
    for line in found:
        print(line)
    print(f"layer check: {len(found)} upward include(s)")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The layout of every class of namespace lockstack in an ABI baseline,
against a later build's (both abidw's XML): the same size, and every data
member of the baseline at the same offset. New members may fill padding.

abidiff cannot say this under abi/suppressions.abignore: libabigail 2.2's
suppression of a member inserted into Stack's padding passes an insertion
that grows the type or moves a member too.

    abi/layout.py BASELINE.abi BUILD.abi
"""
import sys
import xml.etree.ElementTree as ElementTree


def layouts(path):
    """{class name: (size in bits, {member: offset in bits})}, definitions only."""
    found = {}
    for namespace in ElementTree.parse(path).iter("namespace-decl"):
        if namespace.get("name") != "lockstack":
            continue
        for decl in namespace.iter("class-decl"):
            if decl.get("size-in-bits") is None:
                continue  # a declaration only
            members = {}
            for member in decl.findall("data-member"):
                offset = member.get("layout-offset-in-bits")
                if member.get("static") == "yes" or offset is None:
                    continue
                members[member.find("var-decl").get("name")] = int(offset)
            found[decl.get("name")] = (int(decl.get("size-in-bits")), members)
    return found


def differences(baseline, build):
    for name, (size, members) in sorted(baseline.items()):
        if name not in build:
            yield f"{name}: not in the build"
            continue
        built_size, built_members = build[name]
        if built_size != size:
            yield f"{name}: {built_size} bits, was {size}"
        for member, offset in sorted(members.items(), key=lambda item: item[1]):
            if member not in built_members:
                yield f"{name}::{member}: gone"
            elif built_members[member] != offset:
                yield f"{name}::{member}: at bit {built_members[member]}, was {offset}"


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    baseline, build = layouts(sys.argv[1]), layouts(sys.argv[2])
    if not baseline:
        sys.exit(f"layout: no class of namespace lockstack in {sys.argv[1]}")
    found = list(differences(baseline, build))
    for difference in found:
        print(f"layout: {difference}", file=sys.stderr)
    if found:
        sys.exit(f"layout: {sys.argv[2]} does not keep the layout of {sys.argv[1]}")
    print(f"layout: {', '.join(sorted(baseline))} keep the size and offsets of {sys.argv[1]}")


if __name__ == "__main__":
    main()

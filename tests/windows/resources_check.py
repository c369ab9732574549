#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Reads back what Windows shows of a program: its icon, its version resource
and its application manifest; and that every DLL it loads, and every DLL those
load, is either shipped beside it or one of Windows' own.

Usage: resources_check.py VERSION PROGRAM.exe... [--installer SETUP.exe]
Prints one line per fault and exits 1 when there is any."""
import glob
import os
import sys

import pefile

WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"


def resources(pe, type_id):
    """The data of every resource of that type, any name, any language."""
    out = []
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return out
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != type_id:
            continue
        for name in kind.directory.entries:
            for lang in name.directory.entries:
                rva, size = lang.data.struct.OffsetToData, lang.data.struct.Size
                out.append(pe.get_data(rva, size))
    return out


def version_strings(pe):
    strings = {}
    for info in getattr(pe, "FileInfo", []) or []:
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                for key, value in table.entries.items():
                    strings[key.decode()] = value.decode()
    return strings


def check(path, version, program):
    faults = []
    pe = pefile.PE(path)
    if not resources(pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"]) or not resources(pe, pefile.RESOURCE_TYPE["RT_ICON"]):
        faults.append("no icon")
    strings = version_strings(pe)
    if strings.get("ProductName") != "KR29 Updater":
        faults.append("product name %r" % strings.get("ProductName"))
    if not strings.get("FileVersion", "").startswith(version):
        faults.append("file version %r, not %s" % (strings.get("FileVersion"), version))
    manifests = resources(pe, pefile.RESOURCE_TYPE["RT_MANIFEST"])
    if len(manifests) != 1:
        faults.append("%d manifests" % len(manifests))
        return faults
    text = manifests[0].decode("utf-8", "replace")
    wanted = [">true</longPathAware>", WINDOWS_10, "PerMonitorV2"]
    if program:
        wanted.append(">UTF-8</activeCodePage>")
    faults += ["manifest without %s" % w for w in wanted if w not in text]
    return faults


def windows_dlls():
    """The names (lower case) of Windows' own DLLs, as Wine has them."""
    names = set()
    for folder in glob.glob("/usr/lib/*/wine/x86_64-windows") + glob.glob("/usr/lib/wine/x86_64-windows"):
        names.update(name.lower() for name in os.listdir(folder))
    return names


def imports(path):
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    return [entry.dll.decode().lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]


def missing_imports(path, system):
    """The DLLs the program needs, directly or through a shipped DLL, that are
    neither beside it nor Windows' own."""
    folder = os.path.dirname(os.path.abspath(path))
    shipped = {name.lower(): os.path.join(folder, name) for name in os.listdir(folder)}
    faults, seen, queue = [], set(), [path]
    while queue:
        current = queue.pop()
        for dll in imports(current):
            if dll in seen:
                continue
            seen.add(dll)
            if dll in shipped:
                queue.append(shipped[dll])
            elif dll not in system and not dll.startswith(("api-ms-win-", "ext-ms-win-")):  # API sets
                faults.append("needs %s (through %s), which is not shipped" % (dll, os.path.basename(current)))
    return faults


def main(args):
    version = args[0]
    programs, installer = args[1:], None
    if "--installer" in programs:
        at = programs.index("--installer")
        installer = programs[at + 1]
        programs = programs[:at]
    failed = False
    system = windows_dlls()
    if not system:
        print("no Windows DLLs of Wine's to tell Windows' own DLLs by")
        failed = True
    for path, program in [(p, True) for p in programs] + ([(installer, False)] if installer else []):
        faults = check(path, version, program)
        if program:
            faults += missing_imports(path, system)
        for fault in faults:
            print("%s: %s" % (path, fault))
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

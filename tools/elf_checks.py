"""The facts of the built library that its loader sees, each checked in one
place for the build tests (which make dist runs on each install too): it
exports the module's entry point alone, and needs nothing beyond the C
library (no C++ runtime, no libgcc_s, no libpython: the interpreter provides
the Python symbols).

Each check takes the library's bytes and returns its problems, none when the
fact holds."""

from __future__ import annotations

import io

from elftools.elf.dynamic import DynamicSection
from elftools.elf.elffile import ELFFile

ENTRY_POINT = "PyInit_qmr_vlsir"
ALLOWED_NEEDED = frozenset({"libc.so.6"})


def exported_symbols(data: bytes) -> list[str]:
    """The names the library defines in its dynamic symbol table."""
    dynsym = ELFFile(io.BytesIO(data)).get_section_by_name(".dynsym")
    if dynsym is None:
        return []
    return sorted(s.name for s in dynsym.iter_symbols() if s.name and s["st_shndx"] != "SHN_UNDEF")


def needed_libraries(data: bytes) -> list[str]:
    """The library's DT_NEEDED entries, in their order."""
    return [
        tag.needed
        for section in ELFFile(io.BytesIO(data)).iter_sections()
        if isinstance(section, DynamicSection)
        for tag in section.iter_tags()
        if tag.entry.d_tag == "DT_NEEDED"
    ]


def export_problems(data: bytes) -> list[str]:
    exported = exported_symbols(data)
    if exported != [ENTRY_POINT]:
        return [f"the library exports {exported}, not {ENTRY_POINT} alone"]
    return []


def needed_problems(data: bytes) -> list[str]:
    extra = sorted(set(needed_libraries(data)) - ALLOWED_NEEDED)
    if extra:
        return [f"the library needs {extra}"]
    return []

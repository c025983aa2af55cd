"""A user's program typed by the stub distributions alone: tools/check_dist.py
installs quillmere's wheel and quillmere-vlsirtools-stubs into an environment
of their own, with nothing but what they depend on (the vlsir stubs, and
through them protobuf's types; none of the test group, which brings
protobuf's types itself), and runs mypy --strict --warn-unused-ignores over
this file there. Each line needs what one dependency gives, or a name that
stubtest does not compare (a module dunder): a line whose types are lost is
an error, and an expected error that does not come is an unused ignore."""

import io
from typing import assert_type

import vlsir
import vlsirtools
from vlsir.circuit_pb2 import Module, Package

package = Package(domain="example", modules=[Module(name="top")])
# protobuf's Message, from types-protobuf
assert_type(package.SerializeToString(), bytes)
assert_type(package.modules[0].name, str)
assert_type(vlsir.circuit_pb2.Package, type[Package])
package.SerializeToString().decode(1)  # type: ignore[arg-type]

# the vlsir stubs, through the vlsirtools stubs' dependency
vlsirtools.netlist(pkg=package, dest=io.StringIO(), fmt="spice")
vlsirtools.netlist(pkg="not a package", dest=io.StringIO())  # type: ignore[arg-type]
assert_type(vlsirtools.__version__, str)

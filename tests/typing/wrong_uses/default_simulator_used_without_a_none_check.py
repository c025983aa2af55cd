"""The default simulator used without a None check: there is none when no
simulator is found."""

import os
from unittest import mock

from vlsirtools.spice import default

with mock.patch.dict(os.environ, {"PATH": os.devnull}):  # no simulator can be found
    print(default().value)  # type: ignore[union-attr]  # pyright: ignore[reportOptionalMemberAccess]

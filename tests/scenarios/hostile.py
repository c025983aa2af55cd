"""One load by hand in hostile surroundings (broken dependencies, zlib,
__import__, warnings as errors, an allocation failing), seen whole by the
one attempt."""

from __future__ import annotations

from scenarios.environment import Environment
from scenarios.invariant import Seen, attempt


def load_in(environment: Environment) -> Seen:
    return attempt(environment)

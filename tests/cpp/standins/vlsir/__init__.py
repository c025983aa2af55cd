"""A stand-in for vlsir: the real one (protobuf's native code) cannot be
imported again once an interpreter runtime has been finalised."""

import vlsirtools

print(vlsirtools.spice.default() is None)

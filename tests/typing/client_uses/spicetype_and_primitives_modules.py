import vlsirtools

print(vlsirtools.spicetype.SpiceType.MOS, vlsirtools.primitives.package.domain)

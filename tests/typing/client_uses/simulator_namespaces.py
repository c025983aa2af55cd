import vlsirtools

print(vlsirtools.xyce.available(), vlsirtools.spectre.available(), vlsirtools.ngspice.available())

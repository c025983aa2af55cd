import vlsir


def top(package: vlsir.circuit.Package) -> str:
    return package.domain


print(top(vlsir.circuit.Package(domain="hdl21")))

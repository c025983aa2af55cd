from vlsirtools import SpiceType

print(SpiceType.RESISTOR.value)

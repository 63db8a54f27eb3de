"""Smallest end-to-end use of tavrin: import the module and show what it offers."""

import tavrin

print(tavrin.__doc__)
print("public names:", sorted(n for n in dir(tavrin) if not n.startswith("_")))

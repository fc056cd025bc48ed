# Independent reader of a restart file with numpy: prints its length, the step counter, the
# header reals and every block. Arguments: file, header bytes, values per block.
import sys
import numpy as np

path, header, block = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
raw = open(path, "rb").read()
print("length", len(raw))
if header > 0:
    print("step", int(np.frombuffer(raw[:4], dtype="<i4")[0]))
    print("header", *[repr(float(x)) for x in np.frombuffer(raw[4:header], dtype="<f8")])
data = np.frombuffer(raw[header:], dtype="<f8")
if data.size % block:
    print("ragged", data.size)
    sys.exit(1)
for g, row in enumerate(data.reshape(-1, block)):
    print("block", g, *[repr(float(x)) for x in row])

"""Writing the build's generated files: a file is rewritten only when its
bytes change, so that what depends on it is not rebuilt for nothing, and it
is replaced whole, never left half-written."""

import os


def write_if_changed(path, data):
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)

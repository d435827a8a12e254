#!/usr/bin/env python3
"""tools/check-dependencies catches each rule it holds: on a small tree that
keeps every rule it passes, and one include that breaks a rule makes it fail
naming that rule, and only that one.

    tools_check_dependencies_tests.py SOURCE_DIR
"""

import os
import subprocess
import sys
import tempfile

# A tree that keeps every rule: each part includes what it may.
CLEAN = {
    "platform/emu/include/windows.h": "",
    "platform/emu/include/setupapi.h": "",
    "platform/win32.h": "#include <windows.h>\n#include <setupapi.h>\n",
    "platform/mssign32.h": "",
    "platform/emu/core/machine/machine.h": "#include \"core/objects/handles.h\"\n#include <windows.h>\n",
    "platform/emu/dlls/kernel32/file.cpp": "#include \"core/machine/machine.h\"\n#include \"platform/mssign32.h\"\n",
    "common/text.h": "#include \"platform/win32.h\"\n",
    "protocol/pipe_protocol.h": "#include \"common/text.h\"\n",
    "libtarn/core/log.cpp": "#include \"protocol/pipe_protocol.h\"\n#include \"platform/mssign32.h\"\n",
    "installer/main.cpp": "#include \"protocol/pipe_protocol.h\"\n#include \"common/text.h\"\n",
    "cli/main.cpp": "#include \"libtarn/libtarn.h\"\n#include \"installer/main.h\"\n#include <string>\n",
}

# (file, the line added to it, the rule it breaks)
CASES = [
    ("installer/main.cpp", '#include "libtarn/core/unique_handle.h"', "lower-layers-below-library"),
    ("protocol/pipe_protocol.h", '#include <libtarn/core/compiler.h>', "lower-layers-below-library"),
    ("common/text.h", '#include "protocol/pipe_protocol.h"', "common-at-the-bottom"),
    ("libtarn/core/log.cpp", '#include "installer/install_flow.h"', "programs-on-top"),
    ("platform/emu/dlls/kernel32/file.cpp", '#include "libtarn/core/log.h"', "platform-below-product"),
    ("platform/win32.h", '#include "common/text.h"', "platform-below-product"),
    ("cli/main.cpp", '#include "platform/emu/core/machine/machine.h"', "product-through-the-seam"),
    ("libtarn/core/log.cpp", '#ifdef _WIN32\n#  include <Windows.h>\n#endif', "product-through-the-seam"),
    ("platform/emu/core/machine/machine.h", '#include "dlls/kernel32/ansi.h"', "machine-below-dlls"),
    ("platform/emu/core/machine/machine.h", '#include "platform/emu/dlls/modules.h"', "machine-below-dlls"),
]


def run(checker, files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        done = subprocess.run([sys.executable, checker, root], capture_output=True, text=True)
        return done.returncode, done.stdout


def main():
    checker = os.path.join(sys.argv[1], "tools", "check-dependencies")
    failures = []
    code, out = run(checker, CLEAN)
    if code != 0:
        failures.append("the clean tree fails:\n" + out)
    for path, line, rule in CASES:
        files = dict(CLEAN)
        files[path] = files[path] + line + "\n"
        code, out = run(checker, files)
        broken = {l.split(": breaks ")[1].split()[0] for l in out.splitlines() if ": breaks " in l}
        if code == 0 or broken != {rule}:
            failures.append(f"{line!r} in {path}: rc {code}, broke {sorted(broken)}, not [{rule!r}]:\n{out}")
    for failure in failures:
        print("FAILED:", failure)
    print(f"{len(CASES) + 1 - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

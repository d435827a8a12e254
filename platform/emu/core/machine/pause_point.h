// Pause points: a call made to wait at its start until a test lets it go, so
// that an overlap of two processes is certain rather than likely.
//
// "/pause_points/<api>": {"arrived": "<file>", "release": "<file>"} (host
// paths). The first call of <api> on the machine creates "arrived" and waits
// until "release" exists; every later call, in any process, passes.
// "<api>:end" is a point just before the call returns, where a call that
// has one says so.
#pragma once

namespace emu {

void pause_point(const char* api);

}  // namespace emu

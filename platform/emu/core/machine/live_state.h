// The machine's live state: what installations change (the device tree, the
// registry, the driver store), shared by every process of the machine.
//
// Each part is one JSON document, "state/live/<name>.json" under the root, read
// afresh on every use under a shared lock and changed under an exclusive one
// (written aside and renamed into place, so a reader never sees half a
// file). A part starts as a copy of its section of the machine
// configuration; when that section of machine.json is edited, the part
// starts over from it (the configuration stays the starting point).
#pragma once

#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

namespace emu {

// The document of part `name` ("devices", "registry", "driver_store").
// `seed` makes it from the configuration's section; it is called with that
// section (null when the configuration has none).
using StateSeed = std::function<nlohmann::json(const nlohmann::json& section)>;

// The part as it is now. A part that has not changed since the last read is
// not parsed again.
std::shared_ptr<const nlohmann::json> read_state(const char* name, const char* config_pointer, const StateSeed& seed);

// Reads the part, lets `change` modify it and writes it back, all under the
// exclusive lock, so that two processes changing the machine at once lose
// nothing. `change` returns false to leave the file as it was.
void update_state(const char* name, const char* config_pointer, const StateSeed& seed,
                  const std::function<bool(nlohmann::json& state)>& change);

}  // namespace emu

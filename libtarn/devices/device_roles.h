// What a listed device's service makes it: a hub, whose driver every device
// behind it needs, or a composite parent, whose driver serves all its
// interfaces. The list and the tool's warnings go by the same names.
#pragma once

// One of the hub drivers' services (case-insensitive).
bool is_hub_service(const char* service);

// The composite parent driver's service (case-insensitive).
bool is_composite_parent_service(const char* service);

// The local group policy object (CLSID_GroupPolicyObject), which COM serves
// in process.
#pragma once

#include <gpedit.h>

namespace emu {

// A new object for interface `riid` (IUnknown or IGroupPolicyObject).
HRESULT create_group_policy_object(REFIID riid, void** object);

// Objects not yet released, for tests that check nothing leaked.
long live_group_policy_objects();

}  // namespace emu

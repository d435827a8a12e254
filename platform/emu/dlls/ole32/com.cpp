// CoInitializeEx, CoUninitialize and CoCreateInstance (ole32). The one class
// the machine has registered is the local group policy object
// (dlls/ole32/group_policy.cpp); COM must be initialised on the calling
// thread first, as on Windows.
#include <objbase.h>
#include <windows.h>

#include "core/machine/debug.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "dlls/ole32/group_policy.h"

namespace {

// The apartment of this thread: its model and how often it was entered.
thread_local DWORD t_model = 0;
thread_local int t_inits = 0;

}  // namespace

extern "C" const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

extern "C" HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
  if (pvReserved) return E_INVALIDARG;
  if (auto fault = emu::fault_error<"CoInitializeEx">()) return static_cast<HRESULT>(*fault);
  DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
  if (t_inits > 0) {
    if (model != t_model) return RPC_E_CHANGED_MODE;
    ++t_inits;
    return S_FALSE;
  }
  t_model = model;
  t_inits = 1;
  return S_OK;
}

extern "C" void WINAPI CoUninitialize(void) {
  if (t_inits > 0) --t_inits;
}

extern "C" HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                                           LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (auto fault = emu::fault_error<"CoCreateInstance">()) return static_cast<HRESULT>(*fault);
  if (t_inits == 0) return CO_E_NOTINITIALIZED;
  if (rclsid != CLSID_GroupPolicyObject) {
    emu::trace("ole32", "CoCreateInstance: class not registered");
    return REGDB_E_CLASSNOTREG;
  }
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;
  if (!(dwClsContext & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  return emu::create_group_policy_object(riid, ppv);
}

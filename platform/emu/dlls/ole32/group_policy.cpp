// The local group policy object. Its machine section's registry is the
// machine's own HKEY_LOCAL_MACHINE (core/files/registry_store.h), where policies
// such as "Software\Policies\Microsoft\Windows\DeviceInstall\Settings" take
// effect: a value written through the key is in force at once, and Save
// stands for applying it (it fails only through "faults"). Only the local
// machine's object is implemented; the other ways of opening one fail
// loudly.
#include "dlls/ole32/group_policy.h"

#include <windows.h>

#include <atomic>

#include "core/machine/debug.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "core/machine/pause_point.h"
#include "core/processes/elevation.h"

// Implements a reference-counted COM object that gives access to the machine's policy registry. A
// caller gets it from create_group_policy_object, must open it with OpenLocalMachineGPO, and can
// then take the registry key and save. The open flags are kept in the object and decide what the
// later calls allow: GetRegistryKey needs GPO_OPEN_LOAD_REGISTRY, and Save refuses a read-only
// object. A process-wide counter follows the objects from construction to their last Release.
extern "C" const CLSID CLSID_GroupPolicyObject = {
    0xEA502722, 0xA23D, 0x11D1, {0xA7, 0xD3, 0x00, 0x00, 0xF8, 0x75, 0x71, 0xE3}};
extern "C" const IID IID_IGroupPolicyObject = {
    0xEA502723, 0xA23D, 0x11D1, {0xA7, 0xD3, 0x00, 0x00, 0xF8, 0x75, 0x71, 0xE3}};

namespace {

// Raised in the constructor and lowered by the final Release; atomic because objects may be
// created and released on different threads.
std::atomic<long> g_live{0};

// Reports the method by name and fails; the stubs that call this leave their output parameters
// untouched.
HRESULT not_implemented(const char* what) {
  emu::fixme("ole32", "IGroupPolicyObject::%s not implemented", what);
  return E_NOTIMPL;
}

class GroupPolicyObject final : public IGroupPolicyObject {
 public:
  GroupPolicyObject() { ++g_live; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IGroupPolicyObject) {
      *object = static_cast<IGroupPolicyObject*>(this);
      // The pointer handed out carries its own reference, which the caller must give back with
      // Release.
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is taken into a local because refs_ is gone once the object has deleted itself,
    // yet the result is still to be returned.
    long left = --refs_;
    if (left == 0) {
      --g_live;
      delete this;
    }
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE New(LPOLESTR, LPOLESTR, DWORD) override { return not_implemented("New"); }
  HRESULT STDMETHODCALLTYPE OpenDSGPO(LPOLESTR, DWORD) override { return not_implemented("OpenDSGPO"); }
  HRESULT STDMETHODCALLTYPE OpenLocalMachineGPO(DWORD dwFlags) override {
    if (auto fault = emu::fault_error<"OpenLocalMachineGPO">()) return static_cast<HRESULT>(*fault);
    if (dwFlags & ~static_cast<DWORD>(GPO_OPEN_LOAD_REGISTRY | GPO_OPEN_READ_ONLY)) return E_INVALIDARG;
    // Editing the machine's policy is for administrators.
    if (!(dwFlags & GPO_OPEN_READ_ONLY) && !emu::process_elevated()) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    opened_ = true;
    flags_ = dwFlags;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OpenRemoteMachineGPO(LPOLESTR, DWORD) override {
    return not_implemented("OpenRemoteMachineGPO");
  }
  HRESULT STDMETHODCALLTYPE Save(BOOL bMachine, BOOL bAdd, GUID* pGuidExtension, GUID* pGuid) override {
    (void)bAdd;
    if (!opened_ || !pGuidExtension || !pGuid) return E_INVALIDARG;
    if (auto fault = emu::fault_error<"IGroupPolicyObject::Save">()) return static_cast<HRESULT>(*fault);
    if (flags_ & GPO_OPEN_READ_ONLY) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    emu::trace("ole32", "IGroupPolicyObject::Save(%s section)", bMachine ? "machine" : "user");
    emu::pause_point("IGroupPolicyObject::Save");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Delete() override { return not_implemented("Delete"); }
  HRESULT STDMETHODCALLTYPE GetName(LPOLESTR, int) override { return not_implemented("GetName"); }
  HRESULT STDMETHODCALLTYPE GetDisplayName(LPOLESTR, int) override { return not_implemented("GetDisplayName"); }
  HRESULT STDMETHODCALLTYPE SetDisplayName(LPOLESTR) override { return not_implemented("SetDisplayName"); }
  HRESULT STDMETHODCALLTYPE GetPath(LPOLESTR, int) override { return not_implemented("GetPath"); }
  HRESULT STDMETHODCALLTYPE GetDSPath(DWORD, LPOLESTR, int) override { return not_implemented("GetDSPath"); }
  HRESULT STDMETHODCALLTYPE GetFileSysPath(DWORD, LPOLESTR, int) override { return not_implemented("GetFileSysPath"); }
  HRESULT STDMETHODCALLTYPE GetRegistryKey(DWORD dwSection, HKEY* hKey) override {
    if (!hKey) return E_POINTER;
    *hKey = nullptr;
    if (auto fault = emu::fault_error<"IGroupPolicyObject::GetRegistryKey">()) return static_cast<HRESULT>(*fault);
    if (!opened_ || !(flags_ & GPO_OPEN_LOAD_REGISTRY)) return E_FAIL;
    if (dwSection != GPO_SECTION_MACHINE) {
      emu::fixme("ole32", "IGroupPolicyObject::GetRegistryKey: only the machine section is implemented");
      return E_NOTIMPL;
    }
    REGSAM access = (flags_ & GPO_OPEN_READ_ONLY) ? KEY_READ : KEY_ALL_ACCESS;
    LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "", 0, access, hKey);
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
  }
  HRESULT STDMETHODCALLTYPE GetOptions(DWORD*) override { return not_implemented("GetOptions"); }
  HRESULT STDMETHODCALLTYPE SetOptions(DWORD, DWORD) override { return not_implemented("SetOptions"); }
  HRESULT STDMETHODCALLTYPE GetType(GROUP_POLICY_OBJECT_TYPE*) override { return not_implemented("GetType"); }
  HRESULT STDMETHODCALLTYPE GetMachineName(LPOLESTR, int) override { return not_implemented("GetMachineName"); }
  HRESULT STDMETHODCALLTYPE GetPropertySheetPages(HPROPSHEETPAGE**, UINT*) override {
    return not_implemented("GetPropertySheetPages");
  }

 private:
  // Private, so that an object cannot live on the stack or be deleted from outside; Release is the
  // way to end it.
  ~GroupPolicyObject() = default;
  // Starts at 1 for the creator, which create_group_policy_object gives up again.
  std::atomic<long> refs_{1};
  bool opened_ = false;
  DWORD flags_ = 0;
};

}  // namespace

namespace emu {

HRESULT create_group_policy_object(REFIID riid, void** object) {
  auto* gpo = new GroupPolicyObject();
  // On success the count goes from 1 to 2 here and back to 1 at the Release, leaving the caller's
  // reference. On an unknown interface it goes from 1 to 0, so the same Release destroys the
  // object.
  HRESULT hr = gpo->QueryInterface(riid, object);
  gpo->Release();
  return hr;
}

long live_group_policy_objects() { return g_live.load(); }

}  // namespace emu

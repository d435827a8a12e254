// The local group policy object (gpedit) as far as the product calls it.
#pragma once

#include "windows.h"
#include "objbase.h"

#ifdef __cplusplus
extern "C" {
#endif

// Declared here and defined in one source file, so that the program has a single copy of each
// identifier. CoCreateInstance takes both: the CLSID picks the object, the IID the table of
// methods asked for.
extern const CLSID CLSID_GroupPolicyObject;  // {EA502722-A23D-11D1-A7D3-0000F87571E3}
extern const IID IID_IGroupPolicyObject;     // {EA502723-A23D-11D1-A7D3-0000F87571E3}

// Sections of a group policy object.
#define GPO_SECTION_ROOT 0
// The section numbers are plain values, not bits, so they can't be combined; one call addresses
// one section.
#define GPO_SECTION_USER 1
#define GPO_SECTION_MACHINE 2

// OpenLocalMachineGPO / OpenDSGPO flags.
#define GPO_OPEN_LOAD_REGISTRY 0x00000001
#define GPO_OPEN_READ_ONLY 0x00000002

typedef enum _GROUP_POLICY_OBJECT_TYPE {
  GPOTypeLocal = 0,
  // The enumerators after the first count up implicitly: remote is 1, DS 2, local user 3, local
  // group 4. A new one in the middle would renumber those after it.
  GPOTypeRemote,
  GPOTypeDS,
  GPOTypeLocalUser,
  GPOTypeLocalGroup
} GROUP_POLICY_OBJECT_TYPE, *PGROUP_POLICY_OBJECT_TYPE;

typedef void* HPROPSHEETPAGE;

#ifdef __cplusplus
}  // extern "C"

// The methods in the order of the interface's table.
struct IGroupPolicyObject : public IUnknown {
  // Slot 3 of the table, after the three of IUnknown. A call goes by position, so moving or
  // inserting a method would send callers to a different one.
  STDMETHOD(New)(LPOLESTR pszDomainName, LPOLESTR pszDisplayName, DWORD dwFlags) PURE;
  STDMETHOD(OpenDSGPO)(LPOLESTR pszPath, DWORD dwFlags) PURE;
  STDMETHOD(OpenLocalMachineGPO)(DWORD dwFlags) PURE;
  STDMETHOD(OpenRemoteMachineGPO)(LPOLESTR pszComputerName, DWORD dwFlags) PURE;
  STDMETHOD(Save)(BOOL bMachine, BOOL bAdd, GUID* pGuidExtension, GUID* pGuid) PURE;
  STDMETHOD(Delete)() PURE;
  STDMETHOD(GetName)(LPOLESTR pszName, int cchMaxLength) PURE;
  STDMETHOD(GetDisplayName)(LPOLESTR pszName, int cchMaxLength) PURE;
  STDMETHOD(SetDisplayName)(LPOLESTR pszName) PURE;
  STDMETHOD(GetPath)(LPOLESTR pszPath, int cchMaxLength) PURE;
  STDMETHOD(GetDSPath)(DWORD dwSection, LPOLESTR pszPath, int cchMaxPath) PURE;
  STDMETHOD(GetFileSysPath)(DWORD dwSection, LPOLESTR pszPath, int cchMaxPath) PURE;
  // Needs an object opened with GPO_OPEN_LOAD_REGISTRY. The caller closes the key with
  // RegCloseKey.
  STDMETHOD(GetRegistryKey)(DWORD dwSection, HKEY* hKey) PURE;
  STDMETHOD(GetOptions)(DWORD* dwOptions) PURE;
  STDMETHOD(SetOptions)(DWORD dwOptions, DWORD dwMask) PURE;
  STDMETHOD(GetType)(GROUP_POLICY_OBJECT_TYPE* gpoType) PURE;
  STDMETHOD(GetMachineName)(LPOLESTR pszName, int cchMaxLength) PURE;
  STDMETHOD(GetPropertySheetPages)(HPROPSHEETPAGE** hPages, UINT* uPageCount) PURE;

 protected:
  // Protected and not virtual: a delete through the interface pointer doesn't compile, which
  // leaves Release as the way to end an object, and the destructor takes no slot in the table.
  ~IGroupPolicyObject() = default;
};
typedef IGroupPolicyObject* LPGROUPPOLICYOBJECT;
#endif

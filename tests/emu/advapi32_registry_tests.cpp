// advapi32's registry below HKEY_LOCAL_MACHINE and ole32's group policy
// object over it. The registry cases also run under Wine; the group policy
// object is host-only (Wine has no such class: REGDB_E_CLASSNOTREG).
#include "platform/win32.h"

#if !defined(_WIN32)
#include <gpedit.h>

#include "platform/emu/dlls/ole32/group_policy.h"
#endif

#include "tests/support/machine_fixture.h"

namespace {

// Relative to its root, so the same path serves below HKEY_LOCAL_MACHINE and below the root key
// that the group policy object hands out.
const char test_key[] = "SOFTWARE\\libtarn-emu-test\\Settings";

class RegistryTest : public tarn_test::MachineTest {
 protected:
  // RegDeleteKeyA does not remove a key that still has subkeys, so Settings goes before its
  // parent. The results are ignored because a test may have left nothing to delete. The next test
  // relies on this cleanup when it expects a newly created key.
  void TearDown() override {
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, test_key);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\libtarn-emu-test");
    tarn_test::MachineTest::TearDown();
  }

  // Reads a value and accepts it only as a four-byte REG_DWORD. Any other type or size that fits
  // the buffer becomes ERROR_INVALID_DATA, and registry errors such as ERROR_FILE_NOT_FOUND pass
  // through unchanged.
  static LSTATUS query_dword(HKEY key, const char* name, DWORD* value) {
    DWORD type = 0, size = sizeof *value;
    LSTATUS status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    if (status == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof *value)) return ERROR_INVALID_DATA;
    return status;
  }
};

TEST_F(RegistryTest, CreateSetQueryDeleteBelowLocalMachine) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, test_key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, (DWORD)REG_CREATED_NEW_KEY);
  DWORD value = 0;
  EXPECT_EQ(query_dword(key, "DisableSystemRestore", &value), ERROR_FILE_NOT_FOUND);
  DWORD one = 1;
  EXPECT_EQ(RegSetValueExA(key, "DisableSystemRestore", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one),
            ERROR_SUCCESS);
  const char text[] = "caf\xE9";  // ANSI
  EXPECT_EQ(RegSetValueExA(key, "Note", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  // Another opening, another case: the same key and values.
  HKEY again = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "software\\LIBTARN-EMU-TEST\\settings", 0, nullptr, 0,
                            KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &again, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, (DWORD)REG_OPENED_EXISTING_KEY);
  EXPECT_EQ(query_dword(again, "disablesystemrestore", &value), ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);
  char read[16] = {};
  DWORD type = 0, size = sizeof read;
  EXPECT_EQ(RegQueryValueExA(again, "Note", nullptr, &type, reinterpret_cast<BYTE*>(read), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, (DWORD)REG_SZ);
  EXPECT_EQ(size, 5u);
  EXPECT_STREQ(read, text);

  EXPECT_EQ(RegDeleteValueA(again, "DisableSystemRestore"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(again, "DisableSystemRestore"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(query_dword(again, "DisableSystemRestore", &value), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(again), ERROR_SUCCESS);

  HKEY opened = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\libtarn-emu-test\\absent", 0, KEY_QUERY_VALUE, &opened),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x1234))), ERROR_INVALID_HANDLE);
}

// An empty value (REG_NONE, no bytes), as the installer's record of a
// setting that was absent, in the 64-bit view both builds share; flushed.
TEST_F(RegistryTest, AnEmptyValueReadsBackEmptyAndTheKeyFlushes) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, test_key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_SET_VALUE | KEY_QUERY_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(key, "Empty", 0, REG_NONE, nullptr, 0), ERROR_SUCCESS);
  EXPECT_EQ(RegFlushKey(key), ERROR_SUCCESS);
  BYTE data[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  DWORD type = 7, size = sizeof data;
  EXPECT_EQ(RegQueryValueExA(key, "Empty", nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, (DWORD)REG_NONE);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(data[0], 0xAA);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegFlushKey(key), ERROR_INVALID_HANDLE);
}

// The installer's record keys go in the 64-bit view, which the deletion
// names too.
TEST_F(RegistryTest, AKeyIsDeletedInTheViewItWasMadeIn) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, test_key, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyExA(HKEY_LOCAL_MACHINE, test_key, KEY_WOW64_64KEY, 0), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, test_key, 0, KEY_READ | KEY_WOW64_64KEY, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyExA(HKEY_LOCAL_MACHINE, test_key, KEY_WOW64_64KEY, 0), ERROR_FILE_NOT_FOUND);
}


// __wgetmainargs, bound by name as a program binds it.

#if !defined(_WIN32)

TEST_F(RegistryTest, WritingNeedsAnElevatedProcess) {
  configure({{"user", {{"elevated", false}}}});
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, test_key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_ACCESS_DENIED);
  // The configuration puts the value in place directly, since the process was just refused the
  // right to create the key. Reading it must still work.
  configure({{"registry", {{test_key, {{"DisableSystemRestore", 0}}}}}});
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, test_key, 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
  // Starts at 7 so that the expected 0 can only come from the query.
  DWORD value = 7;
  EXPECT_EQ(query_dword(key, "DisableSystemRestore", &value), ERROR_SUCCESS);
  EXPECT_EQ(value, 0u);
  DWORD one = 1;
  // The key was opened with KEY_QUERY_VALUE alone, so this handle carries no right to set values.
  EXPECT_EQ(RegSetValueExA(key, "DisableSystemRestore", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, GroupPolicyMachineSectionIsTheMachineRegistry) {
  IGroupPolicyObject* gpo = nullptr;
  // COM is not initialised on this thread yet, so creation has to fail first; the same call
  // succeeds after CoInitializeEx.
  EXPECT_EQ(CoCreateInstance(CLSID_GroupPolicyObject, nullptr, CLSCTX_INPROC_SERVER, IID_IGroupPolicyObject,
                             reinterpret_cast<void**>(&gpo)),
            CO_E_NOTINITIALIZED);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_GroupPolicyObject, nullptr, CLSCTX_INPROC_SERVER, IID_IGroupPolicyObject,
                             reinterpret_cast<void**>(&gpo)),
            S_OK);
  ASSERT_EQ(gpo->OpenLocalMachineGPO(GPO_OPEN_LOAD_REGISTRY), S_OK);
  HKEY root = nullptr, settings = nullptr;
  ASSERT_EQ(gpo->GetRegistryKey(GPO_SECTION_MACHINE, &root), S_OK);
  ASSERT_EQ(RegCreateKeyExA(root, test_key, 0, nullptr, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &settings,
                            nullptr),
            ERROR_SUCCESS);
  DWORD one = 1;
  EXPECT_EQ(RegSetValueExA(settings, "DisableSystemRestore", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
            ERROR_SUCCESS);
  RegCloseKey(settings);
  GUID extension = {0x35378EAC, 0x683F, 0x11D2, {0xA8, 0x9A, 0x00, 0xC0, 0x4F, 0xBB, 0xCF, 0xA2}};
  GUID tool = {0x3D271CFC, 0x2BC6, 0x4AC2, {0xB6, 0x33, 0x3B, 0xDF, 0xF5, 0xBD, 0xAB, 0x2A}};
  // The first TRUE selects the machine section, the second adds the extension instead of removing
  // it.
  EXPECT_EQ(gpo->Save(TRUE, TRUE, &extension, &tool), S_OK);
  RegCloseKey(root);

  // Saving can fail through faults.
  configure({{"faults", {{"IGroupPolicyObject::Save", 0x80004005u}}}});
  // The configured fault 0x80004005 is the value of E_FAIL, so the same call that just succeeded
  // now returns it.
  EXPECT_EQ(gpo->Save(TRUE, TRUE, &extension, &tool), E_FAIL);
  // A count of 0 means this was the last reference. The live object count then confirms the
  // destruction, before COM is shut down.
  EXPECT_EQ(gpo->Release(), 0u);
  EXPECT_EQ(emu::live_group_policy_objects(), 0);
  CoUninitialize();

  HKEY key = nullptr;
  // Opens the path straight below HKEY_LOCAL_MACHINE, with the policy object gone. Finding the 1
  // written through its root key shows that both lead to the same registry.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, test_key, 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
  DWORD value = 0;
  EXPECT_EQ(query_dword(key, "DisableSystemRestore", &value), ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);
  RegCloseKey(key);
}


#endif

}  // namespace

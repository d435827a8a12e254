// setupapi, cfgmgr32 and the values of driver keys: enumeration of the
// device tree, the buffer-size behaviour of the A and W forms, and the
// errors Windows gives. Cases on configured trees are host-only; the others
// also run under Wine, on Wine's own devices.
#include "platform/win32.h"

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "libtarn/libtarn.h"
#include "tests/emu/child_process.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/wine.h"

namespace fs = std::filesystem;

namespace {


// CM_Get_Device_IDA, bound by name as the product binds it.
class Cfgmgr32 {
 public:
  // Loads the library, then looks the function up in it. If either step fails, get_id_ stays null,
  // and ok() is how a test finds out. The intermediate cast to a plain function pointer keeps
  // compilers from warning about a cast between unrelated function types.
  Cfgmgr32() : module_(LoadLibraryA("Cfgmgr32")) {
    if (module_)
      get_id_ = reinterpret_cast<decltype(CM_Get_Device_IDA)*>(
          reinterpret_cast<void (*)(void)>(GetProcAddress(module_, "CM_Get_Device_IDA")));
  }
  ~Cfgmgr32() {
    // Balances the LoadLibraryA of the constructor; there is nothing to release when the load
    // failed.
    if (module_) FreeLibrary(module_);
  }
  // A copy would free the same module a second time.
  Cfgmgr32(const Cfgmgr32&) = delete;
  Cfgmgr32& operator=(const Cfgmgr32&) = delete;

  bool ok() const { return get_id_ != nullptr; }
  // Calls through the pointer without checking it, so ok() must hold first. The raw result is
  // handed back, which lets tests look at failures as well as successes.
  CONFIGRET get_id(DEVINST device, char* buffer, ULONG length, ULONG flags = 0) const {
    return get_id_(device, buffer, length, flags);
  }
  // A failure is recorded without ending the test, and the empty string returned then shows up in
  // the caller's own comparison. The 256 bytes include the terminator.
  std::string id_of(DEVINST device) const {
    char id[256] = {};
    CONFIGRET cr = get_id(device, id, sizeof id);
    EXPECT_EQ(cr, (CONFIGRET)CR_SUCCESS);
    return cr == CR_SUCCESS ? std::string(id) : std::string();
  }

 private:
  HMODULE module_;
  decltype(CM_Get_Device_IDA)* get_id_ = nullptr;
};

// A device information set, destroyed with the test.
struct device_set {
  // Owns the handle from construction on. INVALID_HANDLE_VALUE is accepted and simply not
  // destroyed, so a failed SetupDiGetClassDevsA can be passed straight in and checked with ok().
  HDEVINFO h;
  explicit device_set(HDEVINFO set) : h(set) {}
  ~device_set() {
    if (h != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(h);
  }
  // A copy would destroy the same set twice.
  device_set(const device_set&) = delete;
  device_set& operator=(const device_set&) = delete;
  bool ok() const { return h != INVALID_HANDLE_VALUE; }
};

// A device's record together with its instance ID. The record is only meaningful along with the
// set it was read from, so that set must outlive its use.
struct member {
  SP_DEVINFO_DATA data;
  std::string id;
};

// Every member of `set`, in order; the enumeration must end with
// ERROR_NO_MORE_ITEMS.
std::vector<member> members_of(HDEVINFO set, const Cfgmgr32& cm) {
  // Indexes count up from 0 until the call fails. Any failure ends the loop, but only
  // ERROR_NO_MORE_ITEMS passes the check, so an enumeration that breaks off early is reported
  // instead of looking like a short list.
  std::vector<member> out;
  for (DWORD i = 0;; ++i) {
    member m{};
    // The size must be filled in before the call: a record with a wrong cbSize is refused, as
    // BadHandlesAndRecordsAreRefused shows.
    m.data.cbSize = sizeof m.data;
    if (!SetupDiEnumDeviceInfo(set, i, &m.data)) {
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_ITEMS);
      break;
    }
    m.id = cm.id_of(m.data.DevInst);
    out.push_back(m);
  }
  return out;
}

// Matches the enumerator part in either case and wants at least one character after the backslash.
// "USB\ROOT_HUB30" passes; "USB\" is too short, and "USBSTOR\X" fails because its fourth character
// is not a backslash.
bool starts_with_usb(const std::string& id) {
  return id.size() > 4 && (id[0] == 'U' || id[0] == 'u') && (id[1] == 'S' || id[1] == 's') &&
         (id[2] == 'B' || id[2] == 'b') && id[3] == '\\';
}

// Asks for the size by offering no buffer, which succeeds by failing with
// ERROR_INSUFFICIENT_BUFFER. The result is in bytes for both forms. 0 means that the call gave any
// other answer, and `type` is then left untouched.
DWORD property_size(HDEVINFO set, SP_DEVINFO_DATA* data, DWORD property, bool wide, DWORD* type = nullptr) {
  DWORD required = 0;
  DWORD t = 0;
  BOOL ok = wide ? SetupDiGetDeviceRegistryPropertyW(set, data, property, &t, nullptr, 0, &required)
                 : SetupDiGetDeviceRegistryPropertyA(set, data, property, &t, nullptr, 0, &required);
  if (ok) return 0;
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return 0;
  if (type) *type = t;
  return required;
}

// Every test gets a freshly bound cm() on top of the machine that MachineTest sets up. The
// optional gives the binding a lifetime that SetUp and TearDown control, instead of that of the
// fixture object.
class SetupApiTest : public tarn_test::MachineTest {
 protected:
  // Bound after the machine is set up, freed before the leak check.
  void SetUp() override {
    tarn_test::MachineTest::SetUp();
    cm_.emplace();
  }
  void TearDown() override {
    cm_.reset();
    tarn_test::MachineTest::TearDown();
  }
  // Valid only between SetUp and TearDown, since it dereferences the optional unchecked.
  const Cfgmgr32& cm() const { return *cm_; }
  std::optional<Cfgmgr32> cm_;
};

TEST_F(SetupApiTest, UsbEnumerationListsUsbDevicesAndEndsWithNoMoreItems) {
  ASSERT_TRUE(cm().ok());
  device_set set(SetupDiGetClassDevsA(nullptr, "USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES));
  ASSERT_TRUE(set.ok()) << GetLastError();
  // An empty list passes as well, so this holds on a machine without USB devices.
  for (const member& m : members_of(set.h, cm())) EXPECT_TRUE(starts_with_usb(m.id)) << m.id;
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  // An index far past the end must give the same error as the first one past it, which members_of
  // has already checked.
  EXPECT_FALSE(SetupDiEnumDeviceInfo(set.h, 100000, &data));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_ITEMS);
}

TEST_F(SetupApiTest, AnEnumeratorNoDeviceHasGivesAnEmptySet) {
  // An unknown enumerator is no error: the call returns a valid set, and the very first index
  // already reports the end.
  device_set set(SetupDiGetClassDevsA(nullptr, "NOSUCHBUS", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES));
  ASSERT_TRUE(set.ok()) << GetLastError();
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  EXPECT_FALSE(SetupDiEnumDeviceInfo(set.h, 0, &data));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_ITEMS);
}

TEST_F(SetupApiTest, WithoutAClassAllClassesAreNeeded) {
  // Clears the last error first, so that a code left by an earlier call cannot satisfy the check
  // below. The other tests do this for the same reason.
  SetLastError(0);
  EXPECT_EQ(SetupDiGetClassDevsA(nullptr, "USB", nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST_F(SetupApiTest, BadHandlesAndRecordsAreRefused) {
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  // Null is refused just like INVALID_HANDLE_VALUE, although only the latter is what a failed
  // SetupDiGetClassDevsA returns.
  for (HDEVINFO bad : {INVALID_HANDLE_VALUE, static_cast<HDEVINFO>(nullptr)}) {
    SetLastError(0);
    EXPECT_FALSE(SetupDiEnumDeviceInfo(bad, 0, &data));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  }
  SetLastError(0);
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(INVALID_HANDLE_VALUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);

  device_set set(SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES));
  ASSERT_TRUE(set.ok());
  // Fills `data` with a real record, which the later calls need: each of them is to fail for the
  // one argument that is wrong and not for the device.
  ASSERT_TRUE(SetupDiEnumDeviceInfo(set.h, 0, &data));

  SP_DEVINFO_DATA short_record = data;
  // A size that fits no record. The same mistake gives different errors: enumeration answers
  // ERROR_INVALID_USER_BUFFER, while the property and key calls further down answer
  // ERROR_INVALID_PARAMETER.
  short_record.cbSize = 5;
  SetLastError(0);
  EXPECT_FALSE(SetupDiEnumDeviceInfo(set.h, 0, &short_record));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_USER_BUFFER);
  SetLastError(0);
  EXPECT_FALSE(SetupDiEnumDeviceInfo(set.h, 0, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);

  char buffer[256];
  SetLastError(0);
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set.h, &short_record, SPDRP_HARDWAREID, nullptr,
                                                 reinterpret_cast<BYTE*>(buffer), sizeof buffer, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);

  SetLastError(0);
  // A failed open returns INVALID_HANDLE_VALUE and not null, so a null check would miss it.
  EXPECT_EQ(SetupDiOpenDevRegKey(set.h, &short_record, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ),
            reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  SetLastError(0);
  // First a bad key type with a good scope, then a bad scope with a good key type; both are
  // reported as ERROR_INVALID_FLAGS.
  EXPECT_EQ(SetupDiOpenDevRegKey(set.h, &data, DICS_FLAG_GLOBAL, 0, 7, KEY_READ),
            reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_FLAGS);
  SetLastError(0);
  EXPECT_EQ(SetupDiOpenDevRegKey(set.h, &data, 9, 0, DIREG_DRV, KEY_READ),
            reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_FLAGS);

  // A number that was not obtained from any open call. Registry functions return their error
  // directly, so the last error is not consulted here.
  HKEY bogus = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x1234));
  EXPECT_EQ(RegQueryValueExA(bogus, "InfPath", nullptr, nullptr, nullptr, nullptr), (LSTATUS)ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(bogus), (LSTATUS)ERROR_INVALID_HANDLE);

  EXPECT_EQ(cm().get_id(123456, buffer, sizeof buffer), (CONFIGRET)CR_NO_SUCH_DEVNODE);
}

TEST_F(SetupApiTest, DestroyingASetTwiceFails) {
  // Held as a bare handle because the test destroys it itself; a device_set would destroy it once
  // more at the end.
  HDEVINFO set = SetupDiGetClassDevsA(nullptr, "USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  SKIP_WHERE_WINE_DIFFERS("a destroyed set can be destroyed again");
  SetLastError(0);
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

// On whatever devices the machine has: the A form counts bytes of ANSI text,
// the W form bytes of UTF-16, and a size query fails with the size needed.
TEST_F(SetupApiTest, RegistryPropertiesGiveTheSizeTheyNeed) {
  device_set set(SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES));
  ASSERT_TRUE(set.ok());
  std::vector<member> members = members_of(set.h, cm());
  ASSERT_FALSE(members.empty());
  // The size checks use the first device only; the loops further down go through all of them.
  SP_DEVINFO_DATA* data = &members[0].data;

  DWORD type = 0;
  // The size covers the terminator of the last ID and the one that ends the list, so a list with
  // any ID in it needs more than 2 bytes.
  DWORD n = property_size(set.h, data, SPDRP_HARDWAREID, false, &type);
  ASSERT_GT(n, 2u);
  EXPECT_EQ(type, (DWORD)REG_MULTI_SZ);
  EXPECT_EQ(property_size(set.h, data, SPDRP_HARDWAREID, true), 2 * n);  // the IDs are ASCII

  std::vector<char> buffer(n + 16, 'z');
  DWORD required = 0;
  SetLastError(0);
  // One byte too few must fail and still report the full size, so that a caller can allocate and
  // try again.
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set.h, data, SPDRP_HARDWAREID, &type,
                                                 reinterpret_cast<BYTE*>(buffer.data()), n - 1, &required));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(required, n);
  required = 0;
  // Exactly the reported size must be enough.
  ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(set.h, data, SPDRP_HARDWAREID, &type,
                                                reinterpret_cast<BYTE*>(buffer.data()), n, &required));
  EXPECT_EQ(required, n);
  // strlen stops at the first ID's terminator, and at least one more byte follows. For a list
  // holding just "ABC", n is 5 and strlen gives 3, which is below 4.
  EXPECT_LT(std::strlen(buffer.data()), n - 1);  // the first ID ends inside the list

  // Configuration flags are a REG_DWORD wherever a device has them.
  int with_flags = 0;
  for (member& m : members) {
    DWORD flags = 0xFFFFFFFF;
    if (!SetupDiGetDeviceRegistryPropertyA(set.h, &m.data, SPDRP_CONFIGFLAGS, &type, reinterpret_cast<BYTE*>(&flags),
                                           sizeof flags, &required)) {
      // A device without the property must answer ERROR_INVALID_DATA; any other failure counts
      // against the test.
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_DATA) << m.id;
      continue;
    }
    EXPECT_EQ(type, (DWORD)REG_DWORD) << m.id;
    EXPECT_EQ(required, 4u) << m.id;
    ++with_flags;
  }
  // Keeps the loop from passing when no device has flags at all.
  EXPECT_GT(with_flags, 0);

  // Both as Wine answers them.
  SetLastError(0);
  // A null buffer with a length other than 0 is not taken as a size query, so the error is not
  // ERROR_INSUFFICIENT_BUFFER.
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set.h, data, SPDRP_HARDWAREID, &type, nullptr, 10, &required));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_DATA);
  SetLastError(0);
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set.h, data, SPDRP_MAXIMUM_PROPERTY, &type,
                                                 reinterpret_cast<BYTE*>(buffer.data()), n, &required));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_DATA);

  // A property a device does not have.
  bool found_one = false;
  for (member& m : members) {
    char filters[1024];
    // Devices that do have upper filters are passed over; at least one without them must turn up
    // for the error to be tested.
    if (SetupDiGetDeviceRegistryPropertyA(set.h, &m.data, SPDRP_UPPERFILTERS, nullptr,
                                          reinterpret_cast<BYTE*>(filters), sizeof filters, nullptr))
      continue;
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_DATA) << m.id;
    found_one = true;
  }
  EXPECT_TRUE(found_one);
}

TEST_F(SetupApiTest, BusReportedDescriptionIsAStringOrNotFound) {
  device_set set(SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES));
  ASSERT_TRUE(set.ok());
  std::vector<member> members = members_of(set.h, cm());
  ASSERT_FALSE(members.empty());
  const DEVPROPKEY key = {{0x540B947E, 0x8B40, 0x45BC, {0xA8, 0xA2, 0x6A, 0x0B, 0x89, 0x4C, 0xBD, 0xA2}}, 4};
  WCHAR text[256];
  DEVPROPTYPE type = 0;
  DWORD required = 0;
  SetLastError(0);
  // The last argument is the flags, which must be 0.
  EXPECT_FALSE(SetupDiGetDevicePropertyW(set.h, &members[0].data, &key, &type, reinterpret_cast<BYTE*>(text),
                                         sizeof text, &required, 1));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_FLAGS);
  SetLastError(0);
  // The type pointer is not optional here, unlike in the registry property calls, which accept
  // null for it.
  EXPECT_FALSE(SetupDiGetDevicePropertyW(set.h, &members[0].data, &key, nullptr, reinterpret_cast<BYTE*>(text),
                                         sizeof text, &required, 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_USER_BUFFER);

  for (member& m : members) {
    SetLastError(0);
    type = 0;
    if (SetupDiGetDevicePropertyW(set.h, &m.data, &key, &type, reinterpret_cast<BYTE*>(text), sizeof text,
                                  &required, 0)) {
      EXPECT_EQ(type, (DEVPROPTYPE)DEVPROP_TYPE_STRING) << m.id;
      EXPECT_EQ(required % 2, 0u);
      // `required` counts bytes, so halving it gives the length in WCHARs, terminator included.
      // With 32 bytes, the terminator is text[15].
      EXPECT_EQ(text[required / 2 - 1], 0) << m.id;
    } else {
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_FOUND) << m.id;
    }
  }
}

TEST_F(SetupApiTest, DriverKeyValuesGiveTheirSizes) {
  device_set set(SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES));
  ASSERT_TRUE(set.ok());
  std::vector<member> members = members_of(set.h, cm());
  // The first driver key that has an "InfPath".
  HKEY key = nullptr;
  DWORD type = 0;
  DWORD n = 0;
  for (member& m : members) {
    // Each key opened here is either closed at the end of its round or kept in `key` by the break,
    // so none stays open by accident.
    HKEY k = SetupDiOpenDevRegKey(set.h, &m.data, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
    if (k == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) continue;
    // Without a data buffer the registry call succeeds and gives the size, whereas the setupapi
    // calls fail with ERROR_INSUFFICIENT_BUFFER for the same question.
    if (RegQueryValueExA(k, "InfPath", nullptr, &type, nullptr, &n) == ERROR_SUCCESS) {
      key = k;
      break;
    }
    RegCloseKey(k);
  }
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(type, (DWORD)REG_SZ);
  ASSERT_GT(n, 1u);

  std::vector<char> value(n + 8, 'z');
  // With a real buffer, even an offered size of 0 is not a size query: it fails with
  // ERROR_MORE_DATA like a buffer one byte too small, and both report the size needed.
  for (DWORD offered : {DWORD{0}, n - 1}) {
    // The call overwrites its size argument, so it gets a copy; `size` is set again before later
    // calls for the same reason.
    DWORD size = offered;
    EXPECT_EQ(RegQueryValueExA(key, "InfPath", nullptr, nullptr, reinterpret_cast<BYTE*>(value.data()), &size),
              (LSTATUS)ERROR_MORE_DATA);
    EXPECT_EQ(size, n);
  }
  DWORD size = n;
  // Value names are matched without regard to case.
  ASSERT_EQ(RegQueryValueExA(key, "infpath", nullptr, nullptr, reinterpret_cast<BYTE*>(value.data()), &size),
            (LSTATUS)ERROR_SUCCESS);
  EXPECT_EQ(size, n);
  EXPECT_EQ(std::strlen(value.data()), n - 1);

  size = n;
  EXPECT_EQ(RegQueryValueExA(key, "NoSuchValueHere", nullptr, nullptr, reinterpret_cast<BYTE*>(value.data()), &size),
            (LSTATUS)ERROR_FILE_NOT_FOUND);
  // A data buffer without a size has no known length and is refused.
  EXPECT_EQ(RegQueryValueExA(key, "InfPath", nullptr, nullptr, reinterpret_cast<BYTE*>(value.data()), nullptr),
            (LSTATUS)ERROR_INVALID_PARAMETER);
  // The reserved argument must be null; even a pointer to 0 is an error.
  DWORD reserved = 0;
  size = n;
  EXPECT_EQ(RegQueryValueExA(key, "InfPath", &reserved, nullptr, reinterpret_cast<BYTE*>(value.data()), &size),
            (LSTATUS)ERROR_INVALID_PARAMETER);

  EXPECT_EQ(RegCloseKey(key), (LSTATUS)ERROR_SUCCESS);
  // The handle died with the first close, so a second one must be noticed.
  EXPECT_EQ(RegCloseKey(key), (LSTATUS)ERROR_INVALID_HANDLE);
}

#if !defined(_WIN32)

using nlohmann::json;

// The class part of a driver key's name; DriverKeysHoldTheConfiguredValues appends "\0007" to it.
const char usb_class[] = "{36fc9e60-c465-11cf-8056-444553540000}";

TEST_F(SetupApiTest, DefaultMachineEnumeratesItsTreeInOrder) {
  // The enumerator is given in lower case on purpose: it must still match the "USB\" identifiers.
  device_set usb(SetupDiGetClassDevsA(nullptr, "usb", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES));
  ASSERT_TRUE(usb.ok());
  std::vector<std::string> ids;
  for (const member& m : members_of(usb.h, cm())) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{
                     "USB\\ROOT_HUB30\\4&2B7E8D5C&0&0",
                     "USB\\VID_05E3&PID_0610\\5&3A8F4E2B&0&3",
                     "USB\\VID_046D&PID_C52B\\6&1F2E3D4C&0&2",
                     "USB\\VID_046D&PID_C52B&MI_00\\7&2C4B5A69&0&0000",
                     "USB\\VID_046D&PID_C52B&MI_01\\7&2C4B5A69&0&0001",
                     "USB\\VID_045E&PID_0289\\6&2A3B4C5D&0&1",
                     "USB\\VID_0403&PID_6001\\A50285BI",
                 }));

  // No enumerator and no DIGCF_PRESENT, so nothing is filtered out. The nine are the seven USB
  // devices above, the PCI device at the front and the FTDIBUS one at the back.
  device_set all(SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES));
  ASSERT_TRUE(all.ok());
  std::vector<member> every = members_of(all.h, cm());
  ASSERT_EQ(every.size(), 9u);
  EXPECT_EQ(every.front().id, "PCI\\VEN_8086&DEV_A36D&SUBSYS_85F01043&REV_10\\3&11583659&0&A0");
  EXPECT_EQ(every.back().id, "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000");

  // One setup class: the HID interface only. Its record carries the class.
  const GUID hid = {0x745a17a0, 0x74d3, 0x11d0, {0xb6, 0xfe, 0x00, 0xa0, 0xc9, 0x12, 0x1d, 0x3d}};
  // Naming a class replaces DIGCF_ALLCLASSES, and the enumerator narrows the result further.
  device_set hid_set(SetupDiGetClassDevsA(&hid, "USB", nullptr, DIGCF_PRESENT));
  ASSERT_TRUE(hid_set.ok());
  std::vector<member> hids = members_of(hid_set.h, cm());
  ASSERT_EQ(hids.size(), 1u);
  EXPECT_EQ(hids[0].id, "USB\\VID_046D&PID_C52B&MI_00\\7&2C4B5A69&0&0000");
  EXPECT_TRUE(std::memcmp(&hids[0].data.ClassGuid, &hid, sizeof hid) == 0);
}

TEST_F(SetupApiTest, PresentFlagLeavesRemovedDevicesOut) {
  // The first device leaves "present" out and counts as present; only the second is marked as
  // removed.
  configure({{"devices", json::array({{{"instance_id", "USB\\VID_045E&PID_0289\\6&1"}},
                                      {{"instance_id", "USB\\VID_045E&PID_0289\\5&2"}, {"present", false}}})}});
  device_set present(SetupDiGetClassDevsA(nullptr, "USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES));
  device_set known(SetupDiGetClassDevsA(nullptr, "USB", nullptr, DIGCF_ALLCLASSES));
  EXPECT_EQ(members_of(present.h, cm()).size(), 1u);
  // Without DIGCF_PRESENT the removed device is listed too, in its configured place.
  std::vector<member> all = members_of(known.h, cm());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].id, "USB\\VID_045E&PID_0289\\5&2");
}

TEST_F(SetupApiTest, TextsInBothFormsByteForByte) {
  configure({{"devices", json::array({{{"instance_id", "USB\\VID_0001&PID_0002\\1"},
                                       {"hardware_ids", {"USB\\VID_0001&PID_0002", "USB\\VID_0001"}},
                                       {"compatible_ids", json::array()},
                                       {"device_desc", "Ger\xC3\xA4t \xF0\x9F\x8E\xAE"},
                                       {"config_flags", 64}}})}});
  device_set set(SetupDiGetClassDevsA(nullptr, "USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES));
  std::vector<member> m = members_of(set.h, cm());
  ASSERT_EQ(m.size(), 1u);
  SP_DEVINFO_DATA* data = &m[0].data;

  struct expectation {
    DWORD property;
    bool wide;
    DWORD type;
    // Built with an explicit length where the text holds embedded terminators, because a plain
    // literal would be cut at the first one. The hardware IDs come to 21 + 1 + 12 + 1 characters
    // and a final terminator, 36 in all.
    std::string bytes;
  };
  const char16_t wide_ids[] = u"USB\\VID_0001&PID_0002\0USB\\VID_0001\0";  // and the literal's terminator
  // The game pad takes two UTF-16 units, so the W text is 9 units or 18 bytes, while the A text is
  // 8 bytes with a single "?". Here the W size is not twice the A size.
  const char16_t wide_desc[] = u"Ger\u00E4t \U0001F3AE";
  const expectation cases[] = {
      {SPDRP_HARDWAREID, false, REG_MULTI_SZ, std::string("USB\\VID_0001&PID_0002\0USB\\VID_0001\0\0", 36)},
      {SPDRP_HARDWAREID, true, REG_MULTI_SZ, std::string(reinterpret_cast<const char*>(wide_ids), sizeof wide_ids)},
      {SPDRP_COMPATIBLEIDS, false, REG_MULTI_SZ, std::string(1, '\0')},
      // The ANSI code page (1252) has the umlaut but not the game pad.
      {SPDRP_DEVICEDESC, false, REG_SZ, std::string("Ger\xE4t ?\0", 8)},
      {SPDRP_DEVICEDESC, true, REG_SZ, std::string(reinterpret_cast<const char*>(wide_desc), sizeof wide_desc)},
      {SPDRP_CONFIGFLAGS, false, REG_DWORD, std::string("\x40\0\0\0", 4)},
  };
  // Each case asks for the size first and then reads into a buffer of exactly that size. An empty
  // list still has one terminator, so even that case gets a size of 1 and not the 0 by which
  // property_size reports failure.
  for (const expectation& e : cases) {
    SCOPED_TRACE(std::to_string(e.property) + (e.wide ? " W" : " A"));
    DWORD type = 0;
    DWORD n = property_size(set.h, data, e.property, e.wide, &type);
    EXPECT_EQ(n, e.bytes.size());
    EXPECT_EQ(type, e.type);
    // Filled with a letter that the expected bytes do not contain, so a byte the call fails to
    // write shows up in the comparison.
    std::string got(e.bytes.size(), 'z');
    DWORD required = 0;
    BYTE* out = reinterpret_cast<BYTE*>(&got[0]);
    ASSERT_TRUE(e.wide ? SetupDiGetDeviceRegistryPropertyW(set.h, data, e.property, &type, out, n, &required)
                       : SetupDiGetDeviceRegistryPropertyA(set.h, data, e.property, &type, out, n, &required));
    EXPECT_EQ(got, e.bytes);
    EXPECT_EQ(required, n);
  }

  char buffer[256];
  // None of these is in the configuration above, so they are known properties that this device
  // lacks.
  for (DWORD absent : {SPDRP_SERVICE, SPDRP_DRIVER, SPDRP_UPPERFILTERS, SPDRP_CLASS, SPDRP_CLASSGUID}) {
    SetLastError(0);
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set.h, data, absent, nullptr, reinterpret_cast<BYTE*>(buffer),
                                                   sizeof buffer, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_DATA) << absent;
  }
  // What the tree does not hold at all fails loudly.
  SetLastError(0);
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set.h, data, SPDRP_LOCATION_INFORMATION, nullptr,
                                                 reinterpret_cast<BYTE*>(buffer), sizeof buffer, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_CALL_NOT_IMPLEMENTED);
}

TEST_F(SetupApiTest, BusReportedDescriptionSizes) {
  device_set set(SetupDiGetClassDevsA(nullptr, "USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES));
  std::vector<member> m = members_of(set.h, cm());
  // The default tree again, in the order DefaultMachineEnumeratesItsTreeInOrder checks; the
  // indexes 0 and 6 below rely on it.
  ASSERT_EQ(m.size(), 7u);
  const DEVPROPKEY key = {{0x540B947E, 0x8B40, 0x45BC, {0xA8, 0xA2, 0x6A, 0x0B, 0x89, 0x4C, 0xBD, 0xA2}}, 4};
  SP_DEVINFO_DATA* ftdi = &m[6].data;
  DEVPROPTYPE type = 0;
  DWORD required = 0;
  WCHAR text[64];
  SetLastError(0);
  EXPECT_FALSE(SetupDiGetDevicePropertyW(set.h, ftdi, &key, &type, nullptr, 0, &required, 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  // 15 characters and a terminator make 16 units of 2 bytes each.
  EXPECT_EQ(required, 32u);  // "FT232R USB UART" and its terminator
  EXPECT_EQ(type, (DEVPROPTYPE)DEVPROP_TYPE_STRING);
  ASSERT_TRUE(SetupDiGetDevicePropertyW(set.h, ftdi, &key, &type, reinterpret_cast<BYTE*>(text), 32, &required, 0));
  EXPECT_EQ(wstring_t(text), wstring_t(WIDE("FT232R USB UART")));
  // The root hub reports none.
  SetLastError(0);
  EXPECT_FALSE(SetupDiGetDevicePropertyW(set.h, &m[0].data, &key, &type, reinterpret_cast<BYTE*>(text), sizeof text,
                                         &required, 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_FOUND);
}

TEST_F(SetupApiTest, DriverKeysHoldTheConfiguredValues) {
  // The JSON kind of a value decides its registry type: text becomes REG_SZ, a list REG_MULTI_SZ
  // and a number REG_DWORD.
  configure({{"devices",
              json::array({{{"instance_id", "USB\\VID_0403&PID_6001\\A1"},
                            {"driver_key",
                             {{"name", std::string(usb_class) + "\\0007"},
                              {"values", {{"DriverVersion", "2.12.36.4"}, {"List", {"a", "b"}}, {"Flags", 7}}}}}},
                           {{"instance_id", "USB\\VID_045E&PID_0289\\6&1"}}})}});
  device_set set(SetupDiGetClassDevsA(nullptr, "USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES));
  std::vector<member> m = members_of(set.h, cm());
  ASSERT_EQ(m.size(), 2u);

  char name[64] = {};
  ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(set.h, &m[0].data, SPDRP_DRIVER, nullptr,
                                                reinterpret_cast<BYTE*>(name), sizeof name, nullptr));
  EXPECT_EQ(std::string(name), std::string(usb_class) + "\\0007");

  HKEY key = SetupDiOpenDevRegKey(set.h, &m[0].data, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
  ASSERT_NE(key, reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
  struct value_case {
    const char* name;
    DWORD type;
    std::string bytes;
  };
  const value_case values[] = {
      {"DriverVersion", REG_SZ, std::string("2.12.36.4\0", 10)},
      {"List", REG_MULTI_SZ, std::string("a\0b\0\0", 5)},
      {"Flags", REG_DWORD, std::string("\x07\0\0\0", 4)},
  };
  for (const value_case& v : values) {
    char data[64];
    // Set anew for each value, since the call replaces it with the number of bytes it stored.
    DWORD size = sizeof data;
    DWORD type = 0;
    ASSERT_EQ(RegQueryValueExA(key, v.name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size),
              (LSTATUS)ERROR_SUCCESS)
        << v.name;
    EXPECT_EQ(type, v.type) << v.name;
    EXPECT_EQ(std::string(data, size), v.bytes) << v.name;
  }
  EXPECT_EQ(RegCloseKey(key), (LSTATUS)ERROR_SUCCESS);

  // A driverless device has no driver key.
  SetLastError(0);
  EXPECT_EQ(SetupDiOpenDevRegKey(set.h, &m[1].data, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ),
            reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_KEY_DOES_NOT_EXIST);
}

// WINE_DIFFERS: CM_Get_Device_IDA reports CR_SUCCESS for a cut identifier and
// does not check its flags or its buffer, so these run on the host only.
TEST_F(SetupApiTest, DeviceIdBufferSizes) {
  device_set set(SetupDiGetClassDevsA(nullptr, "USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES));
  std::vector<member> m = members_of(set.h, cm());
  ASSERT_FALSE(m.empty());
  const std::string id = m[0].id;
  const ULONG n = static_cast<ULONG>(id.size());
  DEVINST device = m[0].data.DevInst;

  // The spare bytes show how far each call writes; whatever it leaves alone stays 'z'.
  std::string buffer(n + 4, 'z');
  EXPECT_EQ(cm().get_id(device, &buffer[0], n + 1), (CONFIGRET)CR_SUCCESS);
  EXPECT_EQ(buffer, id + '\0' + "zzz");
  buffer.assign(n + 4, 'z');
  EXPECT_EQ(cm().get_id(device, &buffer[0], n), (CONFIGRET)CR_SUCCESS);  // fits, but unterminated
  EXPECT_EQ(buffer, id + "zzzz");
  buffer.assign(n + 4, 'z');
  // Even the failing call fills the room it was given, here with all but the last character, and
  // adds no terminator.
  EXPECT_EQ(cm().get_id(device, &buffer[0], n - 1), (CONFIGRET)CR_BUFFER_SMALL);
  EXPECT_EQ(buffer, id.substr(0, n - 1) + "zzzzz");

  EXPECT_EQ(cm().get_id(device, &buffer[0], n + 1, 1), (CONFIGRET)CR_INVALID_FLAG);
  EXPECT_EQ(cm().get_id(device, nullptr, n + 1), (CONFIGRET)CR_INVALID_POINTER);
  EXPECT_EQ(cm().get_id(0, &buffer[0], n + 1), (CONFIGRET)CR_NO_SUCH_DEVNODE);
}

TEST_F(SetupApiTest, ConfiguredFaultsAreInjected) {
  // Each fault names a function and the code it fails with. SetupDiGetClassDevsA passes it on
  // through the last error, CM_Get_Device_IDA as its return value.
  configure({{"faults", {{"SetupDiGetClassDevsA", ERROR_NOT_ENOUGH_MEMORY}, {"CM_Get_Device_IDA", CR_FAILURE}}}});
  SetLastError(0);
  EXPECT_EQ(SetupDiGetClassDevsA(nullptr, "USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
  char id[256];
  EXPECT_EQ(cm().get_id(1, id, sizeof id), (CONFIGRET)CR_FAILURE);
}

// Two processes list the devices at once: the first is held inside its
// enumeration (a pause point), so the second certainly finds its guard.
TEST_F(SetupApiTest, SecondProcessListingMeanwhileIsBusy) {
  tarn_test::TempDir dir;
  const fs::path arrived = dir.path() / "arrived";
  const fs::path release = dir.path() / "release";
  // The pause point creates `arrived` when the child reaches the enumeration and holds it there
  // until `release` exists.
  configure({{"pause_points",
              {{"SetupDiEnumDeviceInfo", {{"arrived", arrived.string()}, {"release", release.string()}}}}}});
  const std::string program = tarn_test::quoted(TARN_TEST_list_devices_child);

  emu_test::Child first;
  emu_test::start(first, program);
  ASSERT_TRUE(first.started);
  // The second process may start only now; any earlier, it could take the guard before the first
  // one does.
  ASSERT_TRUE(tarn_test::wait_for_file(arrived));

  emu_test::Child second;
  emu_test::start(second, program);
  ASSERT_TRUE(second.started);
  // `release` does not exist yet, so a second process that got past the guard would be held at the
  // same pause point instead of exiting.
  EXPECT_EQ(second.wait_exit_code(), static_cast<DWORD>(TARN_ERR_BUSY));

  tarn_test::write_file(release, "");
  // The child's exit code is the result of tarn_create_list, so this shows that the held listing
  // finished normally.
  EXPECT_EQ(first.wait_exit_code(), static_cast<DWORD>(TARN_SUCCESS));

  // The guard went with the first process: a third call runs.
  emu_test::Child third;
  // `release` is still there, so the pause point lets this process through without waiting.
  emu_test::start(third, program);
  ASSERT_TRUE(third.started);
  EXPECT_EQ(third.wait_exit_code(), static_cast<DWORD>(TARN_SUCCESS));
}

#endif

}  // namespace

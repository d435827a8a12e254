// Windows' own choice of driver for a device found anew, and the calls that
// give a device back to it: DiUninstallDevice, a scan from the root of the
// tree (CM_Reenumerate_DevNode) and SetupUninstallOEMInfW. Host-only:
// under Wine these calls are stubs or absent (tests/wine/installer records
// what Wine does), which proves nothing of Windows.
#include "platform/win32.h"

#if !defined(_WIN32)

#include <newdev.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/unique_handle.h"
#include "platform/emu/core/pnp/device_tree.h"
#include "platform/emu/core/machine/machine.h"
#include "platform/emu/core/machine/text.h"
#include "tests/support/machine_fixture.h"

namespace fs = std::filesystem;

namespace {

// Builds a machine with one USB device and a chosen driver store, takes the device away and scans
// for it again, then reads which driver it was given. machine_with sets the state and comes first
// in each test, uninstall_and_scan runs the Windows calls, and driver_of_device reads the result
// from the emulation as one string, service then INF. Until it is uninstalled the device runs on
// "Other x.inf", which no package in the tests provides, so that answer means nothing was changed.
const char device_id[] = "USB\\VID_1234&PID_5678\\1";

// One package's INF: a model for `id`, dated `date`, version `version`.
std::string inf_text(const std::string& id, const std::string& service, const std::string& date,
                     const std::string& version) {
  // The file's own name is not in the text: it comes from the package's place in the store. The
  // service name is, and tells the packages apart once one is installed.
  return "[Version]\r\nSignature = \"$Windows NT$\"\r\nClass = USBDevice\r\n"
         "ClassGuid = {88bae032-5a81-49f0-bc3d-a4ff138216d6}\r\nProvider = \"Vendor\"\r\n"
         "CatalogFile = p.cat\r\nDriverVer = " + date + ", " + version + "\r\n"
         "[Manufacturer]\r\n\"Vendor\" = Models, NTamd64\r\n"
         "[Models.NTamd64]\r\n\"Vendor device\" = Install, " + id + "\r\n"
         "[Install.NTamd64]\r\n[Install.NTamd64.Services]\r\nAddService = " + service + ", 2, Service\r\n";
}

class DriverChoiceTest : public tarn_test::MachineTest {
 protected:
  // A machine with one device (hardware IDs H1, H2; compatible IDs HID
  // boot mouse, HID) and the packages `store` in its driver store.
  struct package {
    std::string id, service, date, version;
    // Four strings are enough for a signed package; an unsigned one adds a fifth value, false.
    bool is_signed = true;
  };
  // Package 0 becomes oem0.inf, package 1 oem1.inf, so a test can tell from its list which name to
  // expect. Each one is both a file in the INF directory and an entry in the configured store.
  void machine_with(const std::vector<package>& store) {
    // A plain json value would stay null with an empty store; this one is an empty list.
    nlohmann::json entries = nlohmann::json::array();
    fs::path inf_dir = machine_root() / "drive_c/Windows/INF";
    fs::create_directories(inf_dir);
    for (std::size_t i = 0; i < store.size(); ++i) {
      std::string name = "oem" + std::to_string(i) + ".inf";
      std::ofstream(inf_dir / name, std::ios::binary) << inf_text(store[i].id, store[i].service, store[i].date,
                                                                  store[i].version);
      entries.push_back({{"inf", name}, {"original_name", "p.inf"}, {"signed", store[i].is_signed},
                         {"folder", "C:\\Windows\\System32\\DriverStore\\FileRepository\\p" + std::to_string(i)}});
    }
    // The IDs are listed from the most exact to the most general, and the ranking goes by this
    // order.
    configure({{"driver_store", entries},
               {"devices",
                {{{"instance_id", device_id},
                  {"hardware_ids", {"USB\\VID_1234&PID_5678&REV_0100", "USB\\VID_1234&PID_5678"}},
                  {"compatible_ids", {"USB\\Class_03&SubClass_01&Prot_02", "USB\\Class_03"}},
                  {"service", "Other"},
                  {"driver_key", {{"name", "{745a17a0-74d3-11d0-b6fe-00a0c9121d3d}\\0000"}, {"values", {{"InfPath", "x.inf"}}}}}}}}});
  }

  // A set is a snapshot: what was listed stays in it after an uninstallation, so a new set is
  // taken to see a change.
  device_info_set devices(DWORD flags = DIGCF_PRESENT) {
    return device_info_set(SetupDiGetClassDevsA(nullptr, "USB", nullptr, flags | DIGCF_ALLCLASSES));
  }

  // Uninstalls the device and scans for hardware changes.
  void uninstall_and_scan() {
    device_info_set set = devices();
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set.get(), 0, &data));
    // Starts TRUE, so the call itself has to clear it.
    BOOL reboot = TRUE;
    ASSERT_TRUE(DiUninstallDevice(nullptr, set.get(), &data, 0, &reboot)) << GetLastError();
    EXPECT_FALSE(reboot);
    DEVINST root = 0;
    ASSERT_EQ(CM_Locate_DevNodeA(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL), (CONFIGRET)CR_SUCCESS);
    ASSERT_EQ(CM_Reenumerate_DevNode(root, 0), (CONFIGRET)CR_SUCCESS);
  }

  // What the device was given: its service and its driver's INF.
  std::string driver_of_device() {
    std::optional<std::size_t> d = emu::find_device(device_id);
    std::optional<nlohmann::json> key = emu::device_driver_key(*d);
    emu::RegData service;
    // A device without a service and a driver key reads "(none) -"; one with both reads like "Pkg
    // oem0.inf".
    std::string name = "(none)";
    if (emu::device_registry_property(*d, SPDRP_SERVICE, &service) == emu::PropertyLookup::found)
      name = emu::to_utf8(service.strings.empty() ? std::u16string() : service.strings[0]);
    return name + " " + (key ? key->at("values").value("InfPath", "") : "-");
  }
};

TEST_F(DriverChoiceTest, TheBestRankedDriverWins) {
  const std::string h1 = "USB\\VID_1234&PID_5678&REV_0100", h2 = "USB\\VID_1234&PID_5678";
  struct {
    const char* name;
    std::vector<package> store;
    const char* chosen;
  } cases[] = {
      {"only the inbox driver for the HID class", {}, "HidUsb input.inf"},
      {"a package for a hardware ID over the inbox one", {{h2, "Pkg", "01/01/2010", "1.0.0.0"}}, "Pkg oem0.inf"},
      {"the earlier hardware ID", {{h2, "Late", "01/01/2030", "9.0.0.0"}, {h1, "Early", "01/01/2010", "1.0.0.0"}},
       "Early oem1.inf"},
      {"a compatible ID ranks below every hardware ID",
       {{"USB\\Class_03&SubClass_01&Prot_02", "Compat", "01/01/2030", "9.0.0.0"}, {h2, "Hw", "01/01/2000", "1.0.0.0"}},
       "Hw oem1.inf"},
      {"signed over unsigned", {{h2, "Unsigned", "01/01/2030", "9.0.0.0", false}, {h2, "Signed", "01/01/2000", "1.0.0.0"}},
       "Signed oem1.inf"},
      {"an unsigned package for a hardware ID below the signed inbox driver for a compatible ID",
       {{h1, "Unsigned", "01/01/2030", "9.0.0.0", false}}, "HidUsb input.inf"},
      {"an unsigned package for a hardware ID below a signed package for a compatible ID",
       {{"USB\\Class_03&SubClass_01&Prot_02", "Compat", "01/01/2000", "1.0.0.0"},
        {h1, "Unsigned", "01/01/2030", "9.0.0.0", false}},
       "Compat oem0.inf"},
      {"the newer date", {{h2, "Older", "05/01/2019", "9.0.0.0"}, {h2, "Newer", "06/01/2019", "1.0.0.0"}},
       "Newer oem1.inf"},
      {"at the same date the higher version", {{h2, "High", "01/01/2019", "2.10.0.0"}, {h2, "Low", "01/01/2019", "2.9.0.0"}},
       "High oem0.inf"},
      {"a store package for an earlier compatible ID over the inbox one",
       {{"USB\\Class_03&SubClass_01&Prot_02", "Mouse", "01/01/2000", "1.0.0.0"}}, "Mouse oem0.inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    machine_with(c.store);
    uninstall_and_scan();
    EXPECT_EQ(driver_of_device(), c.chosen);
  }
}

TEST_F(DriverChoiceTest, AnUninstalledDeviceIsGoneUntilTheScanAndDriverlessWithoutAMatch) {
  machine_with({});
  // With the inbox drivers gone too, nothing matches the device.
  configure({{"inbox_drivers", nlohmann::json::array()}});
  device_info_set set = devices();
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  ASSERT_TRUE(SetupDiEnumDeviceInfo(set.get(), 0, &data));
  ASSERT_TRUE(DiUninstallDevice(nullptr, set.get(), &data, 0, nullptr));
  // Its node is gone: no present device, nothing to locate.
  EXPECT_FALSE(SetupDiEnumDeviceInfo(devices().get(), 0, &data));
  DEVINST node = 0;
  EXPECT_EQ(CM_Locate_DevNodeA(&node, const_cast<char*>(device_id), CM_LOCATE_DEVNODE_NORMAL),
            (CONFIGRET)CR_NO_SUCH_DEVNODE);
  // A second uninstallation of the same record finds no device.
  EXPECT_FALSE(DiUninstallDevice(nullptr, set.get(), &data, 0, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_SUCH_DEVINST);

  DEVINST root = 0;
  ASSERT_EQ(CM_Locate_DevNodeA(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL), (CONFIGRET)CR_SUCCESS);
  ASSERT_EQ(CM_Reenumerate_DevNode(root, 0), (CONFIGRET)CR_SUCCESS);
  // The scan brings the node back even though no driver was found for it, with a problem code to
  // say so.
  EXPECT_EQ(driver_of_device(), "(none) -");
  ASSERT_EQ(CM_Locate_DevNodeA(&node, const_cast<char*>(device_id), CM_LOCATE_DEVNODE_NORMAL), (CONFIGRET)CR_SUCCESS);
  ULONG status = 0, problem = 0;
  ASSERT_EQ(CM_Get_DevNode_Status(&status, &problem, node, 0), (CONFIGRET)CR_SUCCESS);
  EXPECT_EQ(problem, (ULONG)CM_PROB_FAILED_INSTALL);
}

// A device whose driver asks for a restart asks for one when uninstalled too.
TEST_F(DriverChoiceTest, UninstallingADeviceThatNeedsARestartSaysSo) {
  machine_with({});
  emu::update_device(*emu::find_device(device_id), [](nlohmann::json& d) { d["reboot_required"] = true; });
  device_info_set set = devices();
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  ASSERT_TRUE(SetupDiEnumDeviceInfo(set.get(), 0, &data));
  // Starts FALSE, the other way round from uninstall_and_scan, so TRUE has to come from the call.
  BOOL reboot = FALSE;
  ASSERT_TRUE(DiUninstallDevice(nullptr, set.get(), &data, 0, &reboot)) << GetLastError();
  EXPECT_TRUE(reboot);
  EXPECT_FALSE(SetupDiEnumDeviceInfo(devices().get(), 0, &data));
}

TEST_F(DriverChoiceTest, UninstallDeviceRefusesBadCallsAndStandardUsers) {
  machine_with({});
  device_info_set set = devices();
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  ASSERT_TRUE(SetupDiEnumDeviceInfo(set.get(), 0, &data));
  EXPECT_FALSE(DiUninstallDevice(nullptr, set.get(), &data, 1, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_FLAGS);
  EXPECT_FALSE(DiUninstallDevice(nullptr, INVALID_HANDLE_VALUE, &data, 0, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  // Rights are taken away last, so that the refusals above cannot be due to them.
  configure({{"user", {{"elevated", false}}}});
  EXPECT_FALSE(DiUninstallDevice(nullptr, set.get(), &data, 0, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  // No refused call has touched the device.
  EXPECT_EQ(driver_of_device(), "Other x.inf");
}

TEST_F(DriverChoiceTest, UninstallOemInfRemovesThePackageUnlessADeviceUsesIt) {
  machine_with({{"USB\\VID_1234&PID_5678", "Pkg", "01/01/2010", "1.0.0.0"},
                {"USB\\VID_1234&PID_5678", "Pkg", "01/01/2011", "1.0.0.0"}});
  // Same ID and version, so the date decides: 2011 over 2010, which puts oem1.inf in use and
  // leaves oem0.inf free.
  uninstall_and_scan();
  ASSERT_EQ(driver_of_device(), "Pkg oem1.inf");
  const fs::path inf_dir = machine_root() / "drive_c/Windows/INF";
  // The rows run in order on one machine and build on each other: oem0.inf is removed by the
  // fourth, so the fifth finds nothing, and oem1.inf, refused in the first, goes in the last by
  // force.
  struct {
    const char16_t* name;
    DWORD flags;
    DWORD error;  // 0: removed
  } cases[] = {
      {u"oem1.inf", 0, ERROR_INF_IN_USE_BY_DEVICES},
      {u"C:\\Windows\\INF\\oem0.inf", 0, ERROR_INVALID_PARAMETER},
      {u"oem0.inf", 2, ERROR_INVALID_FLAGS},
      {u"oem0.inf", 0, 0},
      {u"oem0.inf", 0, ERROR_FILE_NOT_FOUND},
      {u"oem1.inf", SUOI_FORCEDELETE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(emu::to_utf8(c.name));
    // A value no row expects, so a success must set the last error to 0 itself.
    SetLastError(0xDEAD);
    EXPECT_EQ(SetupUninstallOEMInfW(c.name, c.flags, nullptr), c.error == 0);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_FALSE(fs::exists(inf_dir / "oem0.inf"));
  EXPECT_FALSE(fs::exists(inf_dir / "oem1.inf"));
  // A forced removal leaves the device running on the driver it has.
  EXPECT_EQ(driver_of_device(), "Pkg oem1.inf");
  // Found anew, it gets the inbox driver.
  uninstall_and_scan();
  EXPECT_EQ(driver_of_device(), "HidUsb input.inf");

  configure({{"user", {{"elevated", false}}}});
  // No oem5.inf was ever in this store, yet the answer is access denied: rights are checked before
  // the name is looked up.
  EXPECT_FALSE(SetupUninstallOEMInfW(u"oem5.inf", 0, nullptr));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
}

}  // namespace

#endif

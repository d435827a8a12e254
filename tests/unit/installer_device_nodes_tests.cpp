// Re-enumeration and the flagging of removed devices, on configured
// machines (host only: the device tree comes from the configuration).
#include <string>
#include <vector>

#include "installer/device_nodes.h"
#include "installer/system_dlls.h"
#include "common/unique_handle.h"
#include "tests/support/machine_fixture.h"
#include "tests/unit/installer_test_support.h"

#if !defined(_WIN32)
namespace {

using installer_test::message;
using installer_test::pipe_peer;
using installer_test::print;

nlohmann::json device(const std::string& instance_id, const std::string& hardware_id, bool present,
                      unsigned config_flags) {
  return {{"instance_id", instance_id},
          {"present", present},
          {"hardware_ids", {hardware_id, "USB\\VID_1234"}},
          {"config_flags", config_flags}};
}

class DeviceNodesTest : public tarn_test::MachineTest {
 protected:
  void SetUp() override {
    tarn_test::MachineTest::SetUp();
    configure({{"devices",
                {device("USB\\VID_1234&PID_5678\\1", "USB\\VID_1234&PID_5678", false, 0x1),
                 device("USB\\VID_1234&PID_5678\\2", "USB\\VID_1234&PID_5678", true, 0x0),
                 device("USB\\VID_1234&PID_5678\\3", "USB\\VID_1234&PID_5678", false, 0x400),
                 device("USB\\VID_1234&PID_56789\\4", "USB\\VID_1234&PID_56789", false, 0x0)}}});
    ASSERT_TRUE(init_dlls());
  }
  void TearDown() override {
    release_dlls();
    tarn_test::MachineTest::TearDown();
  }
};

// Config flags by instance ID, as SetupAPI reads them.
std::vector<std::pair<std::string, DWORD>> config_flags() {
  std::vector<std::pair<std::string, DWORD>> out;
  device_info_set set(SetupDiGetClassDevsA(nullptr, "USB", nullptr, DIGCF_ALLCLASSES));
  SP_DEVINFO_DATA data;
  data.cbSize = sizeof(data);
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set.get(), i, &data); ++i) {
    char id[MAX_DEVICE_ID_LEN];
    DWORD flags = 0;
    EXPECT_EQ(CM_Get_Device_IDA(data.DevInst, id, sizeof(id), 0), DWORD(CR_SUCCESS));
    EXPECT_TRUE(SetupDiGetDeviceRegistryPropertyA(set.get(), &data, SPDRP_CONFIGFLAGS, nullptr,
                                                  reinterpret_cast<BYTE*>(&flags), sizeof(flags), nullptr));
    out.emplace_back(id, flags);
  }
  return out;
}

TEST_F(DeviceNodesTest, ReenumeratesTheRootAPresentDeviceButNoUnknownOrRemovedOne) {
  struct re_case {
    const char* device_id;
    int result;
    std::vector<message> sent;
  };
  const re_case cases[] = {
      {nullptr, 0, {print("re-enumerating driver node <root>..."), print("re-enumeration succeeded...")}},
      {"USB\\VID_1234&PID_5678\\2", 0,
       {print("re-enumerating driver node USB\\VID_1234&PID_5678\\2..."), print("re-enumeration succeeded...")}},
      {"USB\\VID_1234&PID_5678\\1", -1,
       {print("re-enumerating driver node USB\\VID_1234&PID_5678\\1..."),
        print("failed to locate device_id USB\\VID_1234&PID_5678\\1: d\n")}},
      {"USB\\VID_DEAD&PID_BEEF\\9", -1,
       {print("re-enumerating driver node USB\\VID_DEAD&PID_BEEF\\9..."),
        print("failed to locate device_id USB\\VID_DEAD&PID_BEEF\\9: d\n")}},
  };
  for (const re_case& c : cases) {
    SCOPED_TRACE(c.device_id ? c.device_id : "<root>");
    pipe_peer peer;
    EXPECT_EQ(reenumerate_device(c.device_id), c.result);
    EXPECT_EQ(peer.finish(), c.sent);
  }
}

TEST_F(DeviceNodesTest, AFailedReenumerationIsReported) {
  configure({{"faults", {{"CM_Reenumerate_DevNode", CR_FAILURE}}}});
  pipe_peer peer;
  EXPECT_EQ(reenumerate_device(nullptr), -1);
  EXPECT_EQ(peer.finish(), (std::vector<message>{print("re-enumerating driver node <root>..."),
                                                 print("failed to re-enumerate device node: CR code 13")}));
}

TEST_F(DeviceNodesTest, OnlyRemovedDevicesOfExactlyThatHardwareIdAreFlagged) {
  pipe_peer peer;
  flag_phantom_devices("USB\\VID_1234&PID_5678");
  EXPECT_EQ(peer.finish(), std::vector<message>{print("flagged 2 removed devices for reinstallation")});
  EXPECT_EQ(config_flags(), (std::vector<std::pair<std::string, DWORD>>{{"USB\\VID_1234&PID_5678\\1", 0x21},
                                                                         {"USB\\VID_1234&PID_5678\\2", 0x0},
                                                                         {"USB\\VID_1234&PID_5678\\3", 0x420},
                                                                         {"USB\\VID_1234&PID_56789\\4", 0x0}}));
}

TEST_F(DeviceNodesTest, NothingToFlagSendsNothing) {
  pipe_peer peer;
  flag_phantom_devices(nullptr);
  flag_phantom_devices("USB\\VID_1234");
  EXPECT_EQ(peer.finish(), std::vector<message>{});
}

TEST_F(DeviceNodesTest, AFlagThatCannotBeWrittenIsReported) {
  configure({{"faults", {{"SetupDiSetDeviceRegistryPropertyA", ERROR_ACCESS_DENIED}}}});
  pipe_peer peer;
  flag_phantom_devices("USB\\VID_1234&PID_5678");
  EXPECT_EQ(peer.finish(),
            (std::vector<message>{print("could not write SPDRP_CONFIGFLAGS for phantom device USB\\VID_1234&PID_5678"),
                                  print("could not write SPDRP_CONFIGFLAGS for phantom device USB\\VID_1234&PID_5678")}));
}

}  // namespace
#endif

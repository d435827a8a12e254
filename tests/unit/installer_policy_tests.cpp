// The restore-point policy around an installation: what the disabling call
// writes, and that the restore puts back exactly what was there.
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "installer/end_sequence.h"
#include "installer/restore_policy.h"
#include "common/unique_handle.h"
#include "libtarn/libtarn.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/wine.h"
#include "tests/unit/installer_test_support.h"

namespace {

using installer_test::message;
using installer_test::pipe_peer;
using installer_test::print;
using installer_test::warning;

const char* const settings = "Software\\Policies\\Microsoft\\Windows\\DeviceInstall\\Settings";
const char* const value_name = "DisableSystemRestore";
const std::string disabled = "successfully disabled the system restore point creation setting";
const std::string restored = "successfully restored the system restore point creation setting";

// The value as the machine has it: none when the key or the value is absent.
std::optional<DWORD> policy_value(bool* key_exists = nullptr) {
  registry_key key;
  LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, settings, 0, KEY_QUERY_VALUE, key.put());
  if (key_exists) *key_exists = r == ERROR_SUCCESS;
  if (r != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0, value = 0, size = sizeof(value);
  if (RegQueryValueExA(key.get(), value_name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  EXPECT_EQ(type, DWORD(REG_DWORD));
  return value;
}

#if !defined(_WIN32)
void set_policy_value(DWORD type, const void* data, DWORD size) {
  registry_key key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, settings, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                            nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key.get(), value_name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
}

void set_policy_value(DWORD value) { set_policy_value(REG_DWORD, &value, sizeof(value)); }

// Where the installer writes down the value it found.
const char* const record_key = "SOFTWARE\\libtarn";
const char* const record_value = "SavedDisableSystemRestore";

// The record as the machine has it: its type and bytes, none when absent.
std::optional<std::pair<DWORD, std::vector<BYTE>>> record() {
  registry_key key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, record_key, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS)
    return std::nullopt;
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key.get(), record_value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  std::vector<BYTE> data(size);
  EXPECT_EQ(RegQueryValueExA(key.get(), record_value, nullptr, &type, data.data(), &size), ERROR_SUCCESS);
  return std::make_pair(type, data);
}

// What a run leaves that found `before` (none: no value) and was killed
// while restore points were off (or, `changed` false, just before it
// switched them off).
void leave_killed_run(std::optional<DWORD> before, bool changed = true) {
  registry_key key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, record_key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                            nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  if (before)
    ASSERT_EQ(RegSetValueExA(key.get(), record_value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*before),
                             sizeof(DWORD)),
              ERROR_SUCCESS);
  else
    ASSERT_EQ(RegSetValueExA(key.get(), record_value, 0, REG_NONE, nullptr, 0), ERROR_SUCCESS);
  if (changed) set_policy_value(1);
}

std::string text_of(std::optional<DWORD> v) { return v ? std::to_string(*v) : "absent"; }
#endif

class RestorePolicyTest : public tarn_test::MachineTest {
 protected:
  void SetUp() override {
    tarn_test::MachineTest::SetUp();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  }
  // Disables and restores; the messages of each call.
  std::pair<std::vector<message>, std::vector<message>> disable_then_restore() {
    std::pair<std::vector<message>, std::vector<message>> sent;
    {
      pipe_peer peer;
      EXPECT_TRUE(set_restore_point_policy(true));
      EXPECT_EQ(policy_value(), std::optional<DWORD>(1));
      sent.first = peer.finish();
    }
    pipe_peer peer;
    EXPECT_TRUE(set_restore_point_policy(false));
    sent.second = peer.finish();
    return sent;
  }
};

#if !defined(_WIN32)
// Host only: each test needs a machine of its own, without the policy.
TEST_F(RestorePolicyTest, AnAbsentValueIsWrittenAndRemovedAgainTheKeyStays) {
  bool key_exists = true;
  policy_value(&key_exists);
  ASSERT_FALSE(key_exists);
  auto [disabling, restoring] = disable_then_restore();
  EXPECT_EQ(disabling, std::vector<message>{print(disabled)});
  EXPECT_EQ(restoring, std::vector<message>{print(restored)});
  EXPECT_EQ(policy_value(&key_exists), std::nullopt);
  EXPECT_TRUE(key_exists);
}

TEST_F(RestorePolicyTest, AnExistingValueIsPutBack) {
  for (DWORD before : {DWORD(0), DWORD(1), DWORD(0xFFFFFFFF)}) {
    SCOPED_TRACE(before);
    set_policy_value(before);
    auto [disabling, restoring] = disable_then_restore();
    EXPECT_EQ(disabling, std::vector<message>{print(disabled)});
    EXPECT_EQ(restoring, std::vector<message>{print(restored)});
    EXPECT_EQ(policy_value(), std::optional<DWORD>(before));
  }
}

TEST_F(RestorePolicyTest, ARestoreWithoutADisableChangesNothing) {
  set_policy_value(1);
  pipe_peer peer;
  EXPECT_TRUE(set_restore_point_policy(false));
  EXPECT_EQ(peer.finish(), std::vector<message>{});
  EXPECT_EQ(policy_value(), std::optional<DWORD>(1));
}

TEST_F(RestorePolicyTest, AValueThatCannotBeReadIsNotReplaced) {
  // A value of the wrong type could not be written back as it was.
  set_policy_value(REG_SZ, "1", 2);
  {
    pipe_peer peer;
    EXPECT_FALSE(set_restore_point_policy(true));
    EXPECT_EQ(peer.finish(), std::vector<message>{print("failed to read original DisableSystemRestore value - error d")});
  }
  pipe_peer peer;
  EXPECT_TRUE(set_restore_point_policy(false));
  EXPECT_EQ(peer.finish(), std::vector<message>{});
  registry_key key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, settings, 0, KEY_QUERY_VALUE, key.put()), ERROR_SUCCESS);
  char text[8] = {};
  DWORD type = 0, size = sizeof(text);
  ASSERT_EQ(RegQueryValueExA(key.get(), value_name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD(REG_SZ));
  EXPECT_STREQ(text, "1");
}

// The value found is on the machine while restore points are off, so that a
// run killed meanwhile leaves what it replaced; the restore drops it.
TEST_F(RestorePolicyTest, TheValueFoundIsWrittenDownWhileRestorePointsAreOff) {
  const std::optional<DWORD> befores[] = {std::nullopt, DWORD(0), DWORD(1)};
  for (std::optional<DWORD> before : befores) {
    SCOPED_TRACE(text_of(before));
    if (before) set_policy_value(*before);
    {
      pipe_peer peer;
      EXPECT_TRUE(set_restore_point_policy(true));
      peer.finish();
    }
    auto recorded = record();
    ASSERT_TRUE(recorded);
    if (before) {
      EXPECT_EQ(recorded->first, DWORD(REG_DWORD));
      DWORD value = 0;
      ASSERT_EQ(recorded->second.size(), sizeof(value));
      std::memcpy(&value, recorded->second.data(), sizeof(value));
      EXPECT_EQ(value, *before);
    } else {
      EXPECT_EQ(recorded->first, DWORD(REG_NONE));
      EXPECT_TRUE(recorded->second.empty());
    }
    pipe_peer peer;
    EXPECT_TRUE(set_restore_point_policy(false));
    peer.finish();
    EXPECT_EQ(record(), std::nullopt);
    EXPECT_EQ(policy_value(), before);
  }
}

// A run killed while restore points were off (its 1 still in force): the
// next run puts back what the killed one found before it takes the setting
// for the user's, and its own restore then leaves that.
TEST_F(RestorePolicyTest, TheNextRunPutsBackWhatAKilledRunFound) {
  const std::optional<DWORD> befores[] = {std::nullopt, DWORD(0), DWORD(1)};
  for (std::optional<DWORD> before : befores) {
    SCOPED_TRACE(text_of(before));
    leave_killed_run(before);
    {
      pipe_peer peer;
      EXPECT_TRUE(set_restore_point_policy(true));
      EXPECT_EQ(peer.finish(),
                (std::vector<message>{print("restored the system restore point creation setting left by an earlier "
                                            "installation"),
                                      print(disabled)}));
    }
    EXPECT_EQ(policy_value(), std::optional<DWORD>(1));
    pipe_peer peer;
    EXPECT_TRUE(set_restore_point_policy(false));
    EXPECT_EQ(peer.finish(), std::vector<message>{print(restored)});
    EXPECT_EQ(policy_value(), before);
    EXPECT_EQ(record(), std::nullopt);
  }
}

// Killed between its record and its change: there is nothing to put back,
// and the record must not stand in the way of later runs.
TEST_F(RestorePolicyTest, ARecordWithoutTheChangeIsDroppedQuietly) {
  leave_killed_run(std::nullopt, false);
  {
    pipe_peer peer;
    EXPECT_TRUE(set_restore_point_policy(true));
    EXPECT_EQ(peer.finish().size(), 2u);
  }
  pipe_peer peer;
  EXPECT_TRUE(set_restore_point_policy(false));
  EXPECT_EQ(peer.finish(), std::vector<message>{print(restored)});
  EXPECT_EQ(policy_value(), std::nullopt);
  EXPECT_EQ(record(), std::nullopt);
}

// A restore that fails is a warning, not a success, and leaves its record:
// the next run puts the setting back.
TEST_F(RestorePolicyTest, AFailedRestoreWarnsAndTheNextRunPutsItBack) {
  {
    pipe_peer peer;
    ASSERT_TRUE(set_restore_point_policy(true));
    peer.finish();
  }
  configure({{"faults", {{"RegDeleteValueA", 5}}}});
  {
    pipe_peer peer;
    EXPECT_FALSE(set_restore_point_policy(false));
    // Tried once: the end sequence's second call does nothing more.
    EXPECT_TRUE(set_restore_point_policy(false));
    EXPECT_EQ(peer.finish(),
              (std::vector<message>{print("RegSetValueEx / RegDeleteValue failed - error 5"),
                                    print("unable to apply DisableSystemRestore policy - error 0"),
                                    warning("could not restore the system restore point creation setting; the next "
                                            "installation will try again")}));
  }
  EXPECT_EQ(policy_value(), std::optional<DWORD>(1));
  EXPECT_TRUE(record());

  configure({{"faults", nullptr}});
  {
    pipe_peer peer;
    EXPECT_TRUE(set_restore_point_policy(true));
    EXPECT_EQ(peer.finish().front(),
              print("restored the system restore point creation setting left by an earlier installation"));
  }
  pipe_peer peer;
  EXPECT_TRUE(set_restore_point_policy(false));
  peer.finish();
  EXPECT_EQ(policy_value(), std::nullopt);
  EXPECT_EQ(record(), std::nullopt);
}

// A record that cannot be read may hold a value of ours: nothing is changed.
TEST_F(RestorePolicyTest, AnUnreadableRecordChangesNothing) {
  set_policy_value(1);
  registry_key key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, record_key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                            nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key.get(), record_value, 0, REG_SZ, reinterpret_cast<const BYTE*>("0"), 2), ERROR_SUCCESS);
  pipe_peer peer;
  EXPECT_FALSE(set_restore_point_policy(true));
  EXPECT_TRUE(set_restore_point_policy(false));
  EXPECT_EQ(peer.finish(), std::vector<message>{print("failed to read the saved DisableSystemRestore value - error d")});
  EXPECT_EQ(policy_value(), std::optional<DWORD>(1));
}

TEST_F(RestorePolicyTest, BeforeWindowsVistaNothingIsDone) {
  configure({{"windows", {{"major", 5}, {"minor", 1}, {"build", 2600}, {"platform_id", 2}}}});
  pipe_peer peer;
  EXPECT_TRUE(set_restore_point_policy(true));
  EXPECT_TRUE(set_restore_point_policy(false));
  EXPECT_EQ(peer.finish(), std::vector<message>{});
  EXPECT_EQ(policy_value(), std::nullopt);
}

// A run that ends before it put the policy back (a restore without a
// hardware ID) has it put back before its status: after a status that is
// not 0 the tool reads no more, and a warning then would be lost.
TEST_F(RestorePolicyTest, TheEndPutsThePolicyBackBeforeTheStatus) {
  {
    pipe_peer disabling;
    ASSERT_TRUE(set_restore_point_policy(true));
  }
  pipe_peer peer;
  EXPECT_EQ(end_installation(TARN_ERR_INVALID_PARAM), TARN_ERR_INVALID_PARAM);
  EXPECT_EQ(peer.finish(), (std::vector<message>{print(restored), installer_test::code(PIPE_MSG_COMPLETED),
                                                 {PIPE_MSG_STATUS, "-2"}}));
  EXPECT_EQ(policy_value(), std::nullopt);
}
#else
// What Wine does; the behaviour with the object is tested on the host.
TEST_F(RestorePolicyTest, WithoutAGroupPolicyObjectNothingChanges) {
  if (!WINE_DIFFERS("Wine registers no group policy object")) GTEST_SKIP() << "Windows has the object";
  pipe_peer peer;
  EXPECT_FALSE(set_restore_point_policy(true));
  EXPECT_TRUE(set_restore_point_policy(false));
  EXPECT_EQ(peer.finish(), std::vector<message>{print("CoCreateInstance failed; hr = 80040154")});
  EXPECT_EQ(policy_value(), std::nullopt);
}
#endif

}  // namespace

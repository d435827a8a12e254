// A test of the local machine with a key container of its own, removed at
// teardown.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"
#include "tests/emu/child_process.h"
#include "tests/support/machine_fixture.h"

namespace emu_test {

class KeyContainerFixture : public tarn_test::MachineTest {
 protected:
  std::string container_ = tarn_test::unique_name("key-test-");

  void TearDown() override {
    HCRYPTPROV gone = 0;
    CryptAcquireContextA(&gone, container_.c_str(), nullptr, PROV_RSA_FULL,
                         CRYPT_DELETEKEYSET | CRYPT_MACHINE_KEYSET);
    tarn_test::MachineTest::TearDown();
  }

  // Creates the machine container with a signature key of `bits`.
  void make_key(unsigned bits) {
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContextA(&prov, container_.c_str(), nullptr, PROV_RSA_FULL,
                                     CRYPT_NEWKEYSET | CRYPT_MACHINE_KEYSET | CRYPT_SILENT));
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptGenKey(prov, AT_SIGNATURE, (DWORD(bits) << 16) | CRYPT_EXPORTABLE, &key));
    EXPECT_TRUE(CryptDestroyKey(key));
    EXPECT_TRUE(CryptReleaseContext(prov, 0));
  }
};

}  // namespace emu_test

// The message texts of SetupAPI's errors and of the trust errors a driver
// installation reports, as the system's message table has them in their
// HRESULT form (SetupAPI's 0xE0000xxx codes become 0x800F0xxx). Only texts
// known to be exact are listed; the others answer ERROR_MR_MID_NOT_FOUND.
#include "dlls/kernel32/error_texts.h"

namespace emu {

EMU_MESSAGE_TABLE(setupapi_messages,
    {0x800B0100, "No signature was present in the subject.\r\n"},
    {0x800B0101, "A required certificate is not within its validity period when verifying against the current "
                 "system clock or the timestamp in the signed file.\r\n"},
    {0x800B0109, "A certificate chain processed, but terminated in a root certificate which is not trusted by the "
                 "trust provider.\r\n"},
    {0x800B0110, "The certificate is not valid for the requested usage.\r\n"},
    {0x800F0203, "There is no driver selected for the device information set or element.\r\n"},
    {0x800F020B, "The device instance does not exist in the hardware tree.\r\n"},
    {0x800F022F, "The third-party INF does not contain digital signature information.\r\n"},
    {0x800F0247, "A problem was encountered while attempting to add the driver to the store.\r\n"},
    {0x800F024B, "The hash for the file is not present in the specified catalog file. The file is likely corrupt or "
                 "the victim of tampering.\r\n"});

}  // namespace emu

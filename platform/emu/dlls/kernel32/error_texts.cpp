// Windows' English system message texts (the message table of kernel32 /
// kernelbase), for FormatMessageW. Texts are Windows 10's, byte for byte.
#include "dlls/kernel32/error_texts.h"

namespace emu {

namespace {

// Turns a system error number into its fixed English text. The rows expand into a static array and
// a MessageTable that holds the array's address and a count taken with sizeof, so a new row needs
// no other edit. system_message_text reduces the code to a plain error number where it can, then
// walks the listed tables, this one first, and hands back a pointer to the literal itself. Nothing
// here changes at run time, so the lookup takes no lock. Inserts such as "%1" in entry 193 come
// back unfilled, which leaves replacing them to the caller.
EMU_MESSAGE_TABLE(system_messages,
    {0, "The operation completed successfully.\r\n"},
    {1, "Incorrect function.\r\n"},
    {2, "The system cannot find the file specified.\r\n"},
    {3, "The system cannot find the path specified.\r\n"},
    {4, "The system cannot open the file.\r\n"},
    {5, "Access is denied.\r\n"},
    {6, "The handle is invalid.\r\n"},
    {7, "The storage control blocks were destroyed.\r\n"},
    {8, "Not enough memory resources are available to process this command.\r\n"},
    {10, "The environment is incorrect.\r\n"},
    {11, "An attempt was made to load a program with an incorrect format.\r\n"},
    {12, "The access code is invalid.\r\n"},
    {13, "The data is invalid.\r\n"},
    {14, "Not enough memory resources are available to complete this operation.\r\n"},
    {15, "The system cannot find the drive specified.\r\n"},
    {18, "There are no more files.\r\n"},
    {21, "The device is not ready.\r\n"},
    {24, "The program issued a command but the command length is incorrect.\r\n"},
    {29, "The system cannot write to the specified device.\r\n"},
    {30, "The system cannot read from the specified device.\r\n"},
    {31, "A device attached to the system is not functioning.\r\n"},
    {32, "The process cannot access the file because it is being used by another process.\r\n"},
    {38, "Reached the end of the file.\r\n"},
    {50, "The request is not supported.\r\n"},
    {53, "The network path was not found.\r\n"},
    {80, "The file exists.\r\n"},
    {87, "The parameter is incorrect.\r\n"},
    {109, "The pipe has been ended.\r\n"},
    {110, "The system cannot open the device or file specified.\r\n"},
    {111, "The file name is too long.\r\n"},
    {112, "There is not enough space on the disk.\r\n"},
    {120, "This function is not supported on this system.\r\n"},
    {121, "The semaphore timeout period has expired.\r\n"},
    {122, "The data area passed to a system call is too small.\r\n"},
    {123, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {126, "The specified module could not be found.\r\n"},
    {127, "The specified procedure could not be found.\r\n"},
    {145, "The directory is not empty.\r\n"},
    {160, "One or more arguments are not correct.\r\n"},
    {161, "The specified path is invalid.\r\n"},
    {170, "The requested resource is in use.\r\n"},
    {183, "Cannot create a file when that file already exists.\r\n"},
    {193, "%1 is not a valid Win32 application.\r\n"},
    {203, "The system could not find the environment option that was entered.\r\n"},
    {206, "The filename or extension is too long.\r\n"},
    {231, "All pipe instances are busy.\r\n"},
    {232, "The pipe is being closed.\r\n"},
    {233, "No process is on the other end of the pipe.\r\n"},
    {234, "More data is available.\r\n"},
    {258, "The wait operation timed out.\r\n"},
    {259, "No more data is available.\r\n"},
    {267, "The directory name is invalid.\r\n"},
    {288, "Attempt to release mutex not owned by caller.\r\n"},
    {317, "The system cannot find message text for message number 0x%1 in the message file for %2.\r\n"},
    {535, "There is a process on other end of the pipe.\r\n"},
    {536, "Waiting for a process to open the other end of the pipe.\r\n"},
    {740, "The requested operation requires elevation.\r\n"},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request.\r\n"},
    {996, "Overlapped I/O event is not in a signaled state.\r\n"},
    {997, "Overlapped I/O operation is in progress.\r\n"},
    {998, "Invalid access to memory location.\r\n"},
    {1004, "Invalid flags.\r\n"},
    {1008, "An attempt was made to reference a token that does not exist.\r\n"},
    {1009, "The configuration registry database is corrupt.\r\n"},
    {1010, "The configuration registry key is invalid.\r\n"},
    {1011, "The configuration registry key could not be opened.\r\n"},
    {1012, "The configuration registry key could not be read.\r\n"},
    {1013, "The configuration registry key could not be written.\r\n"},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion.\r\n"},
    {1060, "The specified service does not exist as an installed service.\r\n"},
    {1062, "The service has not been started.\r\n"},
    {1072, "The specified service has been marked for deletion.\r\n"},
    {1073, "The specified service already exists.\r\n"},
    {1113, "No mapping for the Unicode character exists in the target multi-byte code page.\r\n"},
    {1117, "The request could not be performed because of an I/O device error.\r\n"},
    {1150, "The specified program requires a newer version of Windows.\r\n"},
    {1155, "No application is associated with the specified file for this operation.\r\n"},
    {1167, "The device is not connected.\r\n"},
    {1168, "Element not found.\r\n"},
    {1223, "The operation was canceled by the user.\r\n"},
    {1300, "Not all privileges or groups referenced are assigned to the caller.\r\n"},
    {1314, "A required privilege is not held by the client.\r\n"},
    {1332, "No mapping between account names and security IDs was done.\r\n"},
    {1337, "The security ID structure is invalid.\r\n"},
    {1338, "The security descriptor structure is invalid.\r\n"},
    {1346, "Either a required impersonation level was not provided, or the provided impersonation level is invalid.\r\n"},
    {1359, "An internal error occurred.\r\n"},
    {1400, "Invalid window handle.\r\n"},
    {1406, "Cannot create a top-level child window.\r\n"},
    {1407, "Cannot find window class.\r\n"},
    {1408, "Invalid window; it belongs to other thread.\r\n"},
    {1410, "Class already exists.\r\n"},
    {1411, "Class does not exist.\r\n"},
    {1450, "Insufficient system resources exist to complete the requested service.\r\n"},
    {1460, "This operation returned because the timeout period expired.\r\n"},
    {1784, "The supplied user buffer is not valid for the requested operation.\r\n"},
    {1812, "The specified image file did not contain a resource section.\r\n"},
    {1813, "The specified resource type cannot be found in the image file.\r\n"},
    {1814, "The specified resource name cannot be found in the image file.\r\n"},
    {1815, "The specified resource language ID cannot be found in the image file.\r\n"});

}  // namespace

// Declared in emu itself, between the two unnamed namespaces, because its definition belongs to
// another source file. Inside an unnamed namespace the same line would name a separate, internal
// variable and the program would not link. The list below takes just the address, which is a
// link-time constant, so it does not matter which source file's data is set up first.
extern const MessageTable setupapi_messages;

namespace {

// Every table the lookup searches. Components with message texts of their
// own add theirs here.
const MessageTable* const tables[] = {
    &system_messages,
    &setupapi_messages,
};

}  // namespace

// Accepts both a plain error number and the HRESULT made from one. For 0x80070005 the upper half
// matches, the mask leaves 5, and the answer is "Access is denied."; a plain 5 skips the mask and
// ends at the same row. 0x80070000 becomes 0 and gives the success text. A code with another upper
// half, such as 0x80004005, is compared whole, so a table can list full 32-bit codes of its own.
// The text returned is a string literal with static lifetime: callers must neither free it nor
// write to it.
const char* system_message_text(DWORD id) {
  // A system error in HRESULT form has the error's own text.
  if ((id & 0xFFFF0000u) == 0x80070000u) id &= 0xFFFF;
  // A linear search in which the first match wins. If two tables list the same id, the one earlier
  // in the list supplies the text, and within a table the upper row does. The rows need not be
  // sorted for this to work, though the system table is kept in ascending order for readers. The
  // count bounds the inner loop, so a table has no end marker, and id 0 is an ordinary entry that
  // must not be used as one.
  for (const MessageTable* table : tables)
    for (std::size_t i = 0; i < table->count; ++i)
      if (table->entries[i].id == id) return table->entries[i].text;
  // Gaps in the numbering end here: 9 lies between the rows for 8 and 10, so it has no text unless
  // another table lists it. The last error is left untouched, so reporting the failure is up to
  // the caller, who must test for null before reading the text.
  return nullptr;
}

}  // namespace emu

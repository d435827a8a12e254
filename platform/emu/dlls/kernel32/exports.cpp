// kernel32's export table: what GetProcAddress serves.
#include <winbase.h>

#include "core/modules.h"

namespace emu {
// Lists the functions that can be looked up by name in "kernel32.dll", pairing the module name
// with one entry per function. Defining a function in this DLL does not list it: CreateFileW and
// SetEvent, for example, are defined but have no entry, so a function that programs look up at run
// time needs a row here too. The rows stand in ASCII order, capitals before small letters, which
// is why VerSetConditionMask comes before VerifyVersionInfoA.
EMU_EXPORT_TABLE(kernel32_module, "kernel32.dll", true,
                 EMU_EXPORT(CloseHandle),
                 EMU_EXPORT(CreateMutexA),
                 EMU_EXPORT(CreateMutexW),
                 EMU_EXPORT(CreateProcessW),
                 EMU_EXPORT(FormatMessageW),
                 EMU_EXPORT(FreeLibrary),
                 EMU_EXPORT(GetACP),
                 EMU_EXPORT(GetConsoleTitleA),
                 EMU_EXPORT(GetCurrentProcess),
                 EMU_EXPORT(GetCurrentProcessId),
                 EMU_EXPORT(GetCurrentThreadId),
                 EMU_EXPORT(GetEnvironmentVariableW),
                 EMU_EXPORT(GetExitCodeProcess),
                 EMU_EXPORT(GetFullPathNameW),
                 EMU_EXPORT(GetLastError),
                 EMU_EXPORT(GetModuleHandleA),
                 EMU_EXPORT(GetProcAddress),
                 EMU_EXPORT(GetProcessId),
                 EMU_EXPORT(GetTickCount),
                 EMU_EXPORT(GetVersionExA),
                 EMU_EXPORT(IsWow64Process2),
                 EMU_EXPORT(LoadLibraryA),
                 EMU_EXPORT(LocalFree),
                 EMU_EXPORT(MultiByteToWideChar),
                 EMU_EXPORT(SetConsoleTitleA),
                 EMU_EXPORT(SetEnvironmentVariableW),
                 EMU_EXPORT(SetLastError),
                 EMU_EXPORT(Sleep),
                 EMU_EXPORT(TerminateProcess),
                 EMU_EXPORT(VerSetConditionMask),
                 EMU_EXPORT(VerifyVersionInfoA),
                 EMU_EXPORT(WaitForSingleObject),
                 EMU_EXPORT(WideCharToMultiByte));
}  // namespace emu

// ShellExecuteExW (shell32) for starting programs: verbs "open" and
// "runas".
//
// "runas" asks the machine's elevation prompt ("/elevation_prompt": "accept"
// or "decline") unless the caller is already elevated; an accepted child
// runs elevated (TARN_EMU_ELEVATED=1). Declining fails with ERROR_CANCELLED
// and hInstApp SE_ERR_ACCESSDENIED, as the shell reports a cancelled prompt.
// Each prompt shown is logged in the machine's state, as message boxes are.
#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/files/paths.h"
#include "core/machine/debug.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "core/machine/text.h"
#include "core/objects/handles.h"
#include "core/processes/command_line.h"
#include "core/processes/elevation.h"
#include "core/processes/processes.h"

namespace {

// Mask bits that change nothing here: there is no UI, no DDE and no
// console to share.
constexpr ULONG accepted_mask =
    SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | SEE_MASK_UNICODE | SEE_MASK_NO_CONSOLE;

// The shell's older error values that hInstApp carries on failure.
INT_PTR shell_error(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return SE_ERR_FNF;
    case ERROR_PATH_NOT_FOUND: return SE_ERR_PNF;
    case ERROR_NOT_ENOUGH_MEMORY: return SE_ERR_OOM;
    case ERROR_BAD_EXE_FORMAT: return ERROR_BAD_FORMAT;
    default: return SE_ERR_ACCESSDENIED;
  }
}

BOOL fail(SHELLEXECUTEINFOW* info, DWORD error) {
  info->hInstApp = reinterpret_cast<HINSTANCE>(shell_error(error));
  SetLastError(error);
  return FALSE;
}

// Every elevation prompt shown is appended to
// state/elevation_prompts/shown.log, so tests can read what was asked.
void record_prompt(const std::filesystem::path& program, LPCWSTR parameters, const std::string& answer) {
  std::ofstream out(emu::machine().state_dir("elevation_prompts") / "shown.log", std::ios::app | std::ios::binary);
  out << "program: " << program.string() << "\nparameters: " << emu::to_utf8(parameters) << "\nanswer: " << answer
      << "\n\n";
}

bool verb_is(LPCWSTR verb, const char* name) { return emu::iequals(emu::to_utf8(verb), name); }

}  // namespace

extern "C" BOOL WINAPI ShellExecuteExW(SHELLEXECUTEINFOW* pExecInfo) {
  if (!pExecInfo) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (pExecInfo->cbSize != sizeof(SHELLEXECUTEINFOW)) return fail(pExecInfo, ERROR_ACCESS_DENIED);
  pExecInfo->hProcess = nullptr;
  if (auto fault = emu::fault_error<"ShellExecuteExW">()) return fail(pExecInfo, *fault);
  if (pExecInfo->fMask & ~accepted_mask) {
    EMU_NOT_IMPLEMENTED("shell32", "these mask bits");
    return FALSE;
  }
  const bool runas = pExecInfo->lpVerb && verb_is(pExecInfo->lpVerb, "runas");
  if (!runas && pExecInfo->lpVerb && *pExecInfo->lpVerb && !verb_is(pExecInfo->lpVerb, "open")) {
    EMU_NOT_IMPLEMENTED("shell32", "verbs other than open and runas");
    return FALSE;
  }
  if (!pExecInfo->lpFile || !*pExecInfo->lpFile) return fail(pExecInfo, ERROR_FILE_NOT_FOUND);

  emu::SpawnRequest request;
  std::filesystem::path base;
  if (pExecInfo->lpDirectory && *pExecInfo->lpDirectory) {
    base = emu::host_path(pExecInfo->lpDirectory);
    // An elevated program is started by a service of the system, not by
    // the caller: whether Windows takes a relative directory against the
    // caller's working directory is not known, so it is not guessed here.
    if (runas && base.is_relative()) {
      EMU_NOT_IMPLEMENTED("shell32", "a relative start directory for \"runas\"");
      return fail(pExecInfo, ERROR_CALL_NOT_IMPLEMENTED);
    }
    request.directory = base;
  }
  // The file is looked for before any prompt, as the shell does.
  if (DWORD error = emu::find_program(pExecInfo->lpFile, base, true, true, &request.program))
    return fail(pExecInfo, error);

  if (runas) {
    if (!emu::process_elevated()) {
      std::string answer = emu::machine().get<std::string>("/elevation_prompt", "accept");
      if (answer != "accept" && answer != "decline")
        emu::machine().config_error("/elevation_prompt", "expected \"accept\" or \"decline\"");
      record_prompt(request.program, pExecInfo->lpParameters, answer);
      if (answer == "decline") return fail(pExecInfo, ERROR_CANCELLED);
    }
    request.environment.emplace_back("TARN_EMU_ELEVATED", "1");
  }
  request.argv.push_back(request.program.string());
  if (pExecInfo->lpParameters)
    for (const std::u16string& a : emu::split_arguments(pExecInfo->lpParameters)) request.argv.push_back(emu::to_utf8(a));

  std::shared_ptr<emu::ChildProcess> child;
  if (DWORD error = emu::spawn_process(request, &child)) return fail(pExecInfo, error);
  // Above 32 means success; 42 is what the shell gives.
  pExecInfo->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(42));
  if (pExecInfo->fMask & SEE_MASK_NOCLOSEPROCESS)
    pExecInfo->hProcess = emu::insert_handle(std::make_shared<emu::ProcessObject>(child));
  return TRUE;
}

// ReadFile, WriteFile, FlushFileBuffers, GetOverlappedResult, CancelIo, CancelIoEx,
// GetStdHandle, SetHandleInformation (kernel32), on pipes and files
// (core/objects/overlapped.h). File offsets in an OVERLAPPED record are not
// emulated: files are read and written where they stand, synchronously.
#include <windows.h>

#include <memory>

#include "core/files/files.h"
#include "core/machine/debug.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "core/objects/handles.h"
#include "core/objects/pipes.h"
#include "core/processes/threads.h"

namespace {

// Carries reads, writes, flushes, cancellation and handle flags from the Windows entry points to
// the object behind a handle. io_object turns a handle into a pipe end or a file, and ReadFile and
// WriteFile share the local transfer, which checks the arguments before emu::transfer moves the
// data. Where an entry point tests for an injected fault, it does so before looking up the handle.
std::shared_ptr<emu::IoObject> io_object(HANDLE h) {
  // For a file the pipe lookup fails first and leaves an error behind, so success puts the
  // caller's last error back. When both lookups fail, the error is left for the caller.
  const DWORD saved = GetLastError();
  if (auto pipe = emu::find_handle_as<emu::PipeEnd>(h)) {
    SetLastError(saved);
    return pipe;
  }
  if (auto file = emu::find_handle_as<emu::FileObject>(h)) {
    SetLastError(saved);
    return file;
  }
  return nullptr;  // ERROR_INVALID_HANDLE
}

BOOL transfer(emu::FaultCall api, HANDLE h, bool write, void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) {
  if (api.faulted()) {
    // A faulted call reports zero bytes, so the caller does not read a stale count.
    if (done) *done = 0;
    return FALSE;
  }
  auto object = io_object(h);
  if (!object) return FALSE;
  // A null buffer is accepted when the size is 0.
  if (!buffer && size) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  // Refused rather than ignoring the record's offset; a pipe takes the record through to
  // emu::transfer.
  if (overlapped && object->kind() == emu::HandleKind::file) {
    EMU_NOT_IMPLEMENTED("kernel32", "overlapped file I/O");
    return FALSE;
  }
  return emu::transfer(object, write, buffer, size, done, overlapped);
}

}  // namespace

extern "C" BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                                LPOVERLAPPED lpOverlapped) {
  return transfer(emu::fault_call<"ReadFile">(), hFile, false, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead,
                  lpOverlapped);
}

extern "C" BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                                 LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
  // The cast only lets both directions share one signature; the true argument marks the buffer as
  // the source.
  return transfer(emu::fault_call<"WriteFile">(), hFile, true, const_cast<void*>(lpBuffer), nNumberOfBytesToWrite,
                  lpNumberOfBytesWritten, lpOverlapped);
}

// On a pipe end: returns once the peer has read what this end wrote. Other
// handles are not flushed by the product.
extern "C" BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
  if (emu::faulted<"FlushFileBuffers">()) return FALSE;
  auto pipe = emu::find_handle_as<emu::PipeEnd>(hFile);
  if (!pipe) {
    // A live handle of another kind is reported as not implemented, while a handle that names
    // nothing simply fails.
    if (emu::find_any_handle(hFile)) EMU_NOT_IMPLEMENTED("kernel32", "FlushFileBuffers on anything but a pipe");
    return FALSE;
  }
  // The result is held in a local and set as last error only after the checkpoint, so nothing the
  // checkpoint does can replace it.
  DWORD error = pipe->flush();
  emu::thread_checkpoint();
  if (error) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

extern "C" BOOL WINAPI GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped,
                                           LPDWORD lpNumberOfBytesTransferred, BOOL bWait) {
  if (emu::faulted<"GetOverlappedResult">()) return FALSE;
  // The object serves only to validate the handle; the outcome is read through the record.
  if (!io_object(hFile)) return FALSE;
  if (!lpOverlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return emu::overlapped_result(lpOverlapped, lpNumberOfBytesTransferred, bWait != FALSE);
}

// Only the calling thread's I/O on the handle; nothing pending is no failure.
extern "C" BOOL WINAPI CancelIo(HANDLE hFile) {
  if (emu::faulted<"CancelIo">()) return FALSE;
  auto object = io_object(hFile);
  if (!object) return FALSE;
  // The null record does not narrow the request to one operation, and true limits it to the
  // calling thread. The result is dropped because having nothing to cancel still counts as
  // success.
  emu::cancel_io(object.get(), nullptr, true);
  return TRUE;
}

// Any thread's I/O on the handle, or the one record's; ERROR_NOT_FOUND when
// nothing was pending.
extern "C" BOOL WINAPI CancelIoEx(HANDLE hFile, LPOVERLAPPED lpOverlapped) {
  if (emu::faulted<"CancelIoEx">()) return FALSE;
  auto object = io_object(hFile);
  if (!object) return FALSE;
  if (!emu::cancel_io(object.get(), lpOverlapped, false)) {
    SetLastError(ERROR_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

extern "C" HANDLE WINAPI GetStdHandle(DWORD nStdHandle) {
  if (emu::faulted<"GetStdHandle">()) return INVALID_HANDLE_VALUE;
  HANDLE h = emu::std_handle(nStdHandle);
  // A null from std_handle becomes INVALID_HANDLE_VALUE, so callers have one failure value to
  // test.
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

extern "C" BOOL WINAPI SetHandleInformation(HANDLE hObject, DWORD dwMask, DWORD dwFlags) {
  if (emu::faulted<"SetHandleInformation">()) return FALSE;
  if (dwMask & ~DWORD(HANDLE_FLAG_INHERIT)) {
    EMU_NOT_IMPLEMENTED("kernel32", "handle flags other than HANDLE_FLAG_INHERIT");
    return FALSE;
  }
  auto object = emu::find_any_handle(hObject);
  if (!object) return FALSE;
  if (!object->kernel_object()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The mask selects what changes and the flags give the new value: mask 1 with flags 0 clears
  // inheritance, and mask 0 leaves it alone whatever the flags say.
  if (dwMask & HANDLE_FLAG_INHERIT) object->inheritable = dwFlags & HANDLE_FLAG_INHERIT;
  return TRUE;
}

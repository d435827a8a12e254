// The progress dialog: an installation run on a worker thread behind a small
// window with a marquee bar and a line of text that changes on a schedule.
#pragma once

#include "platform/win32.h"

// The function run behind the dialog; it returns a result code of libtarn.h.
typedef int (*progress_install_fn)(void* install_ctx);

// Runs install_fn(install_ctx) on a worker thread while the calling thread
// shows the dialog, owned by (and disabling) parent_window. Returns the
// function's result, TARN_ERR_TIMEOUT when it gave up after five minutes, or
// its own error code.
int run_with_progress_bar(HWND parent_window, progress_install_fn install_fn, void* install_ctx);

// The window procedure of the dialog's class.
LRESULT CALLBACK progress_callback(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// The last open top-level "Windows Security" prompt, or none. While one is
// open the dialog's clock stands still.
HWND find_security_window();

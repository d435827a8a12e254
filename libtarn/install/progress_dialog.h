// The progress dialog: an installation run on a worker thread behind a small
// window with a marquee bar and a line of text that changes on a schedule.
#pragma once

#include "platform/win32.h"

// The function run behind the dialog; it returns a result code of libtarn.h.
typedef int (*progress_install_fn)(void* install_ctx);

// Runs install_fn(install_ctx) on a worker thread while the calling thread
// shows the dialog, owned by (and disabling) parent_window. Returns the
// function's result, TARN_ERR_TIMEOUT when it gave up after five minutes
// (the function was asked to end through progress_cancel_event and, if it
// did not within a few seconds, its thread was killed), or its own error
// code. It never returns while the worker runs: a quit request of the
// application's (WM_QUIT) that arrives meanwhile is posted again after the
// dialog's end. When the application destroys parent_window meanwhile, the
// dialog goes with it and the call returns the function's result when it
// ends; with the window its five-minute give-up is gone too.
int run_with_progress_bar(HWND parent_window, progress_install_fn install_fn, void* install_ctx);

// The event a running dialog sets when it gives up on the installation
// behind it; none while no dialog runs. The installation ends as soon as it
// sees it set (its child terminated, its reads cancelled), so that no thread
// has to be killed.
HANDLE progress_cancel_event();

// The window procedure of the dialog's class.
LRESULT CALLBACK progress_callback(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// The last open top-level "Windows Security" prompt, or none. While one is
// open the dialog's clock stands still.
HWND find_security_window();

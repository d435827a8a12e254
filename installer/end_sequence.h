// How the installer program ends an installation: the setup log's last
// lines, the outcome, and the tool's reading of it.
#pragma once

// Stops the setup-log relay once it has sent what the log holds, reports
// `status` (PIPE_MSG_COMPLETED, then the status), puts the restore-point
// policy back, and waits until the tool has read it all before it closes
// the pipe. Every wait is bounded: a tool that stopped reading cannot hold
// the program. Returns `status`.
int end_installation(int status);

// A child program for the device-list tests: lists the USB devices once and
// exits with tarn_create_list's result code.
//
//   list_devices_child [all] [hubs] [trim]
//
// Prints "<count> <result>" and then one line per device, "VID:PID desc".
#include <cstdio>
#include <cstring>

#include "libtarn/libtarn.h"

int main(int argc, char** argv) {
  tarn_list_options options{0, 0, 0};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "all") == 0) options.all_devices = 1;
    else if (std::strcmp(argv[i], "hubs") == 0) options.include_hubs = 1;
    else if (std::strcmp(argv[i], "trim") == 0) options.trim_descriptions = 1;
  }
  tarn_set_log_level(LOG_NONE);
  tarn_device* list = nullptr;
  int result = tarn_create_list(&list, &options);
  int count = 0;
  for (tarn_device* d = list; d; d = d->next) ++count;
  std::printf("%d %d\n", count, result);
  for (tarn_device* d = list; d; d = d->next)
    std::printf("%04X:%04X %s\n", d->vid, d->pid, d->desc ? d->desc : "");
  std::fflush(stdout);
  tarn_destroy_list(list);
  return result;
}

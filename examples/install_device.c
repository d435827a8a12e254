/*
 * install_device: lists the USB devices, prepares a WinUSB package for one
 * of them and installs it, printing each result's text.
 *
 *   install_device [VID PID [DIR]]     default: 0x045E 0x0289, usb_driver
 *
 * With no matching device plugged in, the package is staged for when it is.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "libtarn.h"

static int matches(const tarn_device* d, uint16_t vid, uint16_t pid) {
  return d->vid == vid && d->pid == pid && !d->is_composite;
}

static void print_device(const tarn_device* d) {
  char mi[8] = "";
  if (d->is_composite) snprintf(mi, sizeof mi, "MI_%02X", d->mi);
  printf("  %04X:%04X %-5s  %-10s %s\n", d->vid, d->pid, mi, d->driver ? d->driver : "(none)", d->desc);
}

int main(int argc, char** argv) {
  uint16_t vid = argc > 2 ? (uint16_t)strtoul(argv[1], NULL, 0) : 0x045E;
  uint16_t pid = argc > 2 ? (uint16_t)strtoul(argv[2], NULL, 0) : 0x0289;
  const char* dir = argc > 3 ? argv[3] : "usb_driver";
  const char* inf = "usb_device.inf";
  tarn_list_options list_options = {1, 1, 1}; /* all devices, hubs too, trimmed */
  tarn_prepare_options prepare_options;
  tarn_install_options install_options;
  tarn_device wanted, *list = NULL, *d;
  char desc[] = "USB device";
  int r, installed = 0;

  tarn_set_log_level(LOG_WARNING);
  memset(&prepare_options, 0, sizeof prepare_options);
  prepare_options.driver_type = TARN_DRIVER_WINUSB;
  memset(&install_options, 0, sizeof install_options);
  memset(&wanted, 0, sizeof wanted);
  wanted.vid = vid;
  wanted.pid = pid;
  wanted.desc = desc;

  r = tarn_create_list(&list, &list_options);
  printf("Listing devices: %s\n", tarn_strerror(r));
  for (d = list; d; d = d->next) print_device(d);

  printf("Preparing WinUSB for %04X:%04X in %s...\n", vid, pid, dir);
  r = tarn_prepare_driver(&wanted, dir, inf, &prepare_options);
  printf("  %s\n", tarn_strerror(r));

  for (d = list; r == TARN_SUCCESS && d; d = d->next) {
    if (!matches(d, vid, pid)) continue;
    wanted.device_id = d->device_id;
    wanted.hardware_id = d->hardware_id;
    printf("Installing for %s...\n", d->hardware_id);
    r = tarn_install_driver(&wanted, dir, inf, &install_options);
    printf("  %s\n", tarn_strerror(r));
    installed = 1;
  }
  if (r == TARN_SUCCESS && !installed) {
    printf("No such device plugged in: staging the package...\n");
    r = tarn_install_driver(&wanted, dir, inf, &install_options);
    printf("  %s\n", tarn_strerror(r));
  }

  tarn_destroy_list(list);
  return r == TARN_SUCCESS ? 0 : 1;
}

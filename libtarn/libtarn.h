/*
 * libtarn: install a generic USB driver (WinUSB, libusb-win32, libusbK or
 * the system's CDC serial driver) for one USB device or one interface of a
 * composite device.
 *
 * Plain C, usable from C and C++. Strings crossing this interface are
 * NUL-terminated UTF-8. Every entry that does work returns a result code:
 * TARN_SUCCESS (0) or one of the negative TARN_ERR_* codes, whose text
 * tarn_strerror gives. docs/api.md is the reference.
 *
 * Calling convention: every entry is __cdecl on Windows (TARN_CALL), on x86
 * as on x64; the DLL exports the names undecorated.
 *
 * Threads: call the entries from one thread at a time. The guarded entries
 * (tarn_prepare_driver, tarn_create_list, tarn_destroy_list and the worker of
 * tarn_install_driver) each hold a machine-wide named mutex, "Global\" and
 * the entry's name, for the whole call: a second call of the same entry
 * anywhere on the machine meanwhile returns TARN_ERR_BUSY at once instead of
 * waiting. Different entries do not exclude each other, except that a
 * restore runs the installation's worker and so also takes its mutex: a
 * restore and an installation refuse each other.
 */
#ifndef LIBTARN_H
#define LIBTARN_H

#include <stdint.h>

/* Result codes: enum tarn_error, shared with the installer program. */
#include "tarn_error.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define TARN_CALL __cdecl
#else
#define TARN_CALL
#endif

/* The system's file version record (VS_FIXEDFILEINFO). */
struct tagVS_FIXEDFILEINFO;

/* Driver types. */
enum tarn_driver_type {
  TARN_DRIVER_WINUSB = 0,
  TARN_DRIVER_LIBUSB0 = 1,
  TARN_DRIVER_LIBUSBK = 2,
  TARN_DRIVER_USBSER = 3,
  TARN_DRIVER_CUSTOM = 4,
  TARN_DRIVER_COUNT = 5
};

/*
 * One USB device, or one interface of a composite device. The same record is
 * a node of the list that tarn_create_list builds (each node then owns its
 * strings) and the description of the device to prepare and install (a
 * record the caller builds belongs to the caller).
 */
typedef struct tarn_device {
  struct tarn_device* next; /* next record of a device list, or none */
  uint16_t vid;             /* USB vendor ID */
  uint16_t pid;             /* USB product ID */
  int is_composite;         /* 1: the record stands for interface `mi` */
  uint8_t mi;               /* interface number; 0 when not composite */
  char* desc;               /* description shown to users and written into the INF */
  char* driver;             /* service of the installed driver, or none when driverless */
  char* device_id;          /* device instance identifier */
  char* hardware_id;        /* first hardware identifier */
  char* compatible_id;      /* first compatible identifier, or empty */
  char* upper_filter;       /* first upper filter driver, or none */
  uint64_t driver_version;  /* a.b.c.d as a<<48 | b<<32 | c<<16 | d; 0 when not read */
  int is_hub;               /* 1: a listed device driven by a hub driver */
} tarn_device;

typedef struct tarn_list_options {
  int all_devices;       /* also list devices that already have a driver */
  int include_hubs;      /* also list hubs and composite parents */
  int trim_descriptions; /* remove trailing white space from descriptions */
} tarn_list_options;

typedef struct tarn_prepare_options {
  int driver_type;      /* a tarn_driver_type; values outside 0..4 are refused */
  char* vendor_name;    /* manufacturer for the INF; none: the vendor name of the VID */
  char* interface_guid; /* device interface GUID text; none: chosen or generated */
  int skip_cat;         /* do not create a catalog file */
  int skip_signing;     /* do not sign the catalog file */
  char* cert_subject;   /* subject of the signing certificate; none: derived */
  int use_wcid;         /* package for the generic WCID identifier of the driver type */
  int external_inf;     /* the INF name is the path of an INF template to use */
} tarn_prepare_options;

typedef struct tarn_install_options {
  void* progress_window;       /* window handle: install behind a progress window it owns */
  int use_filter_driver;       /* install (or remove) the libusb-win32 filter driver */
  uint32_t pending_timeout_ms; /* wait this long for other pending installations */
} tarn_install_options;

typedef struct tarn_cert_options {
  void* parent_window; /* window handle: owner of the confirmation box */
  int no_prompt;       /* install the certificate without asking */
} tarn_cert_options;

/* Log levels, for tarn_set_log_level. */
enum tarn_log_level { LOG_DEBUG = 0, LOG_INFO = 1, LOG_WARNING = 2, LOG_ERROR = 3, LOG_NONE = 4 };

/** Sets the log threshold (not range-checked): lines below `level` are not
 *  written. No lock. \returns 0. */
int TARN_CALL tarn_set_log_level(int level);

/** \returns the text of a result code. No lock; the text of a code outside
 *  the table lives in one static buffer that the next such call overwrites. */
const char* TARN_CALL tarn_strerror(int errcode);

/** \returns the vendor name of a USB vendor ID (a constant text), or none
 *  when unknown. No lock. */
const char* TARN_CALL tarn_get_vendor_name(uint16_t vid);

/** \returns 1 when the driver type can be installed, 0 otherwise; fills
 *  `driver_info` (may be none) with the payload's file version. No lock. */
int TARN_CALL tarn_is_driver_supported(int driver_type, struct tagVS_FIXEDFILEINFO* driver_info);

/** Writes the driver package for `device_info` into `path` (none: TEMP):
 *  the payload, the INF named by the last component of `inf_name`, and when
 *  the process is elevated a catalog signed by a fresh self-signed
 *  certificate that enters the machine's Root and TrustedPublisher stores.
 *  Reads `device_info` and `options` (none: all zero), fills nothing.
 *  Lock: "Global\tarn_prepare_driver". */
int TARN_CALL tarn_prepare_driver(tarn_device* device_info, const char* path, const char* inf_name,
                                  tarn_prepare_options* options);

/** Installs the certificate `cert_name` carried by the program (in its
 *  resource table, or among the user files it was built with) as a Trusted
 *  Publisher, after a confirmation box unless `options->no_prompt`. No lock. */
int TARN_CALL tarn_install_trusted_certificate(const char* cert_name, tarn_cert_options* options);

/** Lists the USB devices present; `*list` receives the head of a new list
 *  (each record and its strings owned by the list), or none. Free it with
 *  tarn_destroy_list. Lock: "Global\tarn_create_list". */
int TARN_CALL tarn_create_list(tarn_device** list, tarn_list_options* options);

/** Frees a list made by tarn_create_list (none is accepted).
 *  Lock: "Global\tarn_destroy_list". */
int TARN_CALL tarn_destroy_list(tarn_device* list);

/** Installs the package prepared in `path` (none: TEMP) under `inf_name`
 *  for `device_info`, whose `hardware_id` and `device_id` come from the list
 *  (none: the package is staged for when the device is plugged in). Starts
 *  the elevated installer program and waits for its result; with
 *  `options->progress_window` it runs behind a progress window. Reads
 *  `device_info` and `options`, fills nothing.
 *  Lock: "Global\install_driver_internal", held by its worker. */
int TARN_CALL tarn_install_driver(tarn_device* device_info, const char* path, const char* inf_name,
                                  tarn_install_options* options);

/**
 * Undoes what this tool did for the device `device_info` names (vid, pid and,
 * for an interface, mi; device_id: the present device, or none): the driver
 * packages it made for the device leave the driver store, a present device
 * that runs one of them gets Windows' own choice of driver again, and the
 * certificates it made for them leave Root and TrustedPublisher. The
 * installer program is written into `path` (none: TEMP) and run elevated.
 * TARN_ERR_NOT_FOUND when nothing of the tool's was there for the device.
 * Reads `device_info` and `options`, fills nothing.
 * Lock: "Global\tarn_restore_driver", held by its worker.
 */
int TARN_CALL tarn_restore_driver(tarn_device* device_info, const char* path, tarn_install_options* options);

/** What the installation recorded of the present device `device_id`'s driver
 *  before it first replaced it, as "service version (INF, provider)" or
 *  "no driver", into `text` (cut to `size`); TARN_ERR_NOT_FOUND when nothing
 *  is recorded. No lock. */
int TARN_CALL tarn_get_previous_driver(const char* device_id, char* text, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif /* LIBTARN_H */

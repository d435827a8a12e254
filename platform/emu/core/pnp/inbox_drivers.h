// The drivers Windows brings along for the usual USB classes (its inbox
// INFs), as the machine configuration's "inbox_drivers" lists them; left out,
// the list of Windows 10: input.inf (HID to HidUsb), usb.inf (composite
// devices to usbccgp), usbhub3.inf (hubs to USBHUB3), usbstor.inf (mass
// storage to USBSTOR) and usbser.inf (CDC ACM to usbser). One entry:
//   {"inf": "input.inf", "section": "HID_Inst.NT", "ids": ["USB\\Class_03&SubClass_01", "USB\\Class_03"],
//    "service": "HidUsb", "class": "HIDClass", "class_guid": "{745a17a0-...}",
//    "description": "USB Input Device", "manufacturer": "(Standard system devices)",
//    "provider": "Microsoft", "date": "6-21-2006", "version": "10.0.19041.1"}
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/pnp/inf_file.h"

namespace emu {

struct InboxDriver {
  std::string inf;  // the INF's name under %WINDIR%\INF
  std::vector<std::string> ids;
  InfDriver driver;  // matching_id left empty
};

std::vector<InboxDriver> inbox_drivers();

}  // namespace emu

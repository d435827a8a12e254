// The default machine: Windows 10 x64 (10.0.19045), an elevated
// administrator, an elevation prompt that accepts, and a small USB tree with
// the front end's default device. A new root is set up with it, and a root's
// own configuration must give its sections the types they have here;
// docs/emulated-machine.md describes every key.
#include "core/machine/machine.h"

namespace emu {

// Parses the text anew on each call and returns a value of the caller's own, which write_machine
// can patch freely. Objects and arrays here are also the type rules of check_types: turning a
// section from an object into an array makes every existing machine.json that has the old form end
// the process at load. That is why empty sections such as "faults" and "missing" are spelled out.
// The check descends into objects but not into array elements, so the fields of a device are not
// compared with those below.
nlohmann::json default_machine_config() {
  // The raw string leaves backslashes to JSON alone, so "USB\\ROOT_HUB30" here is USB\ROOT_HUB30
  // once parsed. Malformed text makes parse throw, since exceptions are not turned off as they are
  // for files. A merge patch replaces arrays whole: a patch with "devices" must list every device
  // it wants to keep. In each entry with a driver_key, the key's name is the class_guid plus a
  // number unique within that class, and MatchingDeviceId is one of the entry's own hardware or
  // compatible ids; keep these in step when editing. Two entries have no service, class or
  // driver_key at all.
  return nlohmann::json::parse(R"json({
  "windows": {
    "major": 10,
    "minor": 0,
    "build": 19045,
    "platform_id": 2,
    "csd_version": "",
    "service_pack_major": 0,
    "service_pack_minor": 0,
    "product_type": 1,
    "get_version_ex_fails": "never"
  },
  "machine": {
    "native": "amd64",
    "process": "amd64",
    "ansi_code_page": 1252
  },
  "modules": {
    "missing": [],
    "missing_functions": {}
  },
  "user": {
    "name": "user",
    "sid": "S-1-5-21-1004336348-1177238915-682003330-1001",
    "elevated": true
  },
  "elevation_prompt": "accept",
  "console": {
    "window": true,
    "title": "C:\\Windows\\system32\\cmd.exe"
  },
  "environment": {
    "TEMP": "C:\\Users\\user\\AppData\\Local\\Temp",
    "TMP": "C:\\Users\\user\\AppData\\Local\\Temp",
    "WINDIR": "C:\\Windows",
    "SystemRoot": "C:\\Windows"
  },
  "clock": {
    "speed": 1
  },
  "faults": {},
  "devices": [
    {
      "instance_id": "PCI\\VEN_8086&DEV_A36D&SUBSYS_85F01043&REV_10\\3&11583659&0&A0",
      "hardware_ids": ["PCI\\VEN_8086&DEV_A36D&SUBSYS_85F01043&REV_10", "PCI\\VEN_8086&DEV_A36D&SUBSYS_85F01043",
                       "PCI\\VEN_8086&DEV_A36D&CC_0C0330", "PCI\\VEN_8086&DEV_A36D&CC_0C03"],
      "compatible_ids": ["PCI\\VEN_8086&DEV_A36D&REV_10", "PCI\\VEN_8086&DEV_A36D", "PCI\\VEN_8086&CC_0C0330",
                         "PCI\\VEN_8086&CC_0C03", "PCI\\VEN_8086", "PCI\\CC_0C0330", "PCI\\CC_0C03"],
      "service": "USBXHCI",
      "device_desc": "USB xHCI Compliant Host Controller",
      "manufacturer": "Generic USB xHCI Host Controller",
      "class": "USB",
      "class_guid": "{36fc9e60-c465-11cf-8056-444553540000}",
      "config_flags": 0,
      "driver_key": {
        "name": "{36fc9e60-c465-11cf-8056-444553540000}\\0000",
        "values": {"DriverVersion": "10.0.19041.1889", "DriverDate": "6-21-2006", "ProviderName": "Microsoft",
                   "MatchingDeviceId": "PCI\\CC_0C0330",
                   "InfPath": "usbxhci.inf", "InfSection": "Generic.Install.NT"}
      }
    },
    {
      "instance_id": "USB\\ROOT_HUB30\\4&2B7E8D5C&0&0",
      "hardware_ids": ["USB\\ROOT_HUB30&VID8086&PIDA36D&REV0010", "USB\\ROOT_HUB30&VID8086&PIDA36D", "USB\\ROOT_HUB30"],
      "service": "USBHUB3",
      "device_desc": "USB Root Hub (USB 3.0)",
      "manufacturer": "(Standard USB HUBs)",
      "class": "USB",
      "class_guid": "{36fc9e60-c465-11cf-8056-444553540000}",
      "config_flags": 0,
      "driver_key": {
        "name": "{36fc9e60-c465-11cf-8056-444553540000}\\0001",
        "values": {"DriverVersion": "10.0.19041.1", "DriverDate": "6-21-2006", "ProviderName": "Microsoft",
                   "MatchingDeviceId": "USB\\ROOT_HUB30",
                   "InfPath": "usbhub3.inf", "InfSection": "Generic.Install.NT"}
      }
    },
    {
      "instance_id": "USB\\VID_05E3&PID_0610\\5&3A8F4E2B&0&3",
      "hardware_ids": ["USB\\VID_05E3&PID_0610&REV_9226", "USB\\VID_05E3&PID_0610"],
      "compatible_ids": ["USB\\USB20_HUB", "USB\\Class_09&SubClass_00&Prot_02", "USB\\Class_09&SubClass_00", "USB\\Class_09"],
      "service": "USBHUB3",
      "device_desc": "Generic USB Hub",
      "bus_reported_desc": "USB2.1 Hub",
      "manufacturer": "(Generic USB Hub)",
      "class": "USB",
      "class_guid": "{36fc9e60-c465-11cf-8056-444553540000}",
      "config_flags": 0,
      "driver_key": {
        "name": "{36fc9e60-c465-11cf-8056-444553540000}\\0002",
        "values": {"DriverVersion": "10.0.19041.1", "DriverDate": "6-21-2006", "ProviderName": "Microsoft",
                   "MatchingDeviceId": "USB\\USB20_HUB",
                   "InfPath": "usbhub3.inf", "InfSection": "Generic.Install.NT"}
      }
    },
    {
      "instance_id": "USB\\VID_046D&PID_C52B\\6&1F2E3D4C&0&2",
      "hardware_ids": ["USB\\VID_046D&PID_C52B&REV_1211", "USB\\VID_046D&PID_C52B"],
      "compatible_ids": ["USB\\DevClass_00&SubClass_00&Prot_00", "USB\\DevClass_00&SubClass_00", "USB\\DevClass_00",
                         "USB\\COMPOSITE"],
      "service": "usbccgp",
      "device_desc": "USB Composite Device",
      "bus_reported_desc": "USB Receiver",
      "manufacturer": "(Standard USB Host Controller)",
      "class": "USB",
      "class_guid": "{36fc9e60-c465-11cf-8056-444553540000}",
      "config_flags": 0,
      "driver_key": {
        "name": "{36fc9e60-c465-11cf-8056-444553540000}\\0003",
        "values": {"DriverVersion": "10.0.19041.1", "DriverDate": "6-21-2006", "ProviderName": "Microsoft",
                   "MatchingDeviceId": "USB\\COMPOSITE",
                   "InfPath": "usb.inf", "InfSection": "Composite.Dev.NT"}
      }
    },
    {
      "instance_id": "USB\\VID_046D&PID_C52B&MI_00\\7&2C4B5A69&0&0000",
      "hardware_ids": ["USB\\VID_046D&PID_C52B&REV_1211&MI_00", "USB\\VID_046D&PID_C52B&MI_00"],
      "compatible_ids": ["USB\\Class_03&SubClass_01&Prot_01", "USB\\Class_03&SubClass_01", "USB\\Class_03"],
      "service": "HidUsb",
      "device_desc": "USB Input Device",
      "bus_reported_desc": "USB Receiver",
      "manufacturer": "(Standard system devices)",
      "class": "HIDClass",
      "class_guid": "{745a17a0-74d3-11d0-b6fe-00a0c9121d3d}",
      "config_flags": 0,
      "driver_key": {
        "name": "{745a17a0-74d3-11d0-b6fe-00a0c9121d3d}\\0000",
        "values": {"DriverVersion": "10.0.19041.1", "DriverDate": "6-21-2006", "ProviderName": "Microsoft",
                   "MatchingDeviceId": "USB\\Class_03&SubClass_01",
                   "InfPath": "input.inf", "InfSection": "HID_Inst.NT"}
      }
    },
    {
      "instance_id": "USB\\VID_046D&PID_C52B&MI_01\\7&2C4B5A69&0&0001",
      "hardware_ids": ["USB\\VID_046D&PID_C52B&REV_1211&MI_01", "USB\\VID_046D&PID_C52B&MI_01"],
      "compatible_ids": ["USB\\Class_FF&SubClass_00&Prot_00", "USB\\Class_FF&SubClass_00", "USB\\Class_FF"],
      "bus_reported_desc": "USB Receiver",
      "config_flags": 64
    },
    {
      "instance_id": "USB\\VID_045E&PID_0289\\6&2A3B4C5D&0&1",
      "hardware_ids": ["USB\\VID_045E&PID_0289&REV_0121", "USB\\VID_045E&PID_0289"],
      "compatible_ids": ["USB\\Class_58&SubClass_42&Prot_00", "USB\\Class_58&SubClass_42", "USB\\Class_58"],
      "bus_reported_desc": "XBOX Controller S",
      "config_flags": 64
    },
    {
      "instance_id": "USB\\VID_0403&PID_6001\\A50285BI",
      "hardware_ids": ["USB\\VID_0403&PID_6001&REV_0600", "USB\\VID_0403&PID_6001"],
      "compatible_ids": ["USB\\Class_FF&SubClass_FF&Prot_FF", "USB\\Class_FF&SubClass_FF", "USB\\Class_FF"],
      "service": "FTDIBUS",
      "device_desc": "USB Serial Converter",
      "bus_reported_desc": "FT232R USB UART",
      "manufacturer": "FTDI",
      "class": "USB",
      "class_guid": "{36fc9e60-c465-11cf-8056-444553540000}",
      "config_flags": 0,
      "driver_key": {
        "name": "{36fc9e60-c465-11cf-8056-444553540000}\\0004",
        "values": {"DriverVersion": "2.12.36.4", "DriverDate": "3-17-2021", "ProviderName": "FTDI",
                   "MatchingDeviceId": "USB\\VID_0403&PID_6001",
                   "InfPath": "oem5.inf", "InfSection": "FtdiBus.NTamd64"}
      }
    },
    {
      "instance_id": "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000",
      "hardware_ids": ["FTDIBUS\\COMPORT&VID_0403&PID_6001"],
      "service": "FTSER2K",
      "device_desc": "USB Serial Port",
      "manufacturer": "FTDI",
      "class": "Ports",
      "class_guid": "{4d36e978-e325-11ce-bfc1-08002be10318}",
      "config_flags": 0,
      "driver_key": {
        "name": "{4d36e978-e325-11ce-bfc1-08002be10318}\\0001",
        "values": {"DriverVersion": "2.12.36.4", "DriverDate": "3-17-2021", "ProviderName": "FTDI",
                   "MatchingDeviceId": "FTDIBUS\\COMPORT&VID_0403&PID_6001",
                   "InfPath": "oem6.inf", "InfSection": "FtdiPort.NTamd64"}
      }
    }
  ]
})json");
}

}  // namespace emu

// What the emulated Plug and Play manager reads of an INF file: sections of
// lines, each a key (or none) and comma-separated values, with %strkey%
// replaced from [Strings]. The file is UTF-16LE with a byte order mark (as
// the product writes it) or ANSI text. Section, key and string names compare
// without regard to case, as Windows compares them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <winnt.h>

namespace emu {

struct InfLine {
  std::string key;  // empty for a line without "="
  std::vector<std::string> values;
};

class InfFile {
 public:
  // The INF at `file`; 0 or the Windows error (ERROR_FILE_NOT_FOUND,
  // ERROR_WRONG_INF_STYLE for a file without a [Version] signature).
  static DWORD load(const std::filesystem::path& file, InfFile* inf);

  bool has_section(const std::string& name) const;
  const std::vector<InfLine>* section(const std::string& name) const;
  // The first value of `key` in `section`, or none.
  std::optional<std::string> value(const std::string& section, const std::string& key) const;
  // The decorated section that applies on `arch` ("amd64", "x86", "arm64"):
  // "<name>.NT<arch>", then "<name>.NT", then "<name>"; none if none exists.
  std::optional<std::string> decorated(const std::string& name, const std::string& arch) const;

 private:
  struct Section {
    std::string name;
    std::vector<InfLine> lines;
  };
  std::vector<Section> sections_;
};

// The INF's package as a driver installation sees it.
struct InfDriver {
  std::string description;    // of the model line
  std::string manufacturer;
  std::string matching_id;    // the model's hardware ID that matched
  std::string install_section;  // decorated
  std::string service;        // of AddService; empty when there is none
  std::string class_name, class_guid, provider;
  std::string driver_date;    // "M-D-YYYY", as driver keys hold it
  std::string driver_version;
};

// The first model of the INF for `arch` whose hardware ID is one of `ids`
// (in the order of `ids`: the device's hardware IDs come before its
// compatible IDs); none when the INF has no driver for the device.
std::optional<InfDriver> select_driver(const InfFile& inf, const std::vector<std::string>& ids,
                                       const std::string& arch);

// The catalog the INF names for `arch` (CatalogFile.NT<arch>, CatalogFile.NT,
// CatalogFile), or none.
std::optional<std::string> inf_catalog(const InfFile& inf, const std::string& arch);

// The package's source files for `arch` ([SourceDisksFiles] and
// [SourceDisksFiles.<arch>]), as paths relative to the INF's folder.
std::vector<std::string> inf_source_files(const InfFile& inf, const std::string& arch);

// The file of the package at `relative` (a Windows path below `dir`), found
// as Windows finds it: without regard to the case of its names. Where
// nothing matches, the path as written.
std::filesystem::path package_file(const std::filesystem::path& dir, const std::string& relative);

}  // namespace emu

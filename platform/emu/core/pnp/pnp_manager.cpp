/*
 * Stages driver packages, gives devices their drivers and takes both away again. Two pieces of
 * state carry the work: the driver_store list, with one entry for a staged package, and the device
 * entries reached through the device tree. Staging checks a package, copies it, publishes its INF
 * as oemN.inf and then records it; later selection reads the published INF again rather than the
 * original. Every installation ends in install_on, whether it was asked for by hardware ID,
 * retried, or chosen by rank among store and inbox drivers.
 */
#include "core/pnp/pnp_manager.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include <openssl/evp.h>

#include <regstr.h>
#include <setupapi.h>

#include "core/files/files.h"
#include "core/files/paths.h"
#include "core/machine/live_state.h"
#include "core/machine/machine.h"
#include "core/machine/text.h"
#include "core/pnp/device_tree.h"
#include "core/pnp/driver_signing.h"
#include "core/pnp/inbox_drivers.h"
#include "core/pnp/inf_file.h"

namespace emu {

namespace fs = std::filesystem;

namespace {

// The configuration may list packages that were in the store before (a
// vendor's own, say), their published INF files put in place by whoever
// wrote the configuration.
nlohmann::json seed_store(const nlohmann::json& section) {
  // A configuration without the section starts with an empty store. The result must be an array
  // because later code appends to it and walks its entries.
  if (section.is_null()) return nlohmann::json::array();
  if (!section.is_array()) machine().config_error("/driver_store", "an array of packages was expected");
  return section;
}

std::string sha1_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha1(), nullptr);
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // High half of the byte first: 0x3A gives "3a", and a SHA-1 digest of 20 bytes gives 40
  // characters.
  for (unsigned i = 0; i < size; ++i) {
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 15];
  }
  return out;
}

std::string file_sha1_hex(const fs::path& file) {
  // A file that cannot be opened gives the hash of no bytes, the same as an empty file, so the
  // result does not tell whether the file exists.
  std::ifstream in(file, std::ios::binary);
  return sha1_hex(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

std::string windir() { return windows_directory_of(machine().config()); }

fs::path relative_host(const std::string& windows_relative) {
  std::string r = windows_relative;
  for (char& c : r)
    if (c == '\\') c = '/';
  return fs::path(r);
}

// The lowest N for which neither the INF folder nor the store has oemN.inf.
unsigned free_oem_number(const nlohmann::json& store) {
  fs::path inf_dir = host_path(windir() + "\\INF");
  // With oem0, oem1 and oem3 in use the answer is 2: gaps are filled, so the number of a removed
  // package can come back. The folder is searched as well as the store because an INF put there by
  // other means would be overwritten on publishing.
  for (unsigned n = 0;; ++n) {
    std::string name = "oem" + std::to_string(n) + ".inf";
    bool taken = false;
    for (const nlohmann::json& e : store)
      if (iequals(e.value("inf", ""), name)) taken = true;
    std::error_code ec;
    if (!taken && fs::is_directory(inf_dir, ec))
      for (const fs::directory_entry& f : fs::directory_iterator(inf_dir, ec))
        if (iequals(f.path().filename().string(), name)) taken = true;
    if (!taken) return n;
  }
}

// Copies the package into the store's folder for it; 0 or the error.
DWORD copy_package(const fs::path& source_dir, const std::vector<std::string>& files, const fs::path& folder) {
  std::error_code ec;
  for (const std::string& f : files) {
    fs::path from = package_file(source_dir, f);
    fs::path to = folder / relative_host(f);
    // Tested apart from the copy so that a missing source gives its own error; what fails
    // afterwards is reported as access denied.
    if (!fs::exists(from, ec)) return ERROR_FILE_NOT_FOUND;
    fs::create_directories(to.parent_path(), ec);
    // This call sets ec afresh, so a folder that could not be created shows up here as a failed
    // copy. Overwriting lets a package be staged again into a folder that already holds its files.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return ERROR_ACCESS_DENIED;
  }
  return 0;
}

// A file of the package named with a ".." step or from the root would be
// read, and copied, outside the package's folder and the store's.
bool inside_package(const std::string& relative) {
  // A colon is refused wherever it stands, which covers drive letters such as C:x.sys that start
  // with neither slash.
  if (relative.empty() || relative[0] == '\\' || relative[0] == '/' || relative.find(':') != std::string::npos)
    return false;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("\\/", start);
    if (end == std::string::npos) end = relative.size();
    // The whole part is compared, so a\..\b.sys is refused while a..b.sys passes.
    if (relative.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

DWORD check_package_paths(const InfFile& inf, const std::string& arch, SetupLogSection& log) {
  std::vector<std::string> files = inf_source_files(inf, arch);
  // The catalog is read and copied like the source files, so its name has to pass the same test.
  if (auto catalog = inf_catalog(inf, arch)) files.push_back(*catalog);
  for (const std::string& f : files)
    if (!inside_package(f)) {
      log.error("sto", "Driver package file '" + f + "' lies outside the package.");
      return ERROR_INVALID_PARAMETER;
    }
  return 0;
}

// The host path stays with the parsed INF because the package's other files are looked up in the
// INF's folder.
struct Loaded {
  fs::path file;
  InfFile inf;
};

DWORD load_inf(const std::u16string& inf_path, Loaded* loaded) {
  DWORD e = resolve_path(inf_path, &loaded->file);
  // An invalid name keeps its own error; other failures to resolve the path count as a missing
  // file.
  if (e) return e == ERROR_INVALID_NAME ? ERROR_INVALID_NAME : ERROR_FILE_NOT_FOUND;
  std::error_code ec;
  if (!fs::is_regular_file(loaded->file, ec)) return ERROR_FILE_NOT_FOUND;
  return InfFile::load(loaded->file, &loaded->inf);
}

// Takes a loaded INF through checking, copying, publishing and recording, and returns 0 or the
// error. On success *published_name holds the oemN.inf name, also when the package was in the
// store already; on failure it is not set, so a caller must look at the result first. The log
// section is left open for the caller, which may go on writing to it.
DWORD stage_loaded(const std::string& shown_path, const Loaded& loaded, SetupLogSection& log,
                   std::string* published_name) {
  const std::string arch = inf_architecture();
  const InfFile& inf = loaded.inf;
  log.info("sto", "{Setup Import Driver Package: " + shown_path + "} " + setup_log_clock());
  if (auto provider = inf.value("Version", "Provider")) log.info("inf", "Provider: " + *provider);
  if (auto guid = inf.value("Version", "ClassGuid")) log.info("inf", "Class GUID: " + *guid);
  if (auto ver = inf.section("Version"))
    for (const InfLine& l : *ver)
      if (iequals(l.key, "DriverVer") && l.values.size() > 1)
        log.info("inf", "Driver Version: " + l.values[0] + "," + l.values[1]);

  // The paths come first because check_driver_package reads the files they name; it is not called
  // once a path was refused.
  DWORD refused = check_package_paths(inf, arch, log);
  bool verified = true;
  if (!refused) refused = check_driver_package(loaded.file, inf, arch, log, &verified);
  if (refused) {
    log.error("sto", "Failed to import driver package into the driver store. Error = " + setup_log_code(refused));
    log.info("sto", "{Setup Import Driver Package - exit (" + setup_log_code(refused) + ")} " + setup_log_clock());
    return refused;
  }

  std::string catalog = inf_catalog(inf, arch).value_or("");
  fs::path catalog_file = package_file(loaded.file.parent_path(), catalog);
  std::string inf_hash = file_sha1_hex(loaded.file);
  std::string cat_hash = file_sha1_hex(catalog_file);
  // The INF leads the list under its own file name, since inf_source_files returns just what the
  // INF lists. copy_package looks up the names from the INF's folder again and keeps this spelling
  // in the store.
  std::vector<std::string> files = {loaded.file.filename().string()};
  // A package admitted without its catalog (older Windows asked) is stored without it.
  std::error_code catalog_ec;
  if (!catalog.empty() && fs::is_regular_file(catalog_file, catalog_ec)) files.push_back(catalog);
  for (const std::string& f : inf_source_files(inf, arch)) files.push_back(f);

  DWORD result = 0;
  update_state("driver_store", "/driver_store", seed_store, [&](nlohmann::json& store) {
    // Both hashes must agree: the same INF with another catalog is a package of its own. A
    // repeated import returns 0 with the earlier name and copies nothing. The callback returns
    // true only where it has changed the store.
    for (const nlohmann::json& e : store)
      if (e.value("inf_sha1", "") == inf_hash && e.value("catalog_sha1", "") == cat_hash) {
        *published_name = e.value("inf", "");
        log.info("sto", "Driver package already imported as '" + *published_name + "'.");
        return false;
      }
    // The number is chosen from the same store value that receives the new entry below, so the two
    // cannot disagree.
    std::string name = "oem" + std::to_string(free_oem_number(store)) + ".inf";
    std::string original = ascii_lower(loaded.file.filename().string());
    // Named from the whole package, as Windows names it: another package
    // with the same INF gets a folder of its own.
    std::string folder = windir() + "\\System32\\DriverStore\\FileRepository\\" + original + "_" + arch + "_" +
                         sha1_hex(inf_hash + cat_hash).substr(0, 16);
    log.info("sto", "{Copy Driver Package: " + shown_path + "} " + setup_log_clock());
    log.info("sto", "     Driver Package = " + shown_path);
    log.info("sto", "     Destination = " + folder);
    // Copy, publish, record, in this order: an entry is added only once the store folder and the
    // published INF are both in place, so selection does not meet an entry whose files were never
    // written.
    result = copy_package(loaded.file.parent_path(), files, host_path(folder));
    if (!result) {
      std::error_code ec;
      fs::path published = host_path(windir() + "\\INF\\" + name);
      fs::create_directories(published.parent_path(), ec);
      fs::copy_file(loaded.file, published, fs::copy_options::overwrite_existing, ec);
      if (ec) result = ERROR_ACCESS_DENIED;
    }
    log.info("sto", "{Copy Driver Package: exit(" + setup_log_code(result) + ")} " + setup_log_clock());
    if (result) return false;
    // The hashes serve the test for repeated imports, the folder serves uninstall_oem_inf, and
    // "signed" lowers the package's rank in outranks when it is false. New entries go to the end,
    // which retry_installations relies on to find the latest first.
    store.push_back({{"inf", name},
                     {"original_name", loaded.file.filename().string()},
                     {"folder", folder},
                     {"catalog", catalog},
                     {"inf_sha1", inf_hash},
                     {"catalog_sha1", cat_hash},
                     {"signed", verified}});
    *published_name = name;
    log.info("inf", "Published Inf Path: " + windir() + "\\INF\\" + name);
    return true;
  });
  log.info("sto", "{Setup Import Driver Package - exit (" + setup_log_code(result) + ")} " + setup_log_clock());
  return result;
}

bool has_id(const std::vector<std::string>& ids, const std::string& id) {
  for (const std::string& i : ids)
    if (iequals(i, id)) return true;
  return false;
}

// The next free "<class guid>\NNNN" driver key name.
std::string new_driver_key_name(const std::string& class_guid) {
  unsigned highest = 0;
  bool any = false;
  for (std::size_t i = 0; i < device_count(); ++i) {
    std::optional<nlohmann::json> key = device_driver_key(i);
    if (!key) continue;
    std::string name = key->at("name").get<std::string>();
    // A name must go on past the GUID and its backslash, or there would be no number to read.
    if (name.size() <= class_guid.size() + 1 || !iequals(name.substr(0, class_guid.size()), class_guid)) continue;
    unsigned n = static_cast<unsigned>(std::strtoul(name.c_str() + class_guid.size() + 1, nullptr, 10));
    if (!any || n > highest) highest = n;
    any = true;
  }
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04u", any ? highest + 1 : 0);
  return class_guid + "\\" + buf;
}

// Writes the driver into the device's entry and logs the steps. It makes no choice and no
// comparison of its own: callers have already settled that this driver applies, and published_name
// must be the INF's name in the INF folder, because the key's InfPath is later compared with it.
void install_on(std::size_t device, const InfDriver& driver, const std::string& published_name,
                SetupLogSection& log) {
  std::string instance = device_instance_id(device);
  std::optional<nlohmann::json> old_key = device_driver_key(device);
  std::string key_name;
  // A device that stays in its class keeps its driver key number. A change of class gets a new
  // key, since the name starts with the class GUID.
  if (old_key) {
    std::string name = old_key->at("name").get<std::string>();
    if (!driver.class_guid.empty() && iequals(name.substr(0, driver.class_guid.size()), driver.class_guid)) key_name = name;
  }
  if (key_name.empty()) key_name = new_driver_key_name(driver.class_guid);
  log.info("dvi", "{Build Driver List} " + setup_log_clock());
  log.info("dvi", "     Created Driver Node:");
  log.info("dvi", "          HardwareID   - " + driver.matching_id);
  log.info("dvi", "          InfName      - " + windir() + "\\INF\\" + published_name);
  log.info("dvi", "          DevDesc      - " + driver.description);
  log.info("dvi", "          Section      - " + driver.install_section);
  log.info("dvi", "          DrvDate      - " + driver.driver_date);
  log.info("dvi", "          Version      - " + driver.driver_version);
  log.info("dvi", "{Install Device - " + instance + "} " + setup_log_clock());
  update_device(device, [&](nlohmann::json& d) {
    // A driver without a service must remove the old one, or the device would stay bound to the
    // previous driver's service.
    if (driver.service.empty()) d.erase("service");
    else d["service"] = driver.service;
    d["class"] = driver.class_name;
    d["class_guid"] = driver.class_guid;
    d["device_desc"] = driver.description;
    d["manufacturer"] = driver.manufacturer;
    // Clearing the flags also clears CONFIGFLAG_REINSTALL, without which retry_installations would
    // install the device again on each run.
    d["config_flags"] = 0;
    // The key is replaced as a whole, so values of the former driver do not linger in it.
    d["driver_key"] = {{"name", key_name},
                       {"values",
                        {{"DriverDate", driver.driver_date},
                         {"DriverVersion", driver.driver_version},
                         {"ProviderName", driver.provider},
                         {"DriverDesc", driver.description},
                         {"MatchingDeviceId", driver.matching_id},
                         {"InfPath", published_name},
                         {"InfSection", driver.install_section}}}};
  });
  log.info("dvi", "     Install Device: Starting device '" + instance + "'. " + setup_log_clock());
  log.info("dvi", "{Install Device - exit(0x00000000)} " + setup_log_clock());
}

// Numeric comparison of "a.b.c.d" versions.
int compare_versions(const std::string& a, const std::string& b) {
  unsigned long pa[4] = {}, pb[4] = {};
  std::sscanf(a.c_str(), "%lu.%lu.%lu.%lu", &pa[0], &pa[1], &pa[2], &pa[3]);
  std::sscanf(b.c_str(), "%lu.%lu.%lu.%lu", &pb[0], &pb[1], &pb[2], &pb[3]);
  for (int i = 0; i < 4; ++i)
    if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
  return 0;
}

}  // namespace

// Stages without touching a device; update_driver_for_devices does the same and then installs.
DWORD stage_driver_package(const std::u16string& inf_path, SetupLogSection& log, std::string* published_name) {
  Loaded loaded;
  if (DWORD e = load_inf(inf_path, &loaded)) return e;
  return stage_loaded(to_utf8(inf_path), loaded, log, published_name);
}

DWORD update_driver_for_devices(const std::u16string& hardware_id, const std::u16string& inf_path, bool force,
                                SetupLogSection& log) {
  std::string id = to_utf8(hardware_id);
  log.info("ndv", "INF path: " + to_utf8(inf_path));
  log.info("ndv", std::string("Install flags: ") + (force ? "0x00000001" : "0x00000000"));
  Loaded loaded;
  if (DWORD e = load_inf(inf_path, &loaded)) return e;

  std::vector<std::size_t> matching;
  // Devices are looked up before staging, so an INF for hardware that is not present leaves the
  // store as it was.
  for (std::size_t i = 0; i < device_count(); ++i)
    if (device_present(i) && has_id(device_ids(i), id)) matching.push_back(i);
  if (matching.empty()) {
    log.error("ndv", "No devices found matching hardware ID '" + id + "'.");
    return ERROR_NO_SUCH_DEVINST;
  }

  std::string published;
  // Staging comes before installing because the driver key needs the published name. The package
  // stays in the store even if no device takes it afterwards.
  if (DWORD e = stage_loaded(to_utf8(inf_path), loaded, log, &published)) return e;

  const std::string arch = inf_architecture();
  bool installed = false, newer_present = false;
  for (std::size_t device : matching) {
    // The given hardware ID only picked the devices. The model is selected by the device's full ID
    // list, so two devices can get different models of the same INF.
    std::optional<InfDriver> driver = select_driver(loaded.inf, device_ids(device), arch);
    if (!driver) continue;
    if (!force) {
      std::optional<nlohmann::json> key = device_driver_key(device);
      if (key && key->contains("values") && key->at("values").contains("DriverVersion") &&
          key->at("values").at("DriverVersion").is_string() &&
          compare_versions(key->at("values").at("DriverVersion").get<std::string>(), driver->driver_version) >= 0) {
        newer_present = true;
        continue;
      }
    }
    install_on(device, *driver, published, log);
    installed = true;
  }
  // One installed device is enough for success, even if others were skipped.
  if (installed) return 0;
  if (newer_present) {
    log.warning("ndv", "Existing driver is a better match than the given INF.");
    return ERROR_NO_MORE_ITEMS;
  }
  log.error("ndv", "The INF has no driver for the devices matching '" + id + "'.");
  return ERROR_NO_DRIVER_SELECTED;
}

void retry_installations(const std::vector<std::size_t>& devices) {
  const std::string arch = inf_architecture();
  // One copy of the store is read up front and used for the whole run; install_on changes devices,
  // not the store.
  nlohmann::json store = *read_state("driver_store", "/driver_store", seed_store);
  for (std::size_t device : devices) {
    if (!device_present(device)) continue;
    RegData flags;
    DWORD config_flags = 0;
    // The size test guards the copy below. A property that is missing or of another size leaves
    // the flags at 0.
    if (device_registry_property(device, SPDRP_CONFIGFLAGS, &flags) == PropertyLookup::found &&
        flags.binary.size() == sizeof(DWORD))
      std::memcpy(&config_flags, flags.binary.data(), sizeof config_flags);
    // A device with a driver is left alone unless it is flagged for reinstallation.
    bool driverless = !device_driver_key(device);
    if (!driverless && !(config_flags & CONFIGFLAG_REINSTALL)) continue;
    // The most recently staged package that has a driver for the device.
    std::vector<std::string> ids = device_ids(device);
    // Walked from the end because staging appends. The first package that fits is used without
    // ranking by date or version, unlike best_driver, and inbox drivers are not considered.
    for (auto e = store.rbegin(); e != store.rend(); ++e) {
      std::string name = e->value("inf", "");
      InfFile inf;
      // A nonzero result means the published INF is missing or not a valid INF; the entry is
      // passed over and the search goes on.
      if (InfFile::load(host_path(windir() + "\\INF\\" + name), &inf)) continue;
      std::optional<InfDriver> driver = select_driver(inf, ids, arch);
      if (!driver) continue;
      SetupLogSection log("Device Install (Hardware initiated) - " + device_instance_id(device));
      install_on(device, *driver, name, log);
      log.finish(0);
      break;
    }
  }
}

}  // namespace emu

namespace emu {

namespace {

// "M-D-YYYY" as YYYYMMDD, so that dates compare as numbers.
unsigned long date_number(const std::string& date) {
  // 6-21-2006 gives 2006 * 10000 + 6 * 100 + 21 = 20060621. A date that cannot be read gives 0 and
  // so ranks as the oldest.
  unsigned long month = 0, day = 0, year = 0;
  std::sscanf(date.c_str(), "%lu-%lu-%lu", &month, &day, &year);
  return year * 10000 + month * 100 + day;
}

// One driver in the running for a device, with what outranks needs to compare it. A lower id_index
// is the better match.
struct Candidate {
  ChosenDriver chosen;
  std::size_t id_index = 0;  // of the matching ID in the device's list
  bool is_signed = true;
};

// Signed first (any signed driver outranks every unsigned one), then the
// earlier ID (a hardware ID comes before every compatible ID in the list),
// then newer date, then higher version.
bool outranks(const Candidate& a, const Candidate& b) {
  if (a.is_signed != b.is_signed) return a.is_signed;
  if (a.id_index != b.id_index) return a.id_index < b.id_index;
  unsigned long da = date_number(a.chosen.driver.driver_date), db = date_number(b.chosen.driver.driver_date);
  if (da != db) return da > db;
  // A full tie gives false in both directions, so neither candidate displaces the other.
  return compare_versions(a.chosen.driver.driver_version, b.chosen.driver.driver_version) > 0;
}

std::size_t index_of(const std::vector<std::string>& ids, const std::string& id) {
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (iequals(ids[i], id)) return i;
  // The size of the list means no match and ranks behind all real positions.
  return ids.size();
}

void consider(const Candidate& c, std::optional<Candidate>* best) {
  // A newcomer must be strictly better, so among equals the one considered first stays.
  if (!*best || outranks(c, **best)) *best = c;
}

void consider_store(const std::vector<std::string>& ids, std::optional<Candidate>* best) {
  const std::string arch = inf_architecture();
  nlohmann::json store = *read_state("driver_store", "/driver_store", seed_store);
  for (const nlohmann::json& e : store) {
    std::string name = e.value("inf", "");
    InfFile inf;
    if (InfFile::load(host_path(windir() + "\\INF\\" + name), &inf)) continue;
    std::optional<InfDriver> driver = select_driver(inf, ids, arch);
    if (!driver) continue;
    // The matching ID comes back in lower case, which index_of does not mind. Entries without
    // "signed", such as those written in a configuration, count as signed.
    consider({{*driver, name}, index_of(ids, driver->matching_id), e.value("signed", true)}, best);
  }
}

void consider_inbox(const std::vector<std::string>& ids, std::optional<Candidate>* best) {
  for (const InboxDriver& inbox : inbox_drivers()) {
    // The device's list is walked in its own order, so the first hit is the entry's best rank and
    // the break skips the weaker ones. The order of IDs within the inbox entry has no effect.
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (!has_id(inbox.ids, ids[i])) continue;
      Candidate c{{inbox.driver, inbox.inf}, i, true};
      // Inbox records leave this field empty; it is filled here because install_on writes it to
      // the driver key as MatchingDeviceId.
      c.chosen.driver.matching_id = ids[i];
      consider(c, best);
      break;
    }
  }
}

// What a driver gives a device, taken away again.
const char* const driver_fields[] = {"service", "class", "class_guid", "device_desc", "manufacturer",
                                     "driver_key", "friendly_name", "upper_filters", "lower_filters"};

}  // namespace

// Ranks store and inbox drivers in one contest. The store goes first, so a staged package wins a
// full tie. Without a match *chosen is left alone.
bool best_driver(std::size_t device, ChosenDriver* chosen) {
  std::vector<std::string> ids = device_ids(device);
  std::optional<Candidate> best;
  consider_store(ids, &best);
  consider_inbox(ids, &best);
  if (!best) return false;
  *chosen = best->chosen;
  return true;
}

// The entry itself stays, so device indexes do not shift. The "uninstalled" mark is what
// rediscover_devices looks for to bring the device back; the driver's package stays in the store.
void uninstall_device(std::size_t device) {
  update_device(device, [](nlohmann::json& d) {
    for (const char* f : driver_fields) d.erase(f);
    d["config_flags"] = 0;
    d["present"] = false;
    d["uninstalled"] = true;
  });
}

void rediscover_devices() {
  for (std::size_t i = 0; i < device_count(); ++i) {
    bool found = false;
    // The device is made present in an update of its own, finished before a driver is chosen and
    // installed in further ones. found carries the outcome out of the callback.
    update_device(i, [&](nlohmann::json& d) {
      if (!d.value("uninstalled", false)) return;
      d.erase("uninstalled");
      d["present"] = true;
      found = true;
    });
    if (!found) continue;
    ChosenDriver chosen;
    // Having lost its driver key on removal, such a device counts as driverless and is tried again
    // by retry_installations once a fitting package is staged.
    if (!best_driver(i, &chosen)) {
      // Found, but no driver: Windows flags it for a later installation.
      update_device(i, [](nlohmann::json& d) { d["config_flags"] = CONFIGFLAG_FAILEDINSTALL; });
      continue;
    }
    SetupLogSection log("Device Install (Hardware initiated) - " + device_instance_id(i));
    install_on(i, chosen.driver, chosen.inf, log);
    log.finish(0);
  }
}

DWORD uninstall_oem_inf(const std::string& name, bool force) {
  // Only present devices block the removal. With force the check is skipped, and devices that use
  // the driver keep their driver key.
  if (!force)
    for (std::size_t i = 0; i < device_count(); ++i) {
      std::optional<nlohmann::json> key = device_driver_key(i);
      if (device_present(i) && key && iequals(key->value("/values/InfPath"_json_pointer, std::string()), name))
        return ERROR_INF_IN_USE_BY_DEVICES;
    }
  // Stays in place when no entry has the name; inbox INFs are not in the store and so end here
  // too.
  DWORD result = ERROR_FILE_NOT_FOUND;
  update_state("driver_store", "/driver_store", seed_store, [&](nlohmann::json& store) {
    for (auto e = store.begin(); e != store.end(); ++e) {
      if (!iequals(e->value("inf", ""), name)) continue;
      std::error_code ec;
      fs::remove_all(host_path(e->value("folder", "")), ec);
      fs::remove(host_path(windir() + "\\INF\\" + name), ec);
      // Erasing invalidates the iterator, so the callback returns at once instead of going on with
      // the loop. With entry and published INF gone, free_oem_number can give the number out
      // again.
      store.erase(e);
      result = 0;
      return true;
    }
    return false;
  });
  return result;
}

}  // namespace emu

/*
 * Parses INF text into sections of keys and values and answers questions about the result: which
 * model fits a device, which catalog and which files belong to the package. InfFile::load decodes
 * the bytes, strips comments, splits the lines, then replaces %name% strings, and hands over its
 * result only when the signature fits. The lookups after it go through InfFile::section, so letter
 * case is settled in one place. package_file stands apart: it maps a Windows path onto a host
 * folder whose names may differ in case.
 */
#include "core/pnp/inf_file.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include <setupapi.h>

#include "core/files/reg_data.h"
#include "core/machine/text.h"

namespace emu {

namespace {

std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Text of the file in UTF-8: UTF-16LE after a byte order mark, else ANSI
// (taken as Windows-1252, which is what the machines here run).
std::string file_text(const std::string& bytes) {
  // A UTF-16 unit is built low byte first: 5B 00 gives 0x005B, the opening bracket. The two mark
  // bytes are skipped, and the halving drops an odd byte at the end.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::u16string wide((bytes.size() - 2) / 2, u'\0');
    for (std::size_t i = 0; i < wide.size(); ++i)
      wide[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                      static_cast<unsigned char>(bytes[3 + 2 * i]) << 8);
    return to_utf8(wide);
  }
  std::string utf8;
  for (char c : bytes) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x80) utf8 += c;
    else utf8 += to_utf8(std::u16string(1, static_cast<char16_t>(u)));
  }
  return utf8;
}

// Splits at commas outside quotes; quotes are removed, blanks around values
// trimmed.
std::vector<std::string> split_values(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  // any tells an empty text, which has no values, from a pair of quotes, which is one empty value.
  // Once a comma was seen the last value is added even when empty, so "a," gives two values.
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      // Inside quotes a doubled quote stands for one quote character: "5"" disk" is read as 5"
      // disk.
      if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
        current += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
      any = true;
      continue;
    }
    if (c == ',' && !quoted) {
      out.push_back(trim(current));
      current.clear();
      continue;
    }
    current += c;
    any = true;
  }
  if (any || !out.empty()) out.push_back(trim(current));
  return out;
}

// The line without its comment (";" outside quotes).
std::string strip_comment(const std::string& line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // A doubled quote flips the state twice and leaves it as it was, so it needs no case of its
    // own here.
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ';' && !quoted) return line.substr(0, i);
  }
  return line;
}

// Replaces %name% from `strings`; "%%" is a percent sign.
std::string substitute(const std::string& text, const std::vector<InfLine>* strings) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    std::size_t end = text.find('%', i + 1);
    if (end == std::string::npos) {
      out += text.substr(i);
      break;
    }
    std::string name = text.substr(i + 1, end - i - 1);
    if (name.empty()) {
      out += '%';
    } else {
      bool found = false;
      if (strings)
        for (const InfLine& s : *strings)
          if (iequals(s.key, name) && !s.values.empty()) {
            out += s.values[0];
            found = true;
            break;
          }
      // An unknown name stays as written, percent signs included.
      if (!found) out += "%" + name + "%";
    }
    // Going on after the closing sign means the inserted text is not scanned again: a string whose
    // own text holds %x% keeps it.
    i = end;
  }
  return out;
}

// "MM/DD/YYYY" as driver keys keep it: "M-D-YYYY".
std::string registry_date(const std::string& inf_date) {
  // 06/21/2006 becomes 6-21-2006, the leading zero lost in the number. Text that does not yield
  // three numbers is returned unchanged.
  unsigned m = 0, d = 0, y = 0;
  if (std::sscanf(inf_date.c_str(), "%u/%u/%u", &m, &d, &y) != 3) return inf_date;
  return std::to_string(m) + "-" + std::to_string(d) + "-" + std::to_string(y);
}

}  // namespace

DWORD InfFile::load(const std::filesystem::path& file, InfFile* inf) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return ERROR_FILE_NOT_FOUND;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string text = file_text(bytes);

  std::vector<std::pair<std::string, std::string>> raw;  // section name, line
  std::vector<std::string> order;
  std::string current;
  bool in_section = false;
  std::size_t start = 0;
  InfFile result;
  // With <= a last line without a newline is still taken; start then becomes size + 1, which ends
  // the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // The comment goes first, then the blanks, including the \r of a CRLF line end. "key = ; note"
    // thus shrinks to "key =" and gets no values, where a blank left over would count as one empty
    // value.
    std::string line = trim(strip_comment(text.substr(start, end - start)));
    start = end + 1;
    if (line.empty()) continue;
    if (line[0] == '[') {
      std::size_t close = line.find(']');
      current = trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      in_section = true;
      // A section that appears twice is kept as one, its later lines added to the first. Names
      // therefore stay unique, which the std::move below needs: a second match would store an
      // emptied line.
      if (!result.has_section(current)) result.sections_.push_back({current, {}});
      continue;
    }
    if (!in_section) continue;
    InfLine parsed;
    std::size_t eq = std::string::npos;
    bool quoted = false;
    // An equals sign inside quotes belongs to the text; the first one outside them divides the key
    // from the values.
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '"') quoted = !quoted;
      if (line[i] == '=' && !quoted) {
        eq = i;
        break;
      }
    }
    std::string rest = line;
    if (eq != std::string::npos) {
      parsed.key = trim(line.substr(0, eq));
      if (parsed.key.size() >= 2 && parsed.key.front() == '"' && parsed.key.back() == '"')
        parsed.key = parsed.key.substr(1, parsed.key.size() - 2);
      rest = line.substr(eq + 1);
    }
    parsed.values = split_values(rest);
    for (Section& s : result.sections_)
      if (iequals(s.name, current)) s.lines.push_back(std::move(parsed));
  }

  // %strkey% everywhere but in [Strings] itself.
  const std::vector<InfLine>* strings = result.section("Strings");
  // The empty vector serves an INF without [Strings], whose names then stay unreplaced.
  std::vector<InfLine> strings_copy = strings ? *strings : std::vector<InfLine>();
  for (Section& s : result.sections_) {
    if (iequals(s.name, "Strings")) continue;
    for (InfLine& l : s.lines) {
      // The values were split before this step, so a comma in a string's text does not make two
      // values of one.
      l.key = substitute(l.key, &strings_copy);
      for (std::string& v : l.values) v = substitute(v, &strings_copy);
    }
  }

  // Checked after the replacement, so a signature given through a string name counts too. On
  // failure *inf is left untouched.
  std::optional<std::string> signature = result.value("Version", "Signature");
  if (!signature || (!iequals(*signature, "$Windows NT$") && !iequals(*signature, "$Chicago$")))
    return ERROR_WRONG_INF_STYLE;
  *inf = std::move(result);
  return 0;
}

bool InfFile::has_section(const std::string& name) const { return section(name) != nullptr; }

// The pointer leads into this object and must not be kept once the object is changed or destroyed.
const std::vector<InfLine>* InfFile::section(const std::string& name) const {
  for (const Section& s : sections_)
    if (iequals(s.name, name)) return &s.lines;
  return nullptr;
}

// A key that is there without a value gives an empty string, not none, so a caller that needs text
// must test for both, as inf_catalog does.
std::optional<std::string> InfFile::value(const std::string& section_name, const std::string& key) const {
  const std::vector<InfLine>* lines = section(section_name);
  if (!lines) return std::nullopt;
  for (const InfLine& l : *lines)
    if (iequals(l.key, key)) return l.values.empty() ? std::string() : l.values[0];
  return std::nullopt;
}

std::optional<std::string> InfFile::decorated(const std::string& name, const std::string& arch) const {
  for (const std::string& candidate : {name + ".NT" + arch, name + ".NT", name})
    if (has_section(candidate)) return candidate;
  return std::nullopt;
}

std::optional<InfDriver> select_driver(const InfFile& inf, const std::vector<std::string>& ids,
                                       const std::string& arch) {
  const std::vector<InfLine>* manufacturers = inf.section("Manufacturer");
  if (!manufacturers) return std::nullopt;
  // The device's IDs form the outer loop, so a match on an earlier ID wins over a model that
  // stands higher in the INF but matches a later ID.
  for (const std::string& id : ids) {
    for (const InfLine& m : *manufacturers) {
      if (m.values.empty()) continue;
      // "%Vendor% = Models, NTamd64, ...": the decorated models section when
      // its decoration is listed, else the plain one.
      std::string models = m.values[0];
      // On amd64, "%V% = Dev, NTamd64" leads to [Dev.NTamd64] if that section exists, else to
      // [Dev].
      std::string chosen = models;
      for (std::size_t i = 1; i < m.values.size(); ++i)
        if (iequals(m.values[i], "NT" + arch) && inf.has_section(models + "." + m.values[i])) chosen = models + "." + m.values[i];
      const std::vector<InfLine>* lines = inf.section(chosen);
      if (!lines) continue;
      for (const InfLine& model : *lines) {
        // values[0] names the install section, so the IDs start at 1.
        for (std::size_t i = 1; i < model.values.size(); ++i) {
          if (!iequals(model.values[i], id)) continue;
          InfDriver driver;
          driver.description = model.key;
          driver.manufacturer = m.key;
          driver.matching_id = ascii_lower(id);
          // The decorated name is kept because the service section is built from it: Dev_Inst.NT
          // leads to [Dev_Inst.NT.Services]. When no spelling has a section, the bare name stays.
          driver.install_section = inf.decorated(model.values[0], arch).value_or(model.values[0]);
          if (const auto* services = inf.section(driver.install_section + ".Services"))
            for (const InfLine& s : *services)
              if (iequals(s.key, "AddService") && !s.values.empty()) {
                driver.service = s.values[0];
                break;
              }
          driver.class_name = inf.value("Version", "Class").value_or("");
          driver.class_guid = ascii_lower(inf.value("Version", "ClassGuid").value_or(""));
          driver.provider = inf.value("Version", "Provider").value_or("");
          if (const auto* version = inf.section("Version"))
            for (const InfLine& l : *version)
              if (iequals(l.key, "DriverVer")) {
                if (!l.values.empty()) driver.driver_date = registry_date(l.values[0]);
                if (l.values.size() > 1) driver.driver_version = l.values[1];
              }
          return driver;
        }
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> inf_catalog(const InfFile& inf, const std::string& arch) {
  for (const std::string& key : {"CatalogFile.NT" + arch, std::string("CatalogFile.NT"), std::string("CatalogFile")}) {
    std::optional<std::string> name = inf.value("Version", key);
    if (name && !name->empty()) return name;
  }
  return std::nullopt;
}

std::vector<std::string> inf_source_files(const InfFile& inf, const std::string& arch) {
  std::vector<std::string> files;
  // Both sections count, unlike the catalog keys, where the first that names a file wins. A file
  // listed in both is returned twice.
  for (const std::string& name : {std::string("SourceDisksFiles"), "SourceDisksFiles." + arch}) {
    const std::vector<InfLine>* lines = inf.section(name);
    if (!lines) continue;
    for (const InfLine& l : *lines) {
      if (l.key.empty()) continue;
      // "file = disk, subdir": subdir relative to the INF's folder.
      std::string subdir = l.values.size() > 1 ? l.values[1] : "";
      files.push_back(subdir.empty() ? l.key : subdir + "\\" + l.key);
    }
  }
  return files;
}

std::filesystem::path package_file(const std::filesystem::path& dir, const std::string& relative) {
  std::filesystem::path at = dir;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("\\/", start);
    if (end == std::string::npos) end = relative.size();
    std::string part = relative.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    std::filesystem::path next = at / part;
    std::error_code ec;
    // An exact name is taken before the folder is searched. On a host that tells case apart,
    // amd64\Drv.sys finds AMD64/drv.sys one part at a time. A ".." part is followed, not refused,
    // which is why stage_loaded checks the package's paths before it comes here.
    if (!std::filesystem::exists(next, ec) && std::filesystem::is_directory(at, ec))
      for (const auto& entry : std::filesystem::directory_iterator(at, ec))
        if (iequals(entry.path().filename().string(), part)) {
          next = entry.path();
          break;
        }
    at = next;
  }
  return at;
}

}  // namespace emu

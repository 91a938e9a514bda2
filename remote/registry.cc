// Class registry: registration file and in-process class map.
#include "remote/registry.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "common/program_folder.h"
#include "common/settings_file.h"
#include "common/text_util.h"

namespace remote {

namespace {

// One bracketed section, its key/value pairs kept in file order; keys compare without regard to
// case.
struct Section {
  std::string name;
  std::vector<std::pair<std::string, std::string>> values;

  const std::string* Get(std::string_view key) const {
    for (const auto& [k, v] : values)
      if (common::EqualsIgnoreCase(k, key)) return &v;
    return nullptr;
  }
  // Replaces the first matching pair in place, keeping its position and the key's original
  // spelling, or appends a new pair.
  void Set(std::string_view key, std::string_view value) {
    for (auto& [k, v] : values) {
      if (common::EqualsIgnoreCase(k, key)) {
        v = value;
        return;
      }
    }
    values.emplace_back(std::string(key), std::string(value));
  }
  // Removes every pair with that key, not just the first.
  void Remove(std::string_view key) {
    std::erase_if(values, [&](const auto& kv) { return common::EqualsIgnoreCase(kv.first, key); });
  }
};

std::vector<Section> Parse(const std::string& text) {
  std::vector<Section> sections;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::string t = common::Trim(line);
    // Blank lines and ';' or '#' comments are skipped, so Render never writes them back.
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.front() == '[' && t.back() == ']') {
      sections.push_back({common::Trim(t.substr(1, t.size() - 2)), {}});
      continue;
    }
    auto eq = t.find('=');
    // Lines without '=' and key lines before the first section are dropped; the value is
    // everything after the first '=', so it may itself contain '='.
    if (eq == std::string::npos || sections.empty()) continue;
    std::string key = common::Trim(t.substr(0, eq));
    // A repeated key keeps its first value, as Get would; sections with the same name stay
    // separate.
    if (sections.back().Get(key) == nullptr)
      sections.back().values.emplace_back(key, common::Trim(t.substr(eq + 1)));
  }
  return sections;
}

std::string Render(const std::vector<Section>& sections) {
  // A fixed comment line comes first, then a blank line before each section.
  std::string out = "; Module classes registered on this machine (written by --regserver).\n";
  for (const Section& s : sections) {
    out += "\n[" + s.name + "]\n";
    for (const auto& [k, v] : s.values) out += k + "=" + v + "\n";
  }
  return out;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file reads as empty, so Find and List then see no classes.
  if (!in) return "";
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Rewrites the file through the settings-file writer: `change` edits the sections as the file
// holds them under the writers' lock and returns false to leave the file alone. The file is
// readable by every program of the machine (0644 when new): it holds no secret.
void UpdateRegistration(const std::string& path,
                        const std::function<bool(std::vector<Section>&)>& change) {
  try {
    common::UpdateSettingsFile(
        path,
        [&change](const std::optional<std::string>& current) -> std::optional<std::string> {
          std::vector<Section> sections = Parse(current.value_or(""));
          if (!change(sections)) return std::nullopt;
          return Render(sections);
        },
        0644);
  } catch (const common::SettingsFileError& e) {
    throw std::runtime_error(std::string("class registration file: ") + e.what());
  }
}

bool Matches(const Section& s, std::string_view name) {
  // The CLSID comparison runs only for CLSID-shaped names, braced or not; every name is also tried
  // as a ProgID.
  if (LooksLikeClsid(name) && NormalizeClsid(s.name) == NormalizeClsid(name)) return true;
  const std::string* prog = s.Get("ProgID");
  return prog != nullptr && common::EqualsIgnoreCase(*prog, name);
}

ClassRecord ToRecord(const Section& s) {
  ClassRecord r;
  // The CLSID comes from the section name, normalized; values not present stay empty strings.
  r.info.clsid = NormalizeClsid(s.name);
  if (auto* v = s.Get("ProgID")) r.info.prog_id = *v;
  if (auto* v = s.Get("HelpString")) r.info.help = *v;
  if (auto* v = s.Get("Sockets")) r.sockets = *v;
  if (auto* v = s.Get("Web")) r.web = *v;
  if (auto* v = s.Get("LocalServer")) r.local_server = *v;
  return r;
}

}  // namespace

std::string DefaultRegistrationFile() {
  // An empty WORKSHOP_CLASSES_FILE counts as unset.
  if (const char* env = std::getenv("WORKSHOP_CLASSES_FILE"); env != nullptr && *env != '\0')
    return env;
  return common::ConfigHomeFolder() + "workshop/classes.ini";
}

bool LooksLikeClsid(std::string_view text) {
  // A 38-character braced form is cut to its 36 inner characters; any other length fails,
  // including a single stray brace.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // Dashes must sit at offsets 8, 13, 18 and 23, giving groups of 8-4-4-4-12; every other
    // character must be a hex digit.
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

std::string NormalizeClsid(std::string_view clsid) {
  std::string t = common::ToUpperAscii(common::TrimView(clsid));
  // Nothing is validated: the text is trimmed, upper-cased and braced, and empty input stays
  // empty.
  if (!t.empty() && t.front() != '{') t = "{" + t + "}";
  return t;
}

RegistrationFile::RegistrationFile(std::string path) : path_(std::move(path)) {}

void RegistrationFile::Register(const ClassInfo& info, std::string_view local_server) {
  // Checked before the file is locked, failing with std::invalid_argument rather than the writer's
  // runtime_error.
  if (!LooksLikeClsid(info.clsid))
    throw std::invalid_argument("not a class id: '" + info.clsid + "'");
  const std::string clsid = NormalizeClsid(info.clsid);
  UpdateRegistration(path_, [&](std::vector<Section>& sections) {
    Section* s = nullptr;
    for (auto& sec : sections)
      if (NormalizeClsid(sec.name) == clsid) s = &sec;
    if (s == nullptr) {
      sections.push_back({clsid, {}});
      s = &sections.back();
    }
    s->Set("ProgID", info.prog_id);
    s->Set("HelpString", info.help);
    s->Set("Sockets", "1");
    s->Set("Web", "1");
    if (!local_server.empty()) s->Set("LocalServer", local_server);
    return true;
  });
}

bool RegistrationFile::Unregister(std::string_view prog_id_or_clsid) {
  auto matching = [&](std::vector<Section>& sections) {
    return std::find_if(sections.begin(), sections.end(),
                        [&](const Section& s) { return Matches(s, prog_id_or_clsid); });
  };
  bool found = false;
  // The transports' permissions go first, then the class itself.
  UpdateRegistration(path_, [&](std::vector<Section>& sections) {
    auto it = matching(sections);
    if (it == sections.end()) return false;
    found = true;
    it->Remove("Sockets");
    it->Remove("Web");
    return true;
  });
  // Nothing matched: the file was not rewritten and the second step is skipped.
  if (!found) return false;
  // A separate locked rewrite: between the two steps another program can read the section without
  // Sockets and Web, and a section removed by another writer meanwhile still returns true.
  UpdateRegistration(path_, [&](std::vector<Section>& sections) {
    auto it = matching(sections);
    if (it == sections.end()) return false;
    sections.erase(it);
    return true;
  });
  return true;
}

void RegistrationFile::SetValue(std::string_view prog_id_or_clsid, std::string_view name,
                                std::string_view value) {
  bool found = false;
  // Only the first matching section gets the value.
  UpdateRegistration(path_, [&](std::vector<Section>& sections) {
    for (auto& s : sections) {
      if (Matches(s, prog_id_or_clsid)) {
        s.Set(name, value);
        found = true;
        return true;
      }
    }
    return false;
  });
  if (!found) {
    throw std::runtime_error("class '" + std::string(prog_id_or_clsid) + "' is not registered");
  }
}

std::optional<ClassRecord> RegistrationFile::Find(std::string_view prog_id_or_clsid) const {
  for (const Section& s : Parse(ReadAll(path_)))
    if (Matches(s, prog_id_or_clsid)) return ToRecord(s);
  return std::nullopt;
}

std::vector<ClassRecord> RegistrationFile::List() const {
  std::vector<ClassRecord> out;
  // Every section becomes a record, including ones without a ProgID.
  for (const Section& s : Parse(ReadAll(path_))) out.push_back(ToRecord(s));
  return out;
}

void ClassRegistry::Add(ClassInfo info, ModuleFactory factory) {
  // Normalized before comparing so braced and bare, lower- and upper-case forms replace the same
  // entry, which keeps its place in the list.
  info.clsid = NormalizeClsid(info.clsid);
  std::lock_guard lock(mutex_);
  for (auto& e : entries_) {
    if (e.info.clsid == info.clsid) {
      e = {std::move(info), std::move(factory)};
      return;
    }
  }
  entries_.push_back({std::move(info), std::move(factory)});
}

std::optional<ClassRegistry::Entry> ClassRegistry::Find(std::string_view name) const {
  std::lock_guard lock(mutex_);
  bool clsid = LooksLikeClsid(name);
  for (const auto& e : entries_) {
    // The entry is copied out, so its factory stays usable after the lock is released.
    if (common::EqualsIgnoreCase(e.info.prog_id, name) ||
        (clsid && e.info.clsid == NormalizeClsid(name)))
      return e;
  }
  return std::nullopt;
}

std::vector<ClassInfo> ClassRegistry::Classes() const {
  std::lock_guard lock(mutex_);
  std::vector<ClassInfo> out;
  // A snapshot copy, so callers such as HandleRegistrationSwitch iterate without holding the
  // mutex.
  for (const auto& e : entries_) out.push_back(e.info);
  return out;
}

std::string CurrentExecutable() {
  std::error_code ec;
  // /proc/self/exe names the running binary on Linux; any error yields the empty string.
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

ClassRegistry& ProcessClasses() {
  // A function-local static, initialized once and thread-safely on first call.
  static ClassRegistry registry;
  return registry;
}

bool HandleRegistrationSwitch(std::string_view arg, const ClassRegistry& registry,
                              RegistrationFile& file) {
  while (!arg.empty() && (arg.front() == '-' || arg.front() == '/')) arg.remove_prefix(1);
  if (common::EqualsIgnoreCase(arg, "regserver")) {
    const std::string executable = CurrentExecutable();
    // Each class is its own locked rewrite; an empty executable path leaves any recorded
    // LocalServer unchanged.
    for (const ClassInfo& info : registry.Classes()) file.Register(info, executable);
    return true;
  }
  if (common::EqualsIgnoreCase(arg, "unregserver")) {
    // Unregister's result is ignored, so classes missing from the file are skipped without error.
    for (const ClassInfo& info : registry.Classes()) file.Unregister(info.clsid);
    return true;
  }
  return false;
}

}  // namespace remote

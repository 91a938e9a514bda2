// Class registry: registration file and in-process class map.
#include "remote/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/program_folder.h"
#include "common/text_util.h"

namespace remote {

namespace {

struct Section {
  std::string name;
  std::vector<std::pair<std::string, std::string>> values;

  const std::string* Get(std::string_view key) const {
    for (const auto& [k, v] : values)
      if (common::EqualsIgnoreCase(k, key)) return &v;
    return nullptr;
  }
  void Set(std::string_view key, std::string_view value) {
    for (auto& [k, v] : values) {
      if (common::EqualsIgnoreCase(k, key)) {
        v = value;
        return;
      }
    }
    values.emplace_back(std::string(key), std::string(value));
  }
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
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.front() == '[' && t.back() == ']') {
      sections.push_back({common::Trim(t.substr(1, t.size() - 2)), {}});
      continue;
    }
    auto eq = t.find('=');
    if (eq == std::string::npos || sections.empty()) continue;
    std::string key = common::Trim(t.substr(0, eq));
    if (sections.back().Get(key) == nullptr)
      sections.back().values.emplace_back(key, common::Trim(t.substr(eq + 1)));
  }
  return sections;
}

std::string Render(const std::vector<Section>& sections) {
  std::string out = "; Module classes registered on this machine (written by --regserver).\n";
  for (const Section& s : sections) {
    out += "\n[" + s.name + "]\n";
    for (const auto& [k, v] : s.values) out += k + "=" + v + "\n";
  }
  return out;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteAtomically(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) throw std::runtime_error("cannot write the class registration file " + tmp);
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    throw std::runtime_error("cannot replace the class registration file " + path);
  }
}

// Holds an exclusive lock on "<path>.lock" for a read-modify-write of the file.
class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    std::error_code ec;
    auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) throw std::runtime_error("cannot lock the class registration file " + path);
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FileLock() {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

bool Matches(const Section& s, std::string_view name) {
  if (LooksLikeClsid(name) && NormalizeClsid(s.name) == NormalizeClsid(name)) return true;
  const std::string* prog = s.Get("ProgID");
  return prog != nullptr && common::EqualsIgnoreCase(*prog, name);
}

ClassRecord ToRecord(const Section& s) {
  ClassRecord r;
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
  if (const char* env = std::getenv("WORKSHOP_CLASSES_FILE"); env != nullptr && *env != '\0')
    return env;
  return common::ConfigHomeFolder() + "workshop/classes.ini";
}

bool LooksLikeClsid(std::string_view text) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

std::string NormalizeClsid(std::string_view clsid) {
  std::string t = common::ToUpperAscii(common::TrimView(clsid));
  if (!t.empty() && t.front() != '{') t = "{" + t + "}";
  return t;
}

RegistrationFile::RegistrationFile(std::string path) : path_(std::move(path)) {}

void RegistrationFile::Register(const ClassInfo& info, std::string_view local_server) {
  if (!LooksLikeClsid(info.clsid))
    throw std::invalid_argument("not a class id: '" + info.clsid + "'");
  FileLock lock(path_);
  auto sections = Parse(ReadAll(path_));
  std::string clsid = NormalizeClsid(info.clsid);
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
  WriteAtomically(path_, Render(sections));
}

bool RegistrationFile::Unregister(std::string_view prog_id_or_clsid) {
  FileLock lock(path_);
  auto sections = Parse(ReadAll(path_));
  auto it = std::find_if(sections.begin(), sections.end(),
                         [&](const Section& s) { return Matches(s, prog_id_or_clsid); });
  if (it == sections.end()) return false;
  // The transports' permissions go first, then the class itself.
  it->Remove("Sockets");
  it->Remove("Web");
  WriteAtomically(path_, Render(sections));
  sections.erase(it);
  WriteAtomically(path_, Render(sections));
  return true;
}

void RegistrationFile::SetValue(std::string_view prog_id_or_clsid, std::string_view name,
                                std::string_view value) {
  FileLock lock(path_);
  auto sections = Parse(ReadAll(path_));
  for (auto& s : sections) {
    if (Matches(s, prog_id_or_clsid)) {
      s.Set(name, value);
      WriteAtomically(path_, Render(sections));
      return;
    }
  }
  throw std::runtime_error("class '" + std::string(prog_id_or_clsid) + "' is not registered");
}

std::optional<ClassRecord> RegistrationFile::Find(std::string_view prog_id_or_clsid) const {
  for (const Section& s : Parse(ReadAll(path_)))
    if (Matches(s, prog_id_or_clsid)) return ToRecord(s);
  return std::nullopt;
}

std::vector<ClassRecord> RegistrationFile::List() const {
  std::vector<ClassRecord> out;
  for (const Section& s : Parse(ReadAll(path_))) out.push_back(ToRecord(s));
  return out;
}

void ClassRegistry::Add(ClassInfo info, ModuleFactory factory) {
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
    if (common::EqualsIgnoreCase(e.info.prog_id, name) ||
        (clsid && e.info.clsid == NormalizeClsid(name)))
      return e;
  }
  return std::nullopt;
}

std::vector<ClassInfo> ClassRegistry::Classes() const {
  std::lock_guard lock(mutex_);
  std::vector<ClassInfo> out;
  for (const auto& e : entries_) out.push_back(e.info);
  return out;
}

std::string CurrentExecutable() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

ClassRegistry& ProcessClasses() {
  static ClassRegistry registry;
  return registry;
}

bool HandleRegistrationSwitch(std::string_view arg, const ClassRegistry& registry,
                              RegistrationFile& file) {
  while (!arg.empty() && (arg.front() == '-' || arg.front() == '/')) arg.remove_prefix(1);
  if (common::EqualsIgnoreCase(arg, "regserver")) {
    const std::string executable = CurrentExecutable();
    for (const ClassInfo& info : registry.Classes()) file.Register(info, executable);
    return true;
  }
  if (common::EqualsIgnoreCase(arg, "unregserver")) {
    for (const ClassInfo& info : registry.Classes()) file.Unregister(info.clsid);
    return true;
  }
  return false;
}

}  // namespace remote

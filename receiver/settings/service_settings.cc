/*
 * Maps the ServiceSettings fields to the values of one key in the REGEDIT4 settings file. Two
 * static tables drive it. LoadSteps reads values in a fixed order, falling back to a
 * default-constructed ServiceSettings, and applies per-field fixes; SaveSteps writes each field
 * back under its value name. LoadSettings starts from Blank(), runs the load steps until one
 * throws, records where it stopped, and then applies ApplyLoadRules. MergeIntoFile renders the
 * fields into a scratch key and merges them into the file through UpdateSettingsFile, storing
 * either every differing value or only the values changed since loading.
 */
#include "receiver/settings/service_settings.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

#include "common/program_folder.h"
#include "common/settings_file.h"
#include "receiver/settings/reg_file.h"

namespace receiver {

namespace {

// Used when the stored or default recvstoptime does not parse.
constexpr const char* kDefaultStopTime = "17:00:00";

using Loader = std::function<void(const RegKey&, ServiceSettings&)>;
using Saver = std::function<void(RegKey&, const ServiceSettings&)>;

// name is the registry value name of the step; LoadSettings reports it as stopped_at and uses it
// to find the value's line.
struct LoadStep {
  std::string_view name;
  Loader load;
};
struct SaveStep {
  std::string_view name;
  Saver save;
};

// Absent values are taken from this single default-constructed instance. Blank() is only the
// starting state of a load.
const ServiceSettings& Defaults() {
  static const ServiceSettings d;
  return d;
}

// Loaders: the value when it exists, else the default of the tables.
template <typename F>
LoadStep LoadString(std::string_view name, std::string ServiceSettings::*field, F adjust) {
  return {name, [name, field, adjust](const RegKey& k, ServiceSettings& s) {
            // ReadString throws RegTypeError for another kind or a malformed value, which stops
            // LoadSettings at this step. adjust runs on stored and default text alike.
            s.*field = k.ValueExists(name) ? k.ReadString(name) : Defaults().*field;
            adjust(s);
          }};
}
LoadStep LoadString(std::string_view name, std::string ServiceSettings::*field) {
  return LoadString(name, field, [](ServiceSettings&) {});
}
LoadStep LoadInt(std::string_view name, std::int32_t ServiceSettings::*field) {
  return {name, [name, field](const RegKey& k, ServiceSettings& s) {
            s.*field = k.ValueExists(name) ? k.ReadInteger(name) : Defaults().*field;
          }};
}
LoadStep LoadBool(std::string_view name, bool ServiceSettings::*field) {
  return {name, [name, field](const RegKey& k, ServiceSettings& s) {
            s.*field = k.ValueExists(name) ? k.ReadBool(name) : Defaults().*field;
          }};
}

// Only ASCII digits count, and the length must be exactly 12.
bool IsTwelveDigits(std::string_view s) {
  return s.size() == 12 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

const std::vector<LoadStep>& LoadSteps() {
  using S = ServiceSettings;
  // Order matters. IniDbConnectNum reads IniDbConnection and MaxConnectCount, and czybm falls back
  // to AutoID, so each comes after the steps that set those fields. A step that throws leaves
  // every later field at its Blank() value.
  static const std::vector<LoadStep> steps = {
      LoadString("ServerIP", &S::ServerIP),
      LoadBool("autoclear", &S::autoclear),
      LoadInt("ListenPort", &S::ListenPort),
      LoadInt("MaxConnectCount", &S::MaxConnectCount),
      LoadInt("MaxSendFileSize", &S::MaxSendFileSize),
      LoadString("FilePath", &S::FilePath),
      LoadBool("AutoStart", &S::AutoStart),
      LoadBool("IniDbConnection", &S::IniDbConnection),
      {"IniDbConnectNum",
       [](const RegKey& k, S& s) {
         // IniDbConnectNum is zero whenever IniDbConnection is false, whatever the file holds.
         s.IniDbConnectNum = 0;
         if (!s.IniDbConnection) return;
         if (k.ValueExists("IniDbConnectNum")) s.IniDbConnectNum = k.ReadInteger("IniDbConnectNum");
         // Compared with MaxConnectCount as loaded, before its range rule.
         if (s.IniDbConnectNum > s.MaxConnectCount) s.IniDbConnectNum = s.MaxConnectCount;
       }},
      LoadBool("AutoRun", &S::AutoRun),
      LoadBool("CanUpdate", &S::CanUpdate),
      LoadBool("checkdj", &S::checkdj),
      LoadString("AutoID", &S::AutoID),
      LoadString("AutoPwd", &S::AutoPwd),
      LoadString("AutoServerName", &S::AutoServerName),
      LoadString("Zt97ID", &S::Zt97ID),
      LoadString("Zt97Pwd", &S::Zt97Pwd),
      LoadString("Zt97ServerName", &S::Zt97ServerName),
      LoadInt("MaxTimeOut", &S::MaxTimeOut),
      LoadString("qybmqz", &S::qybmqz,
                 [](S& s) {
                   // An empty qybmqz, whether stored or default, becomes "2".
                   if (s.qybmqz.empty()) s.qybmqz = "2";
                 }),
      LoadBool("stoprecv", &S::stoprecv),
      LoadString("recvstoptime", &S::recvstoptime,
                 [](S& s) {
                   // Kept in the long form "hh:mm:ss" that every reader of it understands.
                   const int t = ParseTimeOfDay(s.recvstoptime);
                   // A time that does not parse falls back to 17:00:00; the short form 8:5 is
                   // rewritten as 08:05:00.
                   s.recvstoptime = t < 0 ? kDefaultStopTime : FormatTimeOfDay(t);
                 }),
      LoadBool("ygwebsb", &S::ygwebsb),
      LoadBool("ygzzsflzl", &S::ygzzsflzl),
      LoadBool("flzlbflag", &S::flzlbflag),
      LoadBool("fzsybflag", &S::fzsybflag),
      LoadBool("jxxmxbflag", &S::jxxmxbflag),
      LoadString("qybmhz", &S::qybmhz),
      {"czybm", [](const RegKey& k,
                   S& s) { s.czybm = k.ValueExists("czybm") ? k.ReadString("czybm") : s.AutoID; }},
      LoadString("swjgbm", &S::swjgbm),
      {"Zero",
       [](const RegKey& k, S& s) {
         // Zero must be an 8-byte binary value; any other kind throws and stops the load here.
         s.Zero = k.ValueExists("Zero") ? k.ReadFloat("Zero") : Defaults().Zero;
       }},
      LoadString("ArchiveKeyConstant", &S::ArchiveKeyConstant,
                 [](S& s) {
                   // Anything but exactly twelve digits, including empty text, is replaced by the
                   // built-in default.
                   if (!IsTwelveDigits(s.ArchiveKeyConstant)) {
                     s.ArchiveKeyConstant = Defaults().ArchiveKeyConstant;
                   }
                 }),
      LoadInt("MaxUnpackedSize", &S::MaxUnpackedSize),
      LoadString("AllowedNetworks", &S::AllowedNetworks),
      LoadInt("MaxConnectionsPerAddress", &S::MaxConnectionsPerAddress),
  };
  return steps;
}

// Savers write unconditionally; MergeIntoFile decides which rendered values reach the file.
SaveStep SaveString(std::string_view name, std::string ServiceSettings::*field) {
  return {name,
          [name, field](RegKey& k, const ServiceSettings& s) { k.WriteString(name, s.*field); }};
}
SaveStep SaveInt(std::string_view name, std::int32_t ServiceSettings::*field) {
  return {name,
          [name, field](RegKey& k, const ServiceSettings& s) { k.WriteInteger(name, s.*field); }};
}
SaveStep SaveBool(std::string_view name, bool ServiceSettings::*field) {
  return {name,
          [name, field](RegKey& k, const ServiceSettings& s) { k.WriteBool(name, s.*field); }};
}
// Writes constant text regardless of the settings, so these values are present after every full
// save.
SaveStep SaveFixed(std::string_view name, std::string_view text) {
  return {name, [name, text](RegKey& k, const ServiceSettings&) { k.WriteString(name, text); }};
}

const std::vector<SaveStep>& SaveSteps() {
  using S = ServiceSettings;
  // Some names differ in case from the load table (Qybmqz, Qybmhz). Names match without case, so
  // they refer to the same file values, and Set keeps the spelling already stored. This order is
  // the order in which values are appended to a new key.
  static const std::vector<SaveStep> steps = {
      SaveFixed("CompanyName", "Dockserver"),
      SaveFixed("productName", "Dockserver"),
      SaveFixed("version", "010001"),
      SaveString("ServerIP", &S::ServerIP),
      SaveInt("ListenPort", &S::ListenPort),
      SaveInt("MaxConnectCount", &S::MaxConnectCount),
      SaveInt("MaxSendFileSize", &S::MaxSendFileSize),
      SaveBool("AutoStart", &S::AutoStart),
      SaveBool("AutoRun", &S::AutoRun),
      SaveBool("CanUpdate", &S::CanUpdate),
      SaveBool("IniDbConnection", &S::IniDbConnection),
      SaveBool("stoprecv", &S::stoprecv),
      SaveBool("ygwebsb", &S::ygwebsb),
      SaveBool("ygzzsflzl", &S::ygzzsflzl),
      SaveBool("flzlbflag", &S::flzlbflag),
      SaveBool("fzsybflag", &S::fzsybflag),
      SaveBool("jxxmxbflag", &S::jxxmxbflag),
      SaveInt("IniDbConnectNum", &S::IniDbConnectNum),
      SaveString("AutoID", &S::AutoID),
      SaveString("AutoPwd", &S::AutoPwd),
      SaveString("AutoServerName", &S::AutoServerName),
      SaveString("Zt97ID", &S::Zt97ID),
      SaveString("Zt97Pwd", &S::Zt97Pwd),
      SaveString("Zt97ServerName", &S::Zt97ServerName),
      SaveInt("MaxTimeOut", &S::MaxTimeOut),
      {"Zero", [](RegKey& k, const S& s) { k.WriteFloat("Zero", s.Zero); }},
      SaveBool("autoclear", &S::autoclear),
      SaveBool("checkdj", &S::checkdj),
      SaveString("Qybmqz", &S::qybmqz),
      SaveString("recvstoptime", &S::recvstoptime),
      SaveString("Qybmhz", &S::qybmhz),
      SaveString("czybm", &S::czybm),
      SaveString("swjgbm", &S::swjgbm),
      SaveString("FilePath", &S::FilePath),
      SaveString("ArchiveKeyConstant", &S::ArchiveKeyConstant),
      SaveInt("MaxUnpackedSize", &S::MaxUnpackedSize),
      SaveString("AllowedNetworks", &S::AllowedNetworks),
      SaveInt("MaxConnectionsPerAddress", &S::MaxConnectionsPerAddress),
  };
  return steps;
}

// Collects step names in table order.
template <typename Steps>
std::vector<std::string_view> NamesOf(const Steps& steps) {
  std::vector<std::string_view> names;
  for (const auto& step : steps) names.push_back(step.name);
  return names;
}

}  // namespace

// Built during static initialization. LoadSteps and SaveSteps build their tables as function-local
// statics on first call, so the tables exist before these are filled.
const std::vector<std::string_view> kLoadOrder = NamesOf(LoadSteps());
const std::vector<std::string_view> kSaveOrder = NamesOf(SaveSteps());

// Fields that a failed load never reaches keep these values; the fields reset here then differ
// from the defaults.
ServiceSettings ServiceSettings::Blank() {
  ServiceSettings s;
  s.ListenPort = 0;
  s.MaxConnectCount = 0;
  s.MaxSendFileSize = 0;
  s.MaxTimeOut = 0;
  s.AutoRun = false;
  s.recvstoptime.clear();
  s.qybmqz.clear();
  s.flzlbflag = false;
  s.swjgbm.clear();
  s.Zero = 0;
  // ArchiveKeyConstant and MaxUnpackedSize are built-in limits of this system, never blank.
  return s;
}

// The folder text is joined to the file name with no separator added.
std::string SettingsFilePath() {
  return common::ConfigHomeFolder() + "Brellix/03020101.reg";
}

void ApplyLoadRules(ServiceSettings& s) {
  // Limited to 1 through 50: 0 becomes 1 and 80 becomes 50.
  s.MaxConnectCount = std::clamp(s.MaxConnectCount, 1, 50);
  if (s.MaxSendFileSize < 1) s.MaxSendFileSize = 1;
  // A negative timeout becomes 60, while zero is kept.
  if (s.MaxTimeOut < 0) s.MaxTimeOut = 60;
  if (s.Zero < 0) s.Zero = 0;
}

std::string LoadOutcome::Message(const std::string& path) const {
  std::string text = "settings file " + path;
  if (line > 0) text += " line " + std::to_string(line);
  return text + ": " + error;
}

LoadOutcome LoadSettings(ServiceSettings& settings, const std::string& path) {
  LoadOutcome outcome;
  // Starting from Blank() means that the fields after a failed step stay blank.
  settings = ServiceSettings::Blank();
  std::optional<RegFile> file;
  try {
    // An absent file gives nullopt without throwing; key_found then becomes false below.
    file = ReadRegFile(path);
  } catch (const RegFileError& e) {
    // Not a settings file: read as an empty key, and not usable.
    outcome.file_ok = false;
    outcome.error = e.problem();
    outcome.line = e.line();
  }
  const RegKey empty;
  // The empty key makes every step use its default.
  const RegKey* key = file ? file->FindKey(kSettingsKeyPath) : nullptr;
  outcome.key_found = key != nullptr;
  if (!key) key = &empty;

  for (const LoadStep& step : LoadSteps()) {
    try {
      // Only a typed read of a wrongly typed or malformed value throws here; absent values never
      // do, because every loader checks ValueExists first.
      step.load(*key, settings);
    } catch (const std::exception& e) {
      // The remaining values keep their initial state.
      outcome.complete = false;
      outcome.stopped_at = std::string(step.name);
      outcome.error = e.what();
      // Each step's name equals its value name, so this points the error at the value's file line,
      // or at 0 when the value is absent.
      const RegValue* v = key->Find(step.name);
      outcome.line = v ? v->line : 0;
      if (v && v->kind == RegValue::Kind::kMalformed) {
        // A malformed value gets a plain message in place of the RegTypeError text.
        outcome.error = "cannot read the value \"" + outcome.stopped_at + "\"";
      }
      break;
    }
  }
  // A line no load step reads may still be unreadable: the file is not sound then either.
  if (outcome.complete && outcome.file_ok && file) {
    // Checked only when nothing failed before, so an earlier error is not overwritten.
    if (const RegValue* bad = file->FirstMalformed()) {
      outcome.file_ok = false;
      outcome.line = bad->line;
      outcome.error = "cannot read this line: " + bad->text;
    }
  }
  // Applied after a failed or empty load too, so a blank MaxConnectCount of 0 becomes 1.
  ApplyLoadRules(settings);
  return outcome;
}

namespace {

// Merges values into the file at `path` under the writer's lock. `pick` chooses, from the
// key as it is in the file (null when absent), which values of `now` to store.
SaveOutcome MergeIntoFile(const std::string& path, const ServiceSettings& now,
                          const std::function<bool(std::string_view name, const RegValue& value,
                                                   bool key_exists)>& pick) {
  SaveOutcome outcome;
  RegKey values;
  // Every field is rendered into a scratch key first, giving the RegValues compared below.
  for (const SaveStep& step : SaveSteps()) step.save(values, now);
  try {
    outcome.written = common::UpdateSettingsFile(
        path,
        [&](const std::optional<std::string>& current) -> std::optional<std::string> {
          RegFile file;
          if (current) {
            try {
              // An existing file that does not parse aborts the write instead of being replaced.
              file = RegFile::Parse(*current);
            } catch (const RegFileError& e) {
              throw RegFileError("settings file " + path +
                                 (e.line() > 0 ? " line " + std::to_string(e.line()) : "") + ": " +
                                 e.problem() + "; not written");
            }
            // A malformed line anywhere in the file also blocks the write.
            if (const RegValue* bad = file.FirstMalformed()) {
              throw RegFileError("settings file " + path + " line " + std::to_string(bad->line) +
                                 ": cannot read this line; not written");
            }
          }
          // Checked before OpenKey, which creates the key when it is missing.
          const bool key_exists = file.FindKey(kSettingsKeyPath) != nullptr;
          RegKey& key = file.OpenKey(kSettingsKeyPath);
          bool changed = false;
          for (const auto& [name, value] : values.values()) {
            if (!pick(name, value, key_exists)) continue;
            const RegValue* stored = key.Find(name);
            // Values already equal in the file are left untouched.
            if (stored && *stored == value) continue;
            key.Set(name, value);
            changed = true;
          }
          // For an existing file with no change, no new text is produced. A missing file always
          // gets the serialized text.
          if (!changed && current) return std::nullopt;
          return file.Serialize();
        },
        0600);
    // Set only when UpdateSettingsFile returns without throwing.
    outcome.ok = true;
  } catch (const std::exception& e) {
    // This also catches the callback's RegFileError with its "not written" message.
    outcome.error = e.what();
  }
  return outcome;
}

}  // namespace

bool SaveSettings(const ServiceSettings& settings, const std::string& path) {
  // Every rendered value is offered; MergeIntoFile still stores only those that differ from the
  // file.
  return MergeIntoFile(path, settings, [](std::string_view, const RegValue&, bool) { return true; })
      .ok;
}

SaveOutcome SaveChangedSettings(const ServiceSettings& loaded, const ServiceSettings& now,
                                const std::string& path) {
  RegKey before;
  for (const SaveStep& step : SaveSteps()) step.save(before, loaded);
  return MergeIntoFile(path, now,
                       [&before](std::string_view name, const RegValue& value, bool key_exists) {
                         const RegValue* old = before.Find(name);
                         // A value is stored when the key is new, when nothing was rendered for it
                         // at load, or when it differs from what was loaded. A field unchanged
                         // since loading therefore keeps whatever the file now holds. For example,
                         // with ListenPort loaded as 1225, still 1225 now, and 1300 in the file,
                         // 1300 stays.
                         return !key_exists || !old || !(*old == value);
                       });
}

// Accepts h:m or h:m:s with one or two digits per field, trimming blanks and control characters at
// the ends. It returns seconds since midnight, or -1. "8:05" gives 29100; "24:00", "1:2:3:4",
// "123:00", "12" and "12:" each give -1.
int ParseTimeOfDay(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  int fields[3] = {0, 0, 0};
  int count = 0;
  size_t pos = 0;
  while (true) {
    size_t digits = 0;
    int v = 0;
    // Allowing a third digit to be read lets the check below reject fields that are too long.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 3) {
      v = v * 10 + (text[pos] - '0');
      ++pos;
      ++digits;
    }
    if (digits == 0 || digits > 2 || count == 3) return -1;
    fields[count++] = v;
    // A trailing colon leads to a field with no digits, which returns -1.
    if (pos == text.size()) break;
    if (text[pos] != ':') return -1;
    ++pos;
  }
  if (count < 2) return -1;
  if (fields[0] > 23 || fields[1] > 59 || fields[2] > 59) return -1;
  return fields[0] * 3600 + fields[1] * 60 + fields[2];
}

std::string FormatTimeOfDay(int seconds) {
  // The clamp keeps the hours at 23 or below: -5 gives 00:00:00.
  seconds = std::clamp(seconds, 0, 86399);
  char buf[16];
  // 29100 gives 08:05:00.
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return buf;
}

}  // namespace receiver

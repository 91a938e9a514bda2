// The file receiving service's settings: every value of its settings key, the load and save
// procedures, and the settings file that stands for the registry key.
//
// Contract:
//  - The key HKEY_CURRENT_USER\Software\Brellix\03020101 lives in one REGEDIT4 text file,
//    SettingsFilePath() = ConfigHomeFolder() + "Brellix/03020101.reg" (see reg_file.h).
//  - Value names are matched without regard to case; values are typed like registry values:
//    texts are strings, integers and yes/no values are DWORDs (any non-zero reads as yes),
//    `Zero` is an 8-byte IEEE double stored as a binary value.
//  - ServiceSettings' member initialisers are the defaults used when a value is absent.
//    ServiceSettings::Blank() is the initial state of the process-wide variables (empty
//    texts, 0, no) that values keep when loading stops early.
//  - LoadSettings reads the values in kLoadOrder. A value of the wrong type (or a malformed
//    line in the file) raises an error at its read; the remaining values are then not read
//    and keep their initial state, no message is shown (the outcome tells which value and
//    line stopped the load). The rules after loading are then applied. A file that cannot be
//    read, is not a REGEDIT4 file or holds any line that cannot be read is not usable either.
//    The programs refuse to run on a settings file that is not usable (LoadOutcome::usable()):
//    they name file, line and problem and end, and never write such a file over.
//    A missing settings file is a missing key: it is created (with every value) by the next
//    save; loading alone writes nothing.
//  - SaveSettings writes the identification values and every setting in kSaveOrder into the
//    key; SaveChangedSettings only the settings that differ from those loaded. Both merge into
//    the file as it is at the time of the save, under the settings-file writer's lock
//    (common/settings_file.h), keeping other values and keys; a new file gets mode 0600 (the
//    key holds passwords), an existing one keeps its mode and owner. A file that is not usable
//    at that time is left alone. Write errors are reported, never thrown: the stored file then
//    stays as it was.
//  - Values read by several threads are not guarded here; whoever shares a ServiceSettings
//    between threads changes it only while the service is not listening.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace receiver {

// The registry key the settings file stands for.
inline constexpr std::string_view kSettingsKeyPath =
    "HKEY_CURRENT_USER\\Software\\Brellix\\03020101";

struct ServiceSettings {
  // Settings the service uses.
  std::string ServerIP;                   // empty becomes "127.0.0.1" when listening starts
  std::int32_t ListenPort = 1225;         // the main window's box holds 1025..50000
  std::int32_t MaxConnectCount = 3;       // rule: into 1..50
  std::int32_t MaxSendFileSize = 35;      // megabytes of 1048576 bytes; rule: at least 1
  std::string FilePath;                   // empty becomes program folder + "UpFiles/" at start
  std::int32_t MaxTimeOut = 60;           // watchdog ticks; rule: negative becomes 60
  bool AutoStart = false;                 // start listening at the window's first show
  bool AutoRun = true;                    // autostart entry written (yes) or removed (no)
  bool autoclear = false;                 // empty a slot's log view at each connection
  bool stoprecv = false;                  // enables the daily stop time
  std::string recvstoptime = "17:00:00";  // loaded as "hh:mm:ss"; unreadable: "17:00:00"

  // Values loaded at start and written back on every save, without any other use.
  bool IniDbConnection = false;
  std::int32_t IniDbConnectNum = 0;  // read only when IniDbConnection; at most MaxConnectCount
  bool CanUpdate = false;
  bool checkdj = false;
  std::string AutoID;
  std::string AutoPwd;
  std::string AutoServerName;
  std::string Zt97ID;
  std::string Zt97Pwd;
  std::string Zt97ServerName;
  std::string qybmqz = "2";  // an empty stored text also becomes "2"; saved as "Qybmqz"
  bool ygwebsb = false;
  bool ygzzsflzl = false;
  bool flzlbflag = true;
  bool fzsybflag = false;
  bool jxxmxbflag = false;
  std::string qybmhz;  // saved as "Qybmhz"
  std::string czybm;   // default: the loaded AutoID
  std::string swjgbm = "13306210100";
  double Zero = 0.001;  // rule: negative becomes 0

  // The built-in twelve-digit constant that ends every archive key, kept as a setting so a
  // site can change it; the same default as the core's kDefaultArchiveKeyConstant. A stored
  // text that is not twelve decimal digits loads as the default.
  std::string ArchiveKeyConstant = "730215604981";
  // Upper bound of what one archive may unpack to, in megabytes (0 or less: no bound).
  std::int32_t MaxUnpackedSize = 2048;
  // Client networks allowed to connect, CIDR entries separated by commas, semicolons or
  // blanks ("192.168.1.0/24, 10.8.0.7"); empty (the default): every client.
  std::string AllowedNetworks;
  // Slots one client address may hold at once; 0 (the default): all slots but one.
  std::int32_t MaxConnectionsPerAddress = 0;

  // The initial state: every text empty, every number 0, every yes/no value no.
  static ServiceSettings Blank();

  bool operator==(const ServiceSettings&) const = default;
};

// Value names in the order LoadSettings reads them.
extern const std::vector<std::string_view> kLoadOrder;
// Value names in the order SaveSettings writes them (with the identification values
// "CompanyName", "productName", "version" first).
extern const std::vector<std::string_view> kSaveOrder;

// ConfigHomeFolder() + "Brellix/03020101.reg".
std::string SettingsFilePath();

struct LoadOutcome {
  bool key_found = false;  // the settings file existed and held the key
  bool complete = true;    // false when a read error stopped the load
  bool file_ok = true;     // false when the file cannot be read or holds an unreadable line
  std::string stopped_at;  // the value name whose read failed
  int line = 0;            // the file line of the problem (0: none, or the file as a whole)
  std::string error;       // what was wrong with it (or with the file)

  // Every value read as stored: the settings may be used.
  bool usable() const { return complete && file_ok; }
  // "settings file <path> line <n>: <problem>" (without the line part when there is none).
  std::string Message(const std::string& path) const;
};

// Loads `settings` from the file at `path`: starts from Blank(), reads kLoadOrder with the
// defaults for absent values, stops at the first unreadable value, applies the rules.
// Never throws for file contents; a file that cannot be read or is not a settings file at all
// loads as an empty key (every default) and is reported in the outcome as not usable.
LoadOutcome LoadSettings(ServiceSettings& settings, const std::string& path = SettingsFilePath());

struct SaveOutcome {
  bool ok = false;       // the file holds the values (whether or not it had to be written)
  bool written = false;  // the file was replaced
  std::string error;     // why not, naming the file
};

// Writes every value (kSaveOrder) into the file at `path`, creating its folder. Returns
// false (and leaves the stored file unchanged) when the file cannot be written or is not
// usable.
bool SaveSettings(const ServiceSettings& settings, const std::string& path = SettingsFilePath());

// Writes the settings whose stored form differs between `loaded` and `now` into the file as
// it is now, leaving every other value as it is there (an operator's edit made meanwhile
// stays). Nothing changed: nothing is written. A file without the key gets every value.
SaveOutcome SaveChangedSettings(const ServiceSettings& loaded, const ServiceSettings& now,
                                const std::string& path = SettingsFilePath());

// Applies the rules after loading: MaxConnectCount into 1..50, MaxSendFileSize at least 1,
// negative MaxTimeOut 60, negative Zero 0. (An unreadable recvstoptime becomes "17:00:00"
// and an ArchiveKeyConstant that is not twelve digits the default as they are read; values
// not read because the load stopped keep their initial state.)
void ApplyLoadRules(ServiceSettings& settings);

// Reads a time of day on the 24-hour clock, "h:m" or "h:m:s" with one- or two-digit fields
// and surrounding blanks allowed; hour 0..23, minute and second 0..59. Returns seconds since
// midnight, or -1 when the text does not read as a time of day.
int ParseTimeOfDay(std::string_view text);
// "hh:mm:ss" for seconds since midnight (0..86399).
std::string FormatTimeOfDay(int seconds);

}  // namespace receiver

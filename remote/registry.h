// Class registry: which module classes exist and which transports may create them.
//
// Two halves, as a COM local server has them:
//  - the registration file (RegistrationFile): a text file shared by the programs of a
//    machine, one section per class named by its CLSID, holding the ProgID, the help string
//    and the values "Sockets" and "Web". A program writes its classes there with
//    `--regserver` and removes them with `--unregserver`. The transport creates a class only
//    when its entry says "Sockets" = "1".
//      [{FB49D2AD-805C-4D87-B123-F1BF50A41113}]
//      ProgID=Ledgerwell.DMSRemoteServer
//      HelpString=DMSRemoteServer Object
//      Sockets=1
//      Web=1
//    Its path is $WORKSHOP_CLASSES_FILE when set, else $XDG_CONFIG_HOME/workshop/classes.ini
//    (~/.config when XDG_CONFIG_HOME is unset). Section and value names match without regard
//    to case; changes go through the settings-file writer (common/settings_file.h): under a
//    lock file ("<path>.lock"), through a temporary file renamed over the old one, so readers
//    never see half a file and no writer loses another's change.
//  - the in-process class map (ClassRegistry): ProgID/CLSID -> ModuleFactory, filled by the
//    program at start; only classes in the map can be created in this process.
// Names: a class is found by its ProgID or its CLSID, both without regard to case; a CLSID
// may be given with or without braces.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/module.h"

namespace remote {

struct ClassInfo {
  std::string prog_id;  // "Ledgerwell.DMSRemoteServer"
  std::string clsid;    // "{FB49D2AD-805C-4D87-B123-F1BF50A41113}"
  std::string help;     // "DMSRemoteServer Object"
};

struct ClassRecord {
  ClassInfo info;
  std::string sockets;  // "1" lets the socket transport create the class
  std::string web;      // "1" lets the web transport create the class
  // "LocalServer": the executable that serves the class, started by the socket server when a
  // client asks for the class and no running process serves it. Empty: never started.
  std::string local_server;
};

// The registration file's path: $WORKSHOP_CLASSES_FILE, else the default under the
// configuration home folder.
std::string DefaultRegistrationFile();

// "{XXXXXXXX-...}" in upper case, braces added when missing.
std::string NormalizeClsid(std::string_view clsid);
// True when `text` looks like a CLSID (36 characters of hex and dashes, optionally braced).
bool LooksLikeClsid(std::string_view text);

class RegistrationFile {
 public:
  explicit RegistrationFile(std::string path = DefaultRegistrationFile());

  const std::string& path() const { return path_; }

  // Writes the class (ProgID, help string) with "Sockets" = "1" and "Web" = "1", replacing an
  // earlier entry of the same CLSID; a non-empty `local_server` is recorded as the class's
  // "LocalServer" (an empty one keeps what was recorded). Creates the folder and file as
  // needed; throws std::runtime_error when the file cannot be written.
  void Register(const ClassInfo& info, std::string_view local_server = {});
  // Removes "Sockets" and "Web" of the class, then its whole entry. Unknown classes are no
  // error. Returns true when an entry was removed.
  bool Unregister(std::string_view prog_id_or_clsid);
  // Sets one value of a registered class (for example "Sockets" = "0"). Throws when the
  // class is not registered.
  void SetValue(std::string_view prog_id_or_clsid, std::string_view name, std::string_view value);

  std::optional<ClassRecord> Find(std::string_view prog_id_or_clsid) const;
  std::vector<ClassRecord> List() const;

 private:
  std::string path_;
};

class ClassRegistry {
 public:
  struct Entry {
    ClassInfo info;
    ModuleFactory factory;
  };

  // Adds or replaces (same CLSID) a class.
  void Add(ClassInfo info, ModuleFactory factory);
  // The class named by ProgID or CLSID; nullopt when the process does not provide it.
  std::optional<Entry> Find(std::string_view prog_id_or_clsid) const;
  std::vector<ClassInfo> Classes() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

// The running executable's path (from /proc/self/exe); empty when it cannot be read.
std::string CurrentExecutable();

// The process-wide class map that servers use unless given another.
ClassRegistry& ProcessClasses();

// Handles the `--regserver` / `--unregserver` switches for the classes of `registry`: when
// `arg` is one of them (with "-", "--" or "/" in front, case ignored), registers or
// unregisters every class and returns true; otherwise returns false. Registering records the
// running executable as the classes' local server.
bool HandleRegistrationSwitch(std::string_view arg, const ClassRegistry& registry,
                              RegistrationFile& file);

}  // namespace remote

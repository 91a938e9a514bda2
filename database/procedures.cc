/*
 * Keeps the process-wide table of procedure definitions behind one mutex, keyed by the ASCII
 * upper-cased name so that lookups ignore case. A definition that is replaced or cleared moves to
 * a retired list instead of being freed, so a pointer returned by FindProcedure stays valid for
 * the life of the process.
 */
#include "database/procedures.h"

#include <map>
#include <mutex>

#include "common/text_util.h"

namespace db {
namespace {

struct Registry {
  std::mutex mutex;
  // Keyed by the upper-case name; definitions are never freed while the process runs so a
  // pointer handed out stays valid even when the name is registered again.
  std::map<std::string, std::shared_ptr<const ProcedureDef>> by_name;
  std::vector<std::shared_ptr<const ProcedureDef>> retired;
};

Registry& TheRegistry() {
  // Allocated once and never deleted, so the registry is not destroyed at exit and calls made
  // during static destruction still find it.
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

void RegisterProcedure(ProcedureDef def) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  std::string key = common::ToUpperAscii(def.name);
  auto& slot = r.by_name[key];
  // The earlier definition is kept alive in retired, so any pointer already handed out for this
  // name still refers to live data.
  if (slot) r.retired.push_back(slot);
  slot = std::make_shared<const ProcedureDef>(std::move(def));
}

const ProcedureDef* FindProcedure(std::string_view name) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto it = r.by_name.find(common::ToUpperAscii(name));
  // The raw pointer stays usable after the lock is released because the owning shared_ptr is never
  // dropped.
  return it == r.by_name.end() ? nullptr : it->second.get();
}

void ClearProcedures() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  for (auto& [name, def] : r.by_name) r.retired.push_back(def);
  r.by_name.clear();
}

std::vector<std::string> RegisteredProcedureNames() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  std::vector<std::string> names;
  // The names come back as registered, ordered by their upper-case keys because the map sorts by
  // key.
  for (auto& [key, def] : r.by_name) names.push_back(def->name);
  return names;
}

std::string_view BareProcedureName(std::string_view name) {
  // Only the text after the last dot is kept, then one pair of enclosing brackets is removed, so
  // "[x]" gives "x".
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(dot + 1);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  return name;
}

}  // namespace db

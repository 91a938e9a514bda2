/*
 * Describes each protective limit of ServerOptions as one row of a static table, built once on
 * first use, where pointer-to-member templates produce the get and set functions for each numeric
 * field. Lookups by settings key (trimmed, case ignored) or by command-line option (exact) return
 * a pointer into that table, or null. SetServerLimit checks the written text against the row's
 * range and multiplies it by scale before storing. ServerLimitText divides by scale again, so a
 * value reads back in the unit it was written in. ServerLimitOptionsUsage renders help lines from
 * the same rows against default-constructed ServerOptions.
 */
#include "remote/transport/server_limits.h"

#include <algorithm>
#include <stdexcept>
#include <type_traits>

#include "common/text_util.h"
#include "remote/transport/network_filter.h"

namespace remote {

namespace {

// Widens the member named by the template argument to long long, so one function-pointer type
// serves fields of any integer width.
template <auto Field>
long long Get(const ServerOptions& o) {
  return static_cast<long long>(o.*Field);
}

// Narrows with static_cast, which does not check the range itself; SetServerLimit checks the
// written number against [min, max] before it calls this.
template <auto Field>
void Set(ServerOptions& o, long long v) {
  using T = std::remove_reference_t<decltype(o.*Field)>;
  o.*Field = static_cast<T>(v);
}

// Builds a numeric row; the default scale of 1 means the written number is already in the field's
// unit.
template <auto Field>
ServerLimit Number(std::string_view setting, std::string_view option, std::string_view meaning,
                   long long min, long long max, long long scale = 1) {
  return {setting, option, meaning, min, max, scale, &Get<Field>, &Set<Field>};
}

// Scales into the fields' units: a written 2 MiB becomes 2 * 1,048,576 bytes, and a written minute
// becomes 60,000 ms.
constexpr long long kMiB = 1 << 20;
constexpr long long kMinute = 60'000;

}  // namespace

// The table is a function-local static, so it is built once, and the pointers that the Find
// functions return stay valid for the rest of the program.
const std::vector<ServerLimit>& ServerLimits() {
  using O = ServerOptions;
  // idle_timeout_ms and first_call_timeout_ms each have a settings-only row in a coarse unit and
  // an option-only row in ms; e.g. IdleTimeoutMinutes 35,000 * 60,000 = 2,100,000,000 ms, equal to
  // the ms row's max. The AllowedNetworks row leaves get and set null, which marks it as the one
  // text limit.
  static const std::vector<ServerLimit> limits = {
      Number<&O::handshake_timeout_ms>("HandshakeTimeoutMs", "--handshake-timeout-ms",
                                       "time from connect to a complete hello, ms", 100, 600'000),
      Number<&O::read_timeout_ms>("ReadTimeoutMs", "--read-timeout-ms",
                                  "time a request frame may take to arrive, ms, plus its size "
                                  "at the minimum rate",
                                  100, 3'600'000),
      Number<&O::min_bytes_per_second>("MinBytesPerSecond", "--min-bytes-per-second",
                                       "slowest rate a request frame may arrive at, bytes/s", 1,
                                       1'000'000'000),
      Number<&O::idle_timeout_ms>("IdleTimeoutMinutes", "",
                                  "a client silent this long is disconnected, minutes; 0: never", 0,
                                  35'000, kMinute),
      Number<&O::idle_timeout_ms>("", "--idle-timeout-ms",
                                  "a client silent this long is disconnected, ms; 0: never", 0,
                                  2'100'000'000),
      Number<&O::first_call_timeout_ms>("FirstCallTimeoutSeconds", "",
                                        "a client that makes no call this long after connecting "
                                        "is disconnected, seconds; 0: never",
                                        0, 86'400, 1000),
      Number<&O::first_call_timeout_ms>("", "--first-call-timeout-ms",
                                        "a client that makes no call this long after connecting "
                                        "is disconnected, ms; 0: never",
                                        0, 86'400'000),
      Number<&O::max_modules>("MaxModules", "--max-modules",
                              "clients served at once; more are refused \"the server is busy\"", 1,
                              1'000'000),
      Number<&O::max_modules_per_address>("MaxModulesPerAddress", "--max-modules-per-address",
                                          "clients one address may have served at once; more "
                                          "from it are refused \"the server is busy\"",
                                          1, 1'000'000),
      Number<&O::max_pending_handshakes>("MaxPendingHandshakes", "--max-pending-handshakes",
                                         "connections waiting for their hello; beyond it the "
                                         "oldest is closed",
                                         1, 10'000'000),
      Number<&O::max_pending_per_address>("MaxPendingPerAddress", "--max-pending-per-address",
                                          "connections one address may have waiting for their "
                                          "hello; beyond it its oldest is closed",
                                          1, 10'000'000),
      Number<&O::max_inflight_bytes>("MaxInflightMiB", "--max-inflight-mib",
                                     "memory all requests in flight may hold, MiB; 0: no limit", 0,
                                     1 << 20, kMiB),
      Number<&O::max_request_elements>("MaxRequestElements", "--max-request-elements",
                                       "values one request may hold", 1, 1'000'000'000),
      {"AllowedNetworks", "--allowed-networks",
       "client networks allowed to connect (CIDR list, e.g. \"192.168.0.0/16 127.0.0.1\"); "
       "empty: all"},
  };
  return limits;
}

// Skips rows without a settings key, so option-only rows such as the ms timeouts are never found
// here; the first row whose key matches wins.
const ServerLimit* FindLimitBySetting(std::string_view key) {
  key = common::TrimView(key);
  for (const ServerLimit& limit : ServerLimits()) {
    if (!limit.setting.empty() && common::EqualsIgnoreCase(limit.setting, key)) return &limit;
  }
  return nullptr;
}

// Unlike the settings lookup, this match is case-sensitive and does not trim, and rows without an
// option are skipped.
const ServerLimit* FindLimitByOption(std::string_view option) {
  for (const ServerLimit& limit : ServerLimits()) {
    if (!limit.option.empty() && limit.option == option) return &limit;
  }
  return nullptr;
}

// Nothing in options is assigned until the text has passed its check, so a thrown error leaves
// options as they were.
void SetServerLimit(const ServerLimit& limit, std::string_view text, ServerOptions& options) {
  text = common::TrimView(text);
  // A null set marks the network list. It is parsed only to validate it and the result is
  // discarded; the trimmed text is stored, and any parse error is rethrown as
  // std::invalid_argument with the same message.
  if (!limit.set) {
    try {
      NetworkFilter::Parse(text);
    } catch (const std::exception& e) {
      throw std::invalid_argument(e.what());
    }
    options.allowed_networks = std::string(text);
    return;
  }
  long long n = 0;
  // The range applies to the written number before scaling; e.g. MaxInflightMiB "2" passes [0,
  // 1<<20] and stores 2 * kMiB = 2,097,152 bytes.
  if (!common::ParseInt(text, n) || n < limit.min || n > limit.max) {
    throw std::invalid_argument("\"" + std::string(text) + "\" is not a whole number from " +
                                std::to_string(limit.min) + " to " + std::to_string(limit.max));
  }
  limit.set(options, n * limit.scale);
}

// Integer division truncates, so a field holding 90,500 ms reads as "1" through the
// IdleTimeoutMinutes row.
std::string ServerLimitText(const ServerLimit& limit, const ServerOptions& options) {
  if (!limit.get) return options.allowed_networks;
  return std::to_string(limit.get(options) / limit.scale);
}

// Only rows with an option are listed. Each entry starts as two blanks, the option and " N" or "
// LIST", and its words wrap at width 92, with continuation lines indented to column 31.
std::string ServerLimitOptionsUsage() {
  constexpr size_t kIndent = 31;
  constexpr size_t kWidth = 92;
  const ServerOptions defaults;
  std::string usage;
  for (const ServerLimit& limit : ServerLimits()) {
    if (limit.option.empty()) continue;
    std::string line = "  " + std::string(limit.option) + (limit.get ? " N" : " LIST");
    // Pads to column 31 but always leaves at least one blank; "  --max-modules N" (17 characters)
    // becomes 31, while an option line already 31 long gets one more.
    line.resize(std::max(line.size() + 1, kIndent), ' ');
    const std::string value = ServerLimitText(limit, defaults);
    const std::string text = std::string(limit.meaning) + " (default " +
                             (value.empty() ? std::string("empty") : value) + ")";
    // Word-wrapped, continuation lines under the first.
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find(' ', at);
      if (end == std::string::npos) end = text.size();
      std::string word = text.substr(at, end - at);
      // Breaks only when something already follows the indent, so a word wider than the line is
      // still placed, and the option line is never left without a first word.
      if (line.size() + word.size() > kWidth && line.size() > kIndent) {
        // Each word is appended with a trailing blank, so the last character here is always that
        // blank.
        line.back() = '\n';  // the blank after the last word
        usage += line;
        line.assign(kIndent, ' ');
      }
      line += word + " ";
      // Skips the blank that ended the word; two blanks in a row give an empty word that adds one
      // more blank.
      at = end + 1;
    }
    // Drops the blank after the last word; text is never empty because it always contains the
    // default part.
    line.pop_back();
    usage += line + "\n";
  }
  return usage;
}

}  // namespace remote

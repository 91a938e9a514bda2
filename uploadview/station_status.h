// The upload state of each station and branch as the centre sees it, built from the
// after-sales database's records: the import history t_drjl (one row per completed station
// procedure), the daily run record wxyyfwqrz (first and latest run of a station per day, with
// the uploader's version) and the upload request flag fwzk.wxdascbz.
//
// Judging a state needs only these values and the time now, so it is a pure function:
//
//   kNever       no completed upload and no run today
//   kIncomplete  a run today newer than the last completed upload (by more than the grace,
//                which covers the minutes a station's other branches take within one run and
//                the difference between the after-sales server's clock and the station's);
//                also a run today for a site that never completed one
//   kLate        the last completed upload lies more than `late_intervals` upload intervals
//                (the station's sjsjjg, 30 minutes when 0 or missing) before now
//   kUpToDate    otherwise
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"

namespace uploadview {

enum class UploadState { kUpToDate, kLate, kIncomplete, kNever };

// "ok", "late", "failed", "never": the keys of ?state= and of the JSON.
std::string_view StateKey(UploadState state);
// "正常", "滞后", "未完成", "从未上传".
std::string_view StateLabel(UploadState state);
std::optional<UploadState> ParseStateKey(std::string_view key);
inline constexpr UploadState kAllStates[] = {UploadState::kUpToDate, UploadState::kLate,
                                             UploadState::kIncomplete, UploadState::kNever};

struct StateRules {
  int late_intervals = 2;             // late after this many upload intervals without upload
  int incomplete_grace_minutes = 15;  // a run this much newer than the last upload is a failure
  int default_interval_minutes = 30;  // the uploader's own default for an interval of 0
};

// One station and branch.
struct StationRow {
  std::string fwzh;
  std::string fc;
  std::string name;           // fwzmc
  int interval_minutes = 30;  // sjsjjg as the uploader uses it (0 or missing: 30)
  std::optional<common::LocalTime> last_upload;  // newest scsj of t_drjl with drbz '1'
  int64_t completed_uploads = 0;                 // rows of t_drjl with drbz '1'
  std::string run_day;                  // rq of the station's newest wxyyfwqrz row ("yyyyMMdd")
  std::string first_run;                // its kqsj ("yyyyMMddhhmmss")
  std::string latest_run;               // its zjgxsj
  std::string version;                  // its bbh: the uploader version of the newest run
  std::optional<int64_t> request_flag;  // fwzk.wxdascbz of the station

  // Filled by Judge().
  UploadState state = UploadState::kNever;
  std::optional<int64_t> lag_seconds;  // now - last_upload
  bool ran_today = false;
};

// Sets state, lag_seconds and ran_today of `row` for the time `now`.
void Judge(StationRow& row, const common::LocalTime& now, const StateRules& rules);

// Seconds from `a` to `b` (negative when b is earlier), both read as the same local clock.
int64_t SecondsBetween(const common::LocalTime& a, const common::LocalTime& b);
// "yyyyMMdd" of the day `days` days before `t` (calendar days).
std::string DayBefore(const common::LocalTime& t, int days);
// Reads "yyyyMMddhhmmss" (trimmed); nullopt for anything else.
std::optional<common::LocalTime> ParseStamp14(std::string_view text);
// "yyyy-mm-dd hh:mm:ss" of a 14-digit stamp; the text itself when it is not one.
std::string ShowStamp14(std::string_view text);
// "3天4小时", "2小时5分", "12分", "40秒"; "" when there is no lag.
std::string LagText(const std::optional<int64_t>& seconds);

// Sorting and filtering of the station list, as ?sort= and ?state= ask for it.
// Sort keys: "fwzh" (default), "state", "lag", "last", "run", "version", "flag", "name";
// a leading "-" sorts descending. An unknown key sorts by station number.
struct ListQuery {
  std::string sort = "fwzh";
  std::optional<UploadState> state;  // only this state; all when empty
};
std::vector<const StationRow*> SelectRows(const std::vector<StationRow>& rows,
                                          const ListQuery& query);
bool IsSortKey(std::string_view key);  // with or without the leading "-"

// Compares version texts by their dot-separated groups as numbers ("1.9" < "1.11").
int CompareVersions(std::string_view a, std::string_view b);

}  // namespace uploadview

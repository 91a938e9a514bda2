/*
 * Implements the settings window's model and the RunProgress observer. MainFormModel turns the
 * slash-separated cp setting into the chosen list and back, keeps the brands read from dm_cp, and
 * reports rejected edits through the notice callback. RunProgress keeps counters under its mutex:
 * the run's observer callbacks set them and Text() reads them.
 */
#include "uploader/main_form_model.h"

#include <algorithm>

#include "common/text_util.h"
#include "database/connection.h"
#include "uploader/upload_run.h"

namespace uploader {

void MainFormModel::Load(const UploadSettings& s) {
  // For example, cp "A/ /B" becomes "A/ /B/", which gives chosen ["A","B"] because the
  // whitespace-only piece is skipped; kept pieces are not trimmed.
  std::string cp = common::Trim(s.cp).empty() ? std::string("Tarvik") : s.cp;
  if (cp.back() != '/') cp += '/';
  chosen_.clear();
  size_t start = 0;
  for (size_t slash = cp.find('/'); slash != std::string::npos; slash = cp.find('/', start)) {
    std::string piece = cp.substr(start, slash - start);
    if (!common::Trim(piece).empty()) chosen_.push_back(piece);
    start = slash + 1;
  }
  upload_time =
      common::Trim(s.upload_time).empty() ? std::string("12:00") : common::Trim(s.upload_time);
  // Any trimmed wllx other than "2", including an empty one, counts as telecom.
  telecom = common::Trim(s.wllx) != "2";
}

void MainFormModel::Refresh(const std::string& connection_string) {
  auto con = db::Connection::Open(connection_string);
  db::ResultSet rs = con->Query(" select * from dm_cp ");
  const int at = rs.ColumnIndex("cp_dm");
  if (at < 0) throw db::Error("dm_cp has no column cp_dm");
  for (const auto& r : rs.rows) available_.push_back(r[static_cast<size_t>(at)].ToText());
}

void MainFormModel::Add(int available_index) {
  if (available_index < 0 || available_index >= static_cast<int>(available_.size())) return;
  const std::string& text = available_[static_cast<size_t>(available_index)];
  if (common::Trim(text).empty()) return;
  // Duplicates are found by exact text comparison.
  if (std::find(chosen_.begin(), chosen_.end(), text) != chosen_.end()) {
    notice_("该地址已经加入列表，不能重复加入。");
    return;
  }
  chosen_.push_back(text);
}

void MainFormModel::Remove(int chosen_index) {
  if (chosen_index < 0 || chosen_index >= static_cast<int>(chosen_.size())) {
    notice_("请从右边列表中选择要删除的地址。");
    return;
  }
  chosen_.erase(chosen_.begin() + chosen_index);
}

void MainFormModel::Save(const std::string& ini_path) const {
  std::string cp;
  for (const std::string& b : chosen_) {
    // Empty entries are skipped; for example, ["A","B"] is saved as "A/B/".
    if (!b.empty()) cp += b + "/";
  }
  SaveWindowSettings(ini_path, cp, upload_time, telecom ? "1" : "2");
}

void RunProgress::OnRunStart() {
  std::lock_guard lock(mu_);
  running_ = true;
  total_ = done_ = completed_ = 0;
  current_.clear();
}

void RunProgress::OnStationList(size_t stations) {
  std::lock_guard lock(mu_);
  total_ = stations;
}

void RunProgress::OnTableStart(const StationReport& station, std::string_view table,
                               std::string_view display) {
  std::lock_guard lock(mu_);
  current_ = station.fwzh + "/" + (station.fc.empty() ? "-" : station.fc) + " " +
             std::string(display) + " (" + std::string(table) + ")";
}

void RunProgress::OnStation(const StationReport& station) {
  std::lock_guard lock(mu_);
  ++done_;
  if (station.completed) ++completed_;
  current_.clear();
}

void RunProgress::OnRunEnd(const RunSummary&) {
  std::lock_guard lock(mu_);
  running_ = false;
  ran_ = true;
}

std::string RunProgress::Text() const {
  std::lock_guard lock(mu_);
  if (running_) {
    std::string text =
        "正在上传 " + std::to_string(std::min(done_ + 1, total_)) + "/" + std::to_string(total_);
    if (!current_.empty()) text += "：" + current_;
    return text;
  }
  if (!ran_) return std::string();
  return "上次上传：" + std::to_string(completed_) + "/" + std::to_string(total_) + " 个服务站完成";
}

}  // namespace uploader

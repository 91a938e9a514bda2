// Values the upload runs share with the program shell for the whole process: the restart
// request, the published version and the after-sales server's address, plus the version
// texts and their comparison.
//
// Runs write them on their own threads and the watch timer reads them on the shell's; a
// lock keeps every read whole.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace uploader {

inline constexpr const char* kUploaderVersion = "1.11.0418.1";
inline constexpr const char* kBrand = "Tarvik";

class SharedValues {
 public:
  std::string RestartRequest() const { return Get(restart_request_); }
  std::string PublishedVersion() const { return Get(published_version_); }
  std::string AfterSalesAddress() const { return Get(after_sales_address_); }
  void SetRestartRequest(std::string v) { Set(restart_request_, std::move(v)); }
  void SetPublishedVersion(std::string v) { Set(published_version_, std::move(v)); }
  void SetAfterSalesAddress(std::string v) { Set(after_sales_address_, std::move(v)); }

 private:
  std::string Get(const std::string& v) const {
    std::lock_guard<std::mutex> lock(mu_);
    return v;
  }
  void Set(std::string& v, std::string value) {
    std::lock_guard<std::mutex> lock(mu_);
    v = std::move(value);
  }

  mutable std::mutex mu_;
  std::string restart_request_ = "0";
  std::string published_version_;
  std::string after_sales_address_;
};

// Compares two version texts by their dot-separated groups as numbers ("1.9" < "1.11");
// a missing group counts as 0, a group that is not a number compares as text after the
// numbers. Returns <0, 0 or >0.
int CompareVersions(std::string_view a, std::string_view b);

}  // namespace uploader

/*
 * Runs the server side of one upload connection: reads the fixed-size request header, checks stop
 * time, request code, date and length, receives the body into the work folder, test-unpacks it
 * into "~raw/" with a key built from two paths, then extracts it below the destination root.
 * Exchange borrows the caller's context; its Reply adds the server date, watch counter and cancel
 * flag to every send and counts only codes actually sent. A WorkFolderCleanup made just before the
 * body step empties the work folder on every later return.
 */
#include "receiver/core/exchange.h"

#include <filesystem>
#include <limits>

#include "common/clock.h"
#include "common/daily_log.h"
#include "common/gbk.h"
#include "common/metrics/metrics.h"
#include "common/text_util.h"
#include "receiver/core/archive_key.h"
#include "receiver/core/folder.h"
#include "receiver/core/receive_body.h"
#include "receiver/core/reply_frame.h"
#include "receiver/core/request_header.h"
#include "receiver/core/socket_io.h"
#include "receiver/core/time_of_day.h"
#include "receiver/core/zip_unpack.h"

namespace receiver {

namespace {

constexpr const char* kEndOfExchange = " 结束上传文件处理";

std::string ServerDate() {
  return common::FormatDate8(common::CurrentClock().Now());
}

// Counts of the service (common/metrics/metrics.h): replies by code, bytes received, archives
// that did not unpack.
void CountReply(std::string_view code) {
  metrics::GetCounter("dockrecv_replies_total",
                      "Replies sent, by code (0000 an upload done, 9999 refused or failed, "
                      "8001 send the body, 8002 a step done).",
                      {{"code", std::string(code)}})
      .Increment();
}

// The counter is looked up once and kept in a function-local static.
void CountBodyBytes(long long length) {
  static prometheus::Counter& bytes =
      metrics::GetCounter("dockrecv_received_bytes_total", "Bytes of upload bodies received.");
  bytes.Increment(static_cast<double>(length));
}

void CountUnpackFailure() {
  static prometheus::Counter& failures = metrics::GetCounter(
      "dockrecv_unpack_failures_total", "Uploads whose archive did not unpack.");
  failures.Increment();
}

class Exchange {
 public:
  explicit Exchange(const ExchangeContext& ctx) : ctx_(ctx) {}

  void Run();

 private:
  void Log(const std::string& line) const {
    if (ctx_.append_log) ctx_.append_log(line);
  }
  // A reply that fails to send is not counted; callers that test the result end the exchange on
  // false.
  bool Reply(std::string_view code, std::string_view text = {}) const {
    const bool sent = SendReply(ctx_.socket, code, ServerDate(), text, ctx_.watch, ctx_.cancelled);
    if (sent) CountReply(code);
    return sent;
  }
  bool Cancelled() const { return ctx_.cancelled && ctx_.cancelled->load(); }
  // The test-unpack and the extraction; false after the unpack failure was logged.
  bool UnpackUpload(const RequestHeader& header, const UploadTarget& target);

  const ExchangeContext& ctx_;
};

// Empties the work folder when the exchange leaves the body step, whatever happens.
class WorkFolderCleanup {
 public:
  explicit WorkFolderCleanup(const std::string& folder) : folder_(folder) {}
  // Catches everything because a destructor is implicitly noexcept, so an escaping exception would
  // call std::terminate.
  ~WorkFolderCleanup() {
    try {
      ClearFolder(folder_, false);
    } catch (...) {
    }
  }
  WorkFolderCleanup(const WorkFolderCleanup&) = delete;
  WorkFolderCleanup& operator=(const WorkFolderCleanup&) = delete;

 private:
  std::string folder_;
};

void Exchange::Run() {
  const ServiceOptions& options = *ctx_.options;
  if (options.autoclear && ctx_.clear_log) ctx_.clear_log();

  std::string bytes;
  {
    WatchMark mark(ctx_.watch);
    bytes = ReceiveExact(ctx_.socket, kRequestHeaderSize, ctx_.cancelled);
  }
  // A short read means the peer closed or the receive failed; neither that nor cancellation gets a
  // reply.
  if (bytes.size() < kRequestHeaderSize || Cancelled()) return;
  const RequestHeader header = ParseRequestHeader(bytes);
  const std::string submitter = common::GbkToUtf8(header.raw_submitter);

  // Checked before the request code, so even a non-upload request is answered with the refusal.
  if (options.stoprecv && IsPastStopTime(common::CurrentClock().Now(), options.recvstoptime)) {
    Log("已经超过设定停止时间..");
    common::WriteLevyhallLog("processsb error [" + submitter + "] 已经超过设定停止时间..");
    Reply(kCodeFailure, kTextPastStopTime);
    return;
  }

  // Any other request code ends the connection with no reply.
  if (header.request_code != kCodeUpload) return;

  const UploadTarget target = DeriveUploadTarget(header.submitter_name);
  Log("接收上传文件[" + submitter + "]");

  try {
    const std::string today = ServerDate();
    // Dates are compared as eight-character strings: client "20260414" against server "20260415"
    // is refused, showing the server date.
    if (header.client_date != today) {
      Reply(kCodeFailure, DateMismatchText(today));
      Log("时间戳不同步");
      return;
    }
  } catch (const std::exception&) {
    Log(kDetailHeader);
    common::WriteLevyhallLog("processsb error [" + submitter + "] " + kDetailHeader);
    Reply(kCodeFailure, CheckErrorText(kDetailHeader));
    Log(kEndOfExchange);
    return;
  }

  if (!Reply(kCodeSendBody)) return;

  long long length = 0;
  // The length must parse and lie in the signed 32-bit range; 0 or below passes here and
  // ReceiveBody then reads nothing.
  if (!common::ParseInt(header.length_text, length) ||
      length < std::numeric_limits<int32_t>::min() ||
      length > std::numeric_limits<int32_t>::max()) {
    Log(kDetailLength);
    common::WriteLevyhallLog("processsb error [" + submitter +
                             "]申报时，数据包报文头出现问题 报文:[" +
                             common::GbkToUtf8(header.raw) + "]");
    Reply(kCodeFailure, CheckErrorText(kDetailLength));
    Log(kEndOfExchange);
    return;
  }
  // The limit is in MiB: with max_send_file_size 10, lengths above 10485760 bytes are refused
  // before any body byte is read.
  if (length > static_cast<long long>(options.max_send_file_size) * 1048576LL) {
    Log(kTextTooLarge);
    Reply(kCodeFailure, kTextTooLarge);
    return;
  }

  WorkFolderCleanup cleanup(ctx_.work_folder);

  bool received = false;
  {
    WatchMark mark(ctx_.watch);
    received =
        ReceiveBody(ctx_.socket, ctx_.work_folder + target.archive_name, length, ctx_.cancelled);
  }
  if (!received) {
    Reply(kCodeFailure, kTextReceiveFailed);
    Log("接收上传文件失败");
    return;
  }

  CountBodyBytes(length);
  Log("开始解压缩");
  if (!Reply(kCodeProgress, kTextBodyReceived)) return;

  if (!UnpackUpload(header, target)) {
    CountUnpackFailure();
    Log(kTextUnpackFailed);
    Reply(kCodeFailure, kTextUnpackFailed);
    return;
  }

  Log("开始上传文件校验");
  if (!Reply(kCodeProgress, kTextUnpacked)) return;

  // An exception from the final reply is logged with its message and answered with the
  // unexpected-error text.
  try {
    Reply(kCodeDone, kTextDone);
    Log("结束上传文件处理");
  } catch (const std::exception& e) {
    common::WriteLevyhallLog(std::string("processsb error") + e.what());
    Reply(kCodeFailure, CheckErrorText(kDetailUnexpected));
    Log(kEndOfExchange);
  }
}

bool Exchange::UnpackUpload(const RequestHeader& header, const UploadTarget& target) {
  const ServiceOptions& options = *ctx_.options;
  const std::string raw_folder = ctx_.work_folder + "~raw/";
  std::filesystem::create_directories(raw_folder);
  // Emptied before each use so entries from an earlier upload do not mix with this one.
  ClearFolder(raw_folder, false);
  const std::string archive = ctx_.work_folder + target.archive_name;
  // The key depends on both absolute paths, so renaming the work folder or "~raw/" changes it.
  const std::string key = BuildArchiveKey(archive, raw_folder, options.archive_key_constant);

  UnpackLimits limits;
  // A limit of 0 or less becomes 0; otherwise MiB become bytes in 64 bits, e.g. 100 gives
  // 104857600.
  limits.max_total_bytes =
      options.max_unpacked_size > 0 ? static_cast<int64_t>(options.max_unpacked_size) * 1048576 : 0;
  limits.cancelled = ctx_.cancelled;

  std::string reason;
  bool ok = true;
  // A folder part marked as leaving the root (absolute, containing ':' or "..") fails here without
  // unpacking.
  if (!target.safe) {
    ok = false;
    reason = "submitter folder leaves the root folder: " + target.folder_part;
  } else {
    ok = UnZipFile(archive, raw_folder, key, limits, &reason);
  }
  if (!ok) {
    Log("解压缩文件temprecv.zip失败");
    common::WriteLevyhallLog("processsb error [" + common::GbkToUtf8(header.raw_submitter) +
                             "] UnZipFile: " + reason);
    return false;
  }

  // Deletes the archive when the function returns, after extraction or during an exception; it
  // holds `archive` by reference, which is declared earlier and so outlives it.
  struct RemoveArchive {
    const std::string& path;
    ~RemoveArchive() { ::remove(path.c_str()); }
  } remove_archive{archive};
  // The entries' temporaries go to the root folder: on the destination's file system, and
  // the one place the start-up clean-up looks for leftovers.
  const std::string root = DestinationFolder(options.file_path, "");
  const std::string dest = DestinationFolder(options.file_path, target.sub_folder);
  std::filesystem::create_directories(dest);
  ExtractArchive(archive, dest, limits, root);
  return true;
}

}  // namespace

// A slash is added only when missing, so "/data" and "/data/" both give "/data/" + sub_folder.
std::string DestinationFolder(const std::string& root, const std::string& sub_folder) {
  std::string dest = root;
  if (dest.empty() || dest.back() != '/') dest += '/';
  return dest + sub_folder;
}

void RunExchange(const ExchangeContext& ctx) {
  Exchange(ctx).Run();
}

}  // namespace receiver

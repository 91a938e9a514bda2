// Reply frames of the upload exchange, server to client: a 32-byte header
//   [0,4)   reply code, four ASCII digits
//   [4,12)  server date "yyyymmdd"
//   [12,22) body length in bytes, decimal, "0"-filled on the left to ten digits
//   [22,32) ten spaces
// followed by the body: the reply text in GBK, absent when its length is 0.
// Also the reply codes and the reply texts (UTF-8 here; sent as GBK).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace receiver {

inline constexpr size_t kReplyHeaderSize = 32;

// Reply codes.
inline constexpr const char* kCodeGreeting = "7000";
inline constexpr const char* kCodeBusy = "7999";
inline constexpr const char* kCodeUpload = "1001";  // request code of a file upload
inline constexpr const char* kCodeSendBody = "8001";
inline constexpr const char* kCodeProgress = "8002";
inline constexpr const char* kCodeDone = "0000";
inline constexpr const char* kCodeFailure = "9999";

// Reply texts.
inline constexpr const char* kTextBodyReceived = "服务器接收文件完毕，开始对文件进行解密！";
inline constexpr const char* kTextUnpacked = "上传文件解密成功，正在对上传文件校验！";
inline constexpr const char* kTextDone = "已完成对上传文件的校验！";
inline constexpr const char* kTextPastStopTime = "已经超过服务停止时间！";
inline constexpr const char* kTextTooLarge = "文件太大，拒绝接收";
inline constexpr const char* kTextReceiveFailed = "服务器端接收文件失败！";
inline constexpr const char* kTextUnpackFailed = "文件的压缩格式不正确，服务器端解压失败！";
// "校验过程出现错误%s" with one of the three details below.
inline constexpr const char* kDetailHeader = "报文头出现问题";
inline constexpr const char* kDetailLength = "数据包报文头出现问题";
inline constexpr const char* kDetailUnexpected = "意外错误导致处理失败";

// "时间戳不正确，服务器当前时间为：" + yyyy-mm-dd + "！"; `date8` is "yyyymmdd".
std::string DateMismatchText(std::string_view date8);
// "校验过程出现错误" + detail.
std::string CheckErrorText(std::string_view detail);

// The 32-byte header: the first four characters of `code` (fewer if shorter), `date8`,
// the length in ten digits (its last ten if ever longer), ten spaces.
std::string BuildReplyHeader(std::string_view code, std::string_view date8, int64_t body_length);

// Header plus body for a UTF-8 reply text: the body is the text's GBK bytes and the header
// counts those bytes.
std::string BuildReplyFrame(std::string_view code, std::string_view date8,
                            std::string_view utf8_text);

}  // namespace receiver

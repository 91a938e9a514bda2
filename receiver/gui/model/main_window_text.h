// Captions and texts of the file receiving service's main window and tray.
#pragma once

namespace receiver::main_window_text {

// The window caption. The close confirmation is built from kConfirmClose, this caption and a
// full-width question mark.
inline constexpr const char* kCaption = "Dockserver";
inline constexpr const char* kTabServer = "文件上传服务器";
inline constexpr const char* kTabHelp = "帮助";
inline constexpr const char* kHelpText =
    "1.选项设置：设置绑定的IP地址和端口号，设置连接的线程数和最大上传的文件大小，限制在35M以内。"
    "\n\n2.开始运行。";
inline constexpr const char* kPortLabel = "服务号端口：";
inline constexpr const char* kTimeOutLabel = "超时控制：";
inline constexpr const char* kTimeOutUnit = "秒";
inline constexpr const char* kTimeOutHint = "设置超时控制10~6000秒";
inline constexpr const char* kStart = "开始监听";
inline constexpr const char* kStop = "停止监听";
inline constexpr const char* kSettings = "选项设置";
inline constexpr const char* kMenuMain = "主界面";
inline constexpr const char* kMenuExit = "退出";
inline constexpr const char* kTrayTip = "文件上传应用服务器";

inline constexpr const char* kConfirmTitle = "确认信息";
inline constexpr const char* kConfirmClose = "确认关闭";  // + caption + "？"
inline constexpr const char* kStillRunning = "服务正在运行，请先停止监听！";
inline constexpr const char* kForceStop = "当前还有连接,强行停止?";

// While stopped, panel 2 shows this text followed by the maximum count. While listening, it shows
// kActiveOfMax followed by active/max, for example 1/12.
inline constexpr const char* kMaxConnect = "最大连接：";
inline constexpr const char* kActiveOfMax = "当前连接/最大连接：";
inline constexpr const char* kStatusName = "Dockserver     ";
// Panel 1 shows a slot's number in brackets, for example [03], followed by this text.
inline constexpr const char* kSlotThread = "线程";
inline constexpr const char* kSlotWaitingLine = "正在等待...";
// Node texts for a free slot and a busy slot, each shown after the bracketed slot number.
inline constexpr const char* kSlotFree = "等待";
inline constexpr const char* kSlotBusy = "处理";
// The base view's single line while stopped. While listening, the line is kWaitingOnPort followed
// by the listen port.
inline constexpr const char* kStoppedLine = "停止监听...";
inline constexpr const char* kWaitingOnPort = "正在等待端口：";

}  // namespace receiver::main_window_text

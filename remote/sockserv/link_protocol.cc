// Link messages and the SOCK_SEQPACKET socket calls that carry them.
#include "remote/sockserv/link_protocol.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/text_util.h"

namespace remote::sockserv {

namespace {

// The path must leave room for a terminating zero in sun_path; the zero-initialised address
// supplies it, since only path.size() bytes are copied.
sockaddr_un LinkAddress(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path)
    throw LinkError("link socket path is empty or too long: '" + path + "'");
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

// Accepts only 1 to 20 decimal digits; a sign, a space or an empty string is rejected.
bool ParseId(std::string_view text, uint64_t& id) {
  if (text.empty() || text.size() > 20) return false;
  id = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    id = id * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

}  // namespace

// An environment variable set to the empty string counts as unset.
std::string DefaultLinkPath() {
  if (const char* env = std::getenv("WORKSHOP_SOCKSERV_SOCKET"); env != nullptr && *env != '\0')
    return env;
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && *run != '\0')
    return std::string(run) + "/workshop/sockserv.sock";
  return "/run/workshop/sockserv.sock";
}

// CLSIDs are normalised before sending; ProgIDs go out as given, one "<CLSID>\t<ProgID>\n" line
// per class.
std::string EncodeAnnounce(const std::vector<ClassInfo>& classes) {
  std::string out = "announce\n";
  for (const ClassInfo& c : classes) out += NormalizeClsid(c.clsid) + "\t" + c.prog_id + "\n";
  return out;
}

// The hello bytes follow the header line raw; they may hold newlines, since the parser ends the
// header at the first newline only.
std::string EncodeHandOver(uint64_t id, std::string_view hello_bytes) {
  std::string out = "handover " + std::to_string(id) + "\n";
  out += hello_bytes;
  return out;
}

std::string EncodeTaken(uint64_t id) {
  return "taken " + std::to_string(id) + "\n";
}

LinkMessage ParseLinkMessage(std::string_view packet) {
  // ReceivePacket leaves a truncated packet at kMaxLinkPacket + 1 bytes, so this check also
  // rejects packets that did not fit.
  if (packet.size() > kMaxLinkPacket) throw LinkError("link message too large");
  size_t nl = packet.find('\n');
  if (nl == std::string_view::npos) throw LinkError("link message without a header line");
  std::string_view head = packet.substr(0, nl);
  std::string_view rest = packet.substr(nl + 1);
  LinkMessage m;
  if (head == "announce") {
    m.kind = LinkMessage::Kind::kAnnounce;
    // Each class line must end in a newline; e.g. "announce\n<CLSID>\tA.B\n" gives one class,
    // while a last line without its newline throws.
    while (!rest.empty()) {
      size_t end = rest.find('\n');
      if (end == std::string_view::npos) throw LinkError("announce line without an end");
      std::string_view line = rest.substr(0, end);
      rest.remove_prefix(end + 1);
      size_t tab = line.find('\t');
      if (tab == std::string_view::npos) throw LinkError("announce line without a tab");
      ClassInfo info;
      info.clsid = std::string(line.substr(0, tab));
      info.prog_id = std::string(line.substr(tab + 1));
      if (!LooksLikeClsid(info.clsid))
        throw LinkError("announced class id '" + info.clsid + "' is not a class id");
      // Stored normalised so that lookups by CLSID match regardless of how the serving process
      // spelled it.
      info.clsid = NormalizeClsid(info.clsid);
      m.classes.push_back(std::move(info));
    }
    if (m.classes.empty()) throw LinkError("announce names no class");
    return m;
  }
  // The header splits at its first space: "handover 7" gives word "handover" and number "7"; a
  // bare "taken" gives an empty number, and "taken  7" gives " 7", and ParseId rejects both.
  std::string_view word = head.substr(0, head.find(' '));
  std::string_view number = head.size() > word.size() ? head.substr(word.size() + 1) : "";
  if (word == "handover" || word == "taken") {
    if (!ParseId(number, m.id)) throw LinkError("link message with a bad id");
    if (word == "taken") {
      if (!rest.empty()) throw LinkError("taken message with a body");
      m.kind = LinkMessage::Kind::kTaken;
    } else {
      // A hand-over never carries more than one whole hello frame.
      if (rest.size() > kMaxHelloBytes) throw LinkError("handed-over hello too large");
      m.kind = LinkMessage::Kind::kHandOver;
      m.hello_bytes = std::string(rest);
    }
    return m;
  }
  // Only the first 32 characters of an unknown header are quoted in the error.
  throw LinkError("unknown link message '" + std::string(head.substr(0, 32)) + "'");
}

int ListenLink(const std::string& path) {
  sockaddr_un addr = LinkAddress(path);
  std::error_code ec;
  // Failures here are ignored; a missing directory then shows up as the bind error below.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    throw LinkError(std::string("cannot create the link socket: ") + std::strerror(errno));
  ::unlink(path.c_str());
  // The mode is set after bind so that only the owner and group can connect; errno is saved before
  // close, which may change it.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(path.c_str(), 0660) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    std::string why = std::strerror(errno);
    ::close(fd);
    throw LinkError("cannot listen on the link socket " + path + ": " + why);
  }
  return fd;
}

// Unlike the listening socket, this one is blocking; SendPacket and ReceivePacket still pass
// MSG_DONTWAIT on each call.
int ConnectLink(const std::string& path, std::string& error) {
  sockaddr_un addr{};
  try {
    addr = LinkAddress(path);
  } catch (const LinkError& e) {
    error = e.what();
    return -1;
  }
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    error = "cannot reach the socket server at " + path + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

// MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of SIGPIPE; only EINTR is retried,
// and EAGAIN goes back to the caller.
long SendPacket(int link, std::string_view packet, int fd_to_pass) {
  iovec iov{const_cast<char*>(packet.data()), packet.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  // Sized and aligned for exactly one descriptor, and attached to the message only when one is
  // passed.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd_to_pass >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd_to_pass, sizeof(int));
  }
  long n;
  do {
    n = ::sendmsg(link, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return n;
}

long ReceivePacket(int link, std::string& packet, int& passed_fd) {
  passed_fd = -1;
  // One byte more than the largest valid packet, so an oversized packet is seen as too large
  // rather than fitting exactly.
  packet.resize(kMaxLinkPacket + 1);
  iovec iov{packet.data(), packet.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  // Room for several descriptors, so that extra ones from the peer arrive and are closed below;
  // MSG_CMSG_CLOEXEC keeps received descriptors out of started programs.
  alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  long n;
  do {
    n = ::recvmsg(link, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  // Descriptors are only collected when recvmsg succeeded; the first is kept and every further one
  // is closed so none leak.
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); n >= 0 && c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      if (passed_fd < 0) {
        passed_fd = fd;
      } else {
        ::close(fd);
      }
    }
  }
  // On error or peer close the packet is left empty.
  packet.resize(n > 0 ? static_cast<size_t>(n) : 0);
  // Truncated data or control data makes the packet oversized, so ParseLinkMessage rejects it.
  if (n > 0 && (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) packet.resize(kMaxLinkPacket + 1);
  return n;
}

}  // namespace remote::sockserv

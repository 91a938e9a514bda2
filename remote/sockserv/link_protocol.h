// The link between the socket server and the processes that serve classes.
//
// A local (Unix-domain) SOCK_SEQPACKET socket, so every message is one packet and packet
// boundaries hold. The serving process connects and speaks first; the socket server checks
// the peer's credentials (same user as itself, or root) before it hands anything over.
//
//   serving -> socket server   "announce\n" + one line per class: "<CLSID>\t<ProgID>\n"
//   socket server -> serving   "handover <id>\n" + the bytes of the client's hello already
//                              read, with the client's TCP socket (blocking, as accept()
//                              returns it) as SCM_RIGHTS ancillary data
//   serving -> socket server   "taken <id>\n" once the connection is the serving process's
//
// Until "taken" arrives the socket server keeps its own descriptor of the connection: when
// the link closes first (the serving process ended or died), the connection is handed to
// another process, or refused, and no client is left hanging. After "taken" the socket server
// closes its descriptor without touching the connection; no byte of the session passes
// through it.
//
// Decoding is strict: ParseLinkMessage throws LinkError on anything malformed.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "remote/registry.h"

namespace remote::sockserv {

class LinkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Largest link packet: a hand-over carries at most a whole hello frame.
inline constexpr size_t kMaxHelloBytes = 16 * 1024;
inline constexpr size_t kMaxLinkPacket = kMaxHelloBytes + 256;

// The link socket's path: $WORKSHOP_SOCKSERV_SOCKET, else $XDG_RUNTIME_DIR/workshop/
// sockserv.sock when that variable is set, else /run/workshop/sockserv.sock.
std::string DefaultLinkPath();

struct LinkMessage {
  enum class Kind { kAnnounce, kHandOver, kTaken };
  Kind kind = Kind::kAnnounce;
  std::vector<ClassInfo> classes;  // announce (prog_id and clsid)
  uint64_t id = 0;                 // handover, taken
  std::string hello_bytes;         // handover
};

std::string EncodeAnnounce(const std::vector<ClassInfo>& classes);
std::string EncodeHandOver(uint64_t id, std::string_view hello_bytes);
std::string EncodeTaken(uint64_t id);
LinkMessage ParseLinkMessage(std::string_view packet);

// Socket helpers on SOCK_SEQPACKET descriptors (all close-on-exec).
// A listening link socket at `path` (an old socket file there is replaced); mode 0660.
int ListenLink(const std::string& path);
// Connects to the socket server's link; -1 with `error` set when it cannot.
int ConnectLink(const std::string& path, std::string& error);
// Sends one packet, with `fd_to_pass` as SCM_RIGHTS when >= 0. Returns the sendmsg result
// (-1 with errno on failure; EAGAIN on a non-blocking socket whose buffer is full).
long SendPacket(int link, std::string_view packet, int fd_to_pass = -1);
// Receives one packet into `packet`, and a passed descriptor into `passed_fd` (-1 when none;
// extra descriptors are closed). Returns the recvmsg result: 0 when the peer closed.
long ReceivePacket(int link, std::string& packet, int& passed_fd);

}  // namespace remote::sockserv

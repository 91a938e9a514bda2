/*
 * Copies each setting the core needs from the loaded ServiceSettings into ServiceOptions one to
 * one, and adds the folder the caller passes in, which the settings do not hold.
 */
#include "receiver/service_options.h"

namespace receiver {

ServiceOptions ToServiceOptions(const ServiceSettings& s, const std::string& program_folder) {
  ServiceOptions o;
  o.server_ip = s.ServerIP;
  o.listen_port = s.ListenPort;
  o.max_connect_count = s.MaxConnectCount;
  o.max_send_file_size = s.MaxSendFileSize;
  o.file_path = s.FilePath;
  o.max_time_out = s.MaxTimeOut;
  o.autoclear = s.autoclear;
  o.stoprecv = s.stoprecv;
  o.recvstoptime = s.recvstoptime;
  o.archive_key_constant = s.ArchiveKeyConstant;
  o.max_unpacked_size = s.MaxUnpackedSize;
  o.allowed_networks = s.AllowedNetworks;
  o.max_connections_per_address = s.MaxConnectionsPerAddress;
  // This is not a setting: the headless program passes the data folder it has just entered.
  o.program_folder = program_folder;
  return o;
}

}  // namespace receiver

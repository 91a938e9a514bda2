// The order in which a station tries the hosts of CentralAddressList.
//
// By default every station tries the hosts as the list names them, so the first host of the
// list serves every station while it answers. With SpreadCentralHosts=1 in [upLoadSet] a
// station starts at the host its station number picks and goes on in the list's order from
// there, wrapping around to the start: the stations of a centre spread over its hosts, and a
// host that does not answer still passes a station on to the next one.
//
// SpreadAddressList("a/b/c/", "370103") == "c/a/b/"   (370103 mod 3 == 2)
//
// Only the usable entries count: the pieces of the list text that end with a "/" and are not
// empty (an empty piece names no host and is skipped when a connection opens; text after the
// last "/" is not an entry). The index is the station number, trimmed, modulo the number of
// usable entries; a station number that is not all digits (station numbers are texts) is
// hashed instead (FNV-1a of its bytes), so it still keeps one host from run to run.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace uploader {

// The index in [0, count) of the host that station `fwzh` starts at; 0 when count is 0.
size_t StartHostIndex(std::string_view fwzh, size_t count);

// The list text with its usable entries rotated so that station `fwzh` starts at its host,
// each entry followed by "/". A list without a usable entry comes back unchanged.
std::string SpreadAddressList(std::string_view list_text, std::string_view fwzh);

}  // namespace uploader

// The key handed to the test-unpack of a received archive. Built at run time from two
// paths and never stored: for every position of the shorter path, the smaller of the two
// bytes there (unsigned) in decimal without leading zeros, all concatenated, followed by
// the configured twelve-digit constant.
#pragma once

#include <string>
#include <string_view>

namespace receiver {

std::string BuildArchiveKey(std::string_view first, std::string_view second,
                            std::string_view constant);

}  // namespace receiver

// Orders version texts such as "1.11.0415.1" by their dot-separated groups.
//
// Groups made of digits compare as numbers ("1.9" < "1.11", "0415" == "415"); a group that is
// not all digits compares as text with any other group; when all groups of the shorter text
// equal the first groups of the longer one, the longer sorts after it ("1.11.0415.1" <
// "1.11.0415.1.2"). Blanks around the text are ignored.
#pragma once

#include <string>

namespace appserver {

// <0, 0 or >0 as `a` sorts before, with or after `b`.
int CompareVersions(const std::string& a, const std::string& b);

}  // namespace appserver

// The version every executable of the project prints for --version: the project's version
// from the build, one for all programs.
#pragma once

#include <string>
#include <string_view>

namespace common {

// The project version ("1.11.0").
std::string_view ProjectVersion();

// "<program> <project version>", plus " (<own version text>)" when the program has one of
// its own (the texts Ledgerwell and Ferrysend compare with the published versions).
std::string VersionLine(std::string_view program, std::string_view own_version = {});

// When an argument is "--version": prints VersionLine to standard output and returns true
// (the caller ends with exit code 0).
bool PrintVersionIfAsked(int argc, char** argv, std::string_view program,
                         std::string_view own_version = {});

}  // namespace common

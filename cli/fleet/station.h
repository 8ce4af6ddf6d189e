#pragma once
// The station a fleet command runs as: kept with its runs in the vault,
// and named to other stations that want a reader it works.
#include <string>

#include "cli/cli_env.h"

namespace tolvex::cli {

// --station when given, else the machine's name: letters, digits and
// "-_." up to 40 characters (a server shows other stations no more). ""
// with the reason in error when --station is not such a name.
std::string StationName(const CliEnv& env, const std::string& given, std::string& error);

// "door-3 is being worked by station east-1 since 10:02 UTC" (the date too
// when it was not today, by now).
std::string WorkedByText(const std::string& reader, const std::string& station,
                         const std::string& since, const std::string& now);

}  // namespace tolvex::cli

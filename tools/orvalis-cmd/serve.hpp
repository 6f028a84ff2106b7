#pragma once

// orvalis-cmd --serve: many commands in one process.
//
// Each line of `in` is one request, {"id":ANY,"command":NAME,"args":VALUE}
// (`args` optional, default {}; "argsBytes":"<base64>" in its place sends a
// bytes payload). Short commands run at once on the reading thread, in line
// order; tasks start on the pool without holding up the reading. Each reply
// is one compact line on `out`, flushed at once: {"id":…,"ok":VALUE} or
// {"id":…,"error":TEXT}; a line that is no such request answers
// {"id":null,"error":TEXT}. At the end of the input it waits for the
// outstanding replies and answers 0. An exit request (app_exit) ends the
// process after that command's reply.

#include "headless.hpp"

#include <cstdio>

namespace orvalis::tools {

inline constexpr std::string_view kBadRequest = "invalid request line: {}";

int serve(const Headless& headless, std::FILE* in, std::FILE* out);

}  // namespace orvalis::tools

#pragma once

// Where the launcher's own update stands, for an updater page that was
// loaded again while an apply ran (its web process ended, or the window was
// opened anew): the run that holds the update lock records its steps and its
// end here, and get_update_apply reads them.

#include "json/value.hpp"

#include <cstdint>
#include <string>

namespace orvalis::app {

// The apply that holds the lock has started downloading.
void apply_started();
void apply_downloading(std::uint64_t bytes_done, std::uint64_t bytes_total);
void apply_installing();
// Its end: the text of its reply, or of its failure.
void apply_finished(std::string text);
void apply_failed(std::string text);

// {"stage":"idle"} before any apply of this run has taken the lock;
// {"bytesDone":N,"bytesTotal":N,"stage":"downloading"}; {"stage":"installing"};
// {"stage":"done","text":T}; {"stage":"failed","text":T}.
json::Value apply_progress();

}  // namespace orvalis::app

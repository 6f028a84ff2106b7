/*
 * Stores each requested target under a lock and answers with success or the configured error text.
 */
#include "platform/fake/opener.hpp"

namespace orvalis::platform {

std::expected<void, std::string> RecordingOpener::open(std::string_view target) {
    std::scoped_lock lock(mutex_);
    // Recorded before the error check, so failed requests are listed too.
    opened_.emplace_back(target);
    if (error_) return std::unexpected(*error_);
    return {};
}

std::vector<std::string> RecordingOpener::opened() const {
    std::scoped_lock lock(mutex_);
    return opened_;
}

void RecordingOpener::fail_with(std::optional<std::string> error) {
    std::scoped_lock lock(mutex_);
    error_ = std::move(error);
}

}  // namespace orvalis::platform

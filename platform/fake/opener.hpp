#pragma once

#include "platform/opener.hpp"

#include <mutex>
#include <optional>
#include <vector>

namespace orvalis::platform {

// Records every target it is asked to open and starts nothing. When told to
// fail, it answers that text (as a handler that cannot be started would).
class RecordingOpener final : public Opener {
public:
    std::expected<void, std::string> open(std::string_view target) override;

    std::vector<std::string> opened() const;
    void fail_with(std::optional<std::string> error);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    std::optional<std::string> error_;
};

}  // namespace orvalis::platform

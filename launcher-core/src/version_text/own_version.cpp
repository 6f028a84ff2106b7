// The launcher's own version text, alone in its translation unit: an
// executable that links an object defining kLauncherVersion itself (the test
// build orvalis-cmd-next) takes that one instead of this archive member.

#include "build_config.hpp"
#include "version/version.hpp"

namespace orvalis::core {

const std::string_view kLauncherVersion = build::kLauncherVersion;

}  // namespace orvalis::core

// orvalis-cmd-next: the same runner under the next release's version, for
// the self-update tests. Linked as an object, this definition takes the place
// of the build's own version text.

#include "version/version.hpp"

namespace orvalis::core {

const std::string_view kLauncherVersion = "0.3.2";

}  // namespace orvalis::core

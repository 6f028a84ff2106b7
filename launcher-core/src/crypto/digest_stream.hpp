#pragma once

// A SHA-1 or SHA-256 fed piece by piece: a download hashes its bytes while
// they are written, so the file is never read back to be checked.

#include <memory>
#include <string>
#include <string_view>

namespace orvalis::core {

class DigestStream {
public:
    enum class Kind { Sha1, Sha256 };
    explicit DigestStream(Kind kind);
    ~DigestStream();
    DigestStream(DigestStream&&) noexcept;
    DigestStream& operator=(DigestStream&&) noexcept;
    DigestStream(const DigestStream&) = delete;
    DigestStream& operator=(const DigestStream&) = delete;

    void update(std::string_view bytes);
    // The digest of everything fed as lowercase hexadecimal text.
    std::string finish_hex();

private:
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
};

}  // namespace orvalis::core

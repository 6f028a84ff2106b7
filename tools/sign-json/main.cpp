// sign-json --key PRIVATE.pem [--signature-only] [-o OUT] [IN]
//
// Reads a JSON object (IN, or standard input), signs the canonical form of
// everything but its top-level "signature" member and writes the signed
// document (or, with --signature-only, the base64 signature alone) to OUT or
// standard output.

#include "testing/signing.hpp"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

namespace {

// Returns 2 for a wrong command line, while failures to read, sign or write give 1, so a calling
// script can tell them apart.
int usage() {
    std::cerr << "usage: sign-json --key PRIVATE.pem [--signature-only] [-o OUT] [IN]\n";
    return 2;
}

// An empty path or "-" means standard input. False is returned only when the file cannot be
// opened; an empty file gives empty text and is left to the signing step.
bool read_all(const std::string& path, std::string& out) {
    if (path.empty() || path == "-") {
        out.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return true;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

}  // namespace

// The input is read whole and signed before OUT is opened, so OUT may be the same file as IN, and
// a failed signing leaves an existing OUT untouched.
int main(int argc, char** argv) {
    std::string key_path, in_path, out_path;
    bool signature_only = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // A `--key` or `-o` in last place has no value, fails this test and ends in the usage
        // error below as an unknown option.
        if (arg == "--key" && i + 1 < argc) {
            key_path = argv[++i];
        } else if (arg == "-o" && i + 1 < argc) {
            out_path = argv[++i];
        } else if (arg == "--signature-only") {
            signature_only = true;
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            return usage();
        } else if (in_path.empty()) {
            in_path = arg;
        } else {
            return usage();
        }
    }
    if (key_path.empty()) return usage();

    auto key = orvalis::testing::SigningKey::from_pem_file(key_path);
    if (!key) {
        std::cerr << "sign-json: " << key.error() << "\n";
        return 1;
    }
    std::string text;
    if (!read_all(in_path, text)) {
        std::cerr << "sign-json: " << in_path << ": cannot read\n";
        return 1;
    }
    auto result =
        signature_only ? orvalis::testing::document_signature(text, *key) : orvalis::testing::sign_document(text, *key);
    if (!result) {
        std::cerr << "sign-json: " << result.error() << "\n";
        return 1;
    }
    if (out_path.empty()) {
        std::cout << *result;
        // Only the bare signature gets a newline; a document is written exactly as sign_document
        // returned it.
        if (signature_only) std::cout << "\n";
        return std::cout.good() ? 0 : 1;
    }
    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    out << *result;
    if (signature_only) out << "\n";
    // Closing flushes the buffer, so a late write error, such as a full disk, is seen by the test
    // that follows.
    out.close();
    if (!out) {
        std::cerr << "sign-json: " << out_path << ": cannot write\n";
        return 1;
    }
    return 0;
}

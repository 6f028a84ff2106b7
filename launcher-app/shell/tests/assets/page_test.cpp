/*
 * Checks how page requests are answered from a store of packed files: the path taken from the URL,
 * the file chosen for it, its content type and its Content-Security-Policy. Most tests build a
 * small Store in memory and pass its AssetStore to serve_page; request_path and build_policy are
 * also tested directly with tables of cases. The last test runs against the store compiled into
 * the build and recomputes its script hashes from the contents.
 */
#include "assets/page.hpp"

#include "crypto/base64.hpp"
#include "crypto/hash.hpp"
#include "crypto/hex.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace orvalis::shell {
namespace {

// A store built from plain contents, compressed as the generator does.
class Store {
public:
    explicit Store(std::map<std::string, std::string> files, std::vector<std::string> hashes = {},
                   std::map<std::string, std::vector<std::string>, std::less<>> inline_hashes = {}) {
        for (auto& [key, plain] : files) {
            keys_.push_back(key);
            packed_.push_back(brotli_compress(plain));
        }
        // A second loop on purpose: the entries hold spans into packed_, and a push_back that
        // makes packed_ grow would move its strings and leave earlier spans dangling.
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            entries_.push_back(
                {keys_[i], std::span(reinterpret_cast<const unsigned char*>(packed_[i].data()), packed_[i].size())});
        }
        // The hashes reach their final place before views_ points at them; taken from the
        // parameter, the views would dangle once the constructor returns.
        hashes_ = std::move(hashes);
        for (const auto& h : hashes_) views_.push_back(h);
        store_.emplace(EmbeddedStore{entries_, views_}, std::move(inline_hashes));
    }
    // A copy's views would still point into the strings of the source.
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    const AssetStore& get() const { return *store_; }

private:
    // The owning strings are declared before the views and the store, so they are destroyed last.
    std::vector<std::string> keys_, packed_, hashes_;
    std::vector<std::string_view> views_;
    std::vector<EmbeddedAsset> entries_;
    std::optional<AssetStore> store_;
};

const std::string kIndex = "<!doctype html><title>Orvalis</title>";
// Eight signature bytes of a PNG file and some filler. The same bytes also stand behind
// "/art.svg", where the name and the content disagree on the type.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";

// The keys cover the ways a path can find a file: by its exact name, as a folder with its own
// index.html, and by a name that lacks ".html". No key matches "/clients", which stands for a
// route of the page itself. Store cannot be copied, so the result has to be built directly in the
// return statement.
Store sample() {
    return Store({{"/index.html", kIndex},
                  {"/assets/index-ab12cd34.js", "console.log(1)"},
                  {"/assets/index-ab12cd34.css", "body{}"},
                  {"/docs/index.html", "<p>docs</p>"},
                  {"/about.html", "<p>about</p>"},
                  {"/logo-icon.png", kPng},
                  {"/fonts/Geist-Variable.woff2", "wOF2...."},
                  {"/a b.txt", "spaced"},
                  {"/art.svg", kPng}},
                 {"'sha256-AAA='", "'sha256-BBB='"});
}

std::string header(const PageResponse& r, std::string_view name) {
    for (const auto& [k, v] : r.headers) {
        if (k == name) return v;
    }
    return "<none>";
}

// One trailing slash goes, not all: "/clients//" becomes "/clients/", and by the same rule "/"
// becomes empty. %D0%BF decodes to one two-byte UTF-8 letter, while %FF is not valid UTF-8 and
// turns into U+FFFD (EF BF BD). Malformed escapes such as %zz and %4 stay as written. In
// "x#frag?q" the question mark belongs to the fragment, so both go.
TEST(RequestPath, DropsQueryFragmentOneSlashAndDecodes) {
    struct Case {
        std::string_view uri, path;
    } cases[] = {
        {"app://localhost", ""},
        {"app://localhost/", ""},
        {"app://localhost/index.html?x#y", "/index.html"},
        {"app://localhost/clients/", "/clients"},
        {"app://localhost/clients//", "/clients/"},
        {"app://localhost/a%20b.txt", "/a b.txt"},
        {"app://localhost/%D0%BF", "/\xD0\xBF"},
        {"app://localhost/%FF", "/\xEF\xBF\xBD"},
        {"app://localhost/%zz%4", "/%zz%4"},
        {"app://localhost/x#frag?q", "/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(request_path(c.uri), c.path) << c.uri;
}

// "/about" is answered by about.html and "/docs/" by docs/index.html. "/clients" matches nothing
// and gets the entry page with status 200, so that a route known to the page's own script can be
// loaded directly.
TEST(ServePage, PathRulesAndFallbacks) {
    const Store store = sample();
    struct Case {
        std::string_view uri, body;
    } cases[] = {
        {"app://localhost", kIndex},
        {"app://localhost/", kIndex},
        {"app://localhost/index.html?x#y", kIndex},
        {"app://localhost/clients", kIndex},
        {"app://localhost/about", "<p>about</p>"},
        {"app://localhost/docs/", "<p>docs</p>"},
        {"app://localhost/a%20b.txt", "spaced"},
        {"app://localhost/assets/index-ab12cd34.css", "body{}"},
    };
    for (const auto& c : cases) {
        const auto r = serve_page(store.get(), c.uri);
        EXPECT_EQ(r.status, 200) << c.uri;
        EXPECT_EQ(r.body, c.body) << c.uri;
        EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "app://localhost") << c.uri;
    }
}

// "/clients" and "/about" have no extension, yet count as pages: the type belongs to the file that
// is served, not to the path asked for.
TEST(ServePage, ContentTypesAndPolicyOnlyOnPages) {
    const Store store = sample();
    struct Case {
        std::string_view uri, type;
        bool policy;
    } cases[] = {
        {"app://localhost/", "text/html", true},
        {"app://localhost/clients", "text/html", true},
        {"app://localhost/about", "text/html", true},
        {"app://localhost/assets/index-ab12cd34.js", "text/javascript", false},
        {"app://localhost/assets/index-ab12cd34.css", "text/css", false},
        {"app://localhost/logo-icon.png", "image/png", false},
        {"app://localhost/fonts/Geist-Variable.woff2", "application/font-woff", false},
        {"app://localhost/art.svg", "image/svg+xml", false},  // never sniffed
        {"app://localhost/a%20b.txt", "text/plain", false},
    };
    for (const auto& c : cases) {
        const auto r = serve_page(store.get(), c.uri);
        EXPECT_EQ(r.content_type, c.type) << c.uri;
        EXPECT_EQ(header(r, "Content-Security-Policy") != "<none>", c.policy) << c.uri;
    }
    // The two hashes given to sample() follow 'self' in script-src, in the order they were given.
    EXPECT_EQ(header(serve_page(store.get(), "app://localhost/"), "Content-Security-Policy"),
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
              "script-src 'self' 'sha256-AAA=' 'sha256-BBB='");
}

// With no entry page to fall back on, an unknown path is an error. The text names the path without
// its leading slash and query, so "/clients?x" is reported as "clients", and the root as
// "index.html". A file that does exist is still served.
TEST(ServePage, StoreWithoutEntryPageAnswers500) {
    const Store store(std::map<std::string, std::string>{{"/assets/x.js", "1"}});
    const auto r = serve_page(store.get(), "app://localhost/clients?x");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.content_type, "text/plain");
    EXPECT_EQ(r.body, "asset not found: clients");
    EXPECT_EQ(serve_page(store.get(), "app://localhost/").body, "asset not found: index.html");
    EXPECT_EQ(serve_page(store.get(), "app://localhost/assets/x.js").status, 200);
}

// Without a script-src one is added that starts with 'self'. An existing one keeps its sources,
// gains 'self' only where it is missing, then the hashes. With no hashes no directive is added.
// The last case shows the clean-up: runs of spaces shrink to one and empty directives vanish.
TEST(BuildPolicy, ScriptDirectiveGainsSelfAndHashesOnce) {
    const std::vector<std::string> two{"'sha256-A='", "'sha256-B='"};
    struct Case {
        std::string_view stored;
        std::vector<std::string> hashes;
        std::string_view served;
    } cases[] = {
        {"default-src 'self'", two, "default-src 'self'; script-src 'self' 'sha256-A=' 'sha256-B='"},
        {"script-src 'self' blob:;img-src data:", two,
         "script-src 'self' blob: 'sha256-A=' 'sha256-B='; img-src data:"},
        {"script-src blob:", {"'sha256-A='"}, "script-src blob: 'self' 'sha256-A='"},
        {"default-src 'self'; style-src 'self' 'unsafe-inline'",
         {},
         "default-src 'self'; style-src 'self' 'unsafe-inline'"},
        {"  a  x ;; b y  ", {}, "a x; b y"},
    };
    for (const auto& c : cases) EXPECT_EQ(build_policy(c.stored, c.hashes), c.served) << c.stored;
}

// The global hash applies to both pages, the inline one just to the page it is keyed by.
TEST(AssetStore, InlineHashesFollowTheGlobalOnes) {
    const Store store({{"/index.html", kIndex}, {"/other.html", "x"}}, {"'sha256-G='"},
                      {{"/other.html", {"'sha256-I='"}}});
    EXPECT_EQ(store.get().script_hashes("/index.html"), std::vector<std::string>{"'sha256-G='"});
    EXPECT_EQ(store.get().script_hashes("/other.html"), (std::vector<std::string>{"'sha256-G='", "'sha256-I='"}));
    EXPECT_EQ(serve_page(store.get(), "app://localhost/other").body, "x");
}

// The store compiled into this build: an entry page titled "Orvalis", a script
// whose hash the policy carries, and a stylesheet.
TEST(EmbeddedStore, HoldsAnEntryPageScriptsAndAStylesheet) {
    const auto& store = AssetStore::embedded();
    const auto page = store.get("/index.html");
    // Must stop the test when the page is absent, because `page` is dereferenced next.
    ASSERT_TRUE(page);
    EXPECT_NE(page->find("<title>Orvalis</title>"), std::string::npos);
    const auto keys = store.keys();
    const auto scripts = std::count_if(keys.begin(), keys.end(), [](auto k) { return k.ends_with(".js"); });
    EXPECT_GE(scripts, 1);
    std::vector<std::string> expected;
    for (auto key : keys) {
        if (!key.ends_with(".js")) continue;
        // A policy carries the base64 form of the raw digest, so the hex text is turned back into
        // its 32 bytes first; encoding the hex digits themselves would give a value no browser
        // matches.
        const auto digest = core::hex_decode(core::sha256_hex(*store.get(key)));
        expected.push_back("'sha256-" + core::base64_encode(*digest) + "'");
    }
    // Compares order as well as content: the store must list its hashes in the order of its keys,
    // with none beyond those of the .js files.
    EXPECT_EQ(store.script_hashes("/index.html"), expected);
    EXPECT_TRUE(
        std::any_of(keys.begin(), keys.end(), [](auto k) { return k.starts_with("/assets/") && k.ends_with(".css"); }));
    const auto served = serve_page(store, "app://localhost/index.html?x#y");
    EXPECT_EQ(served.content_type, "text/html");
    const auto policy = header(served, "Content-Security-Policy");
    for (const auto& h : store.script_hashes("/index.html")) EXPECT_NE(policy.find(h), std::string::npos) << h;
    EXPECT_NE(policy.find("script-src 'self' 'sha256-"), std::string::npos);
}

}  // namespace
}  // namespace orvalis::shell

// Absolute URLs as the URL Standard parses and serialises them, with cases
// from its test data (no base URL), and the hosts this parser refuses.

#include "url/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvalis::core {
namespace {

struct Case {
    std::string input;
    std::optional<std::string> href;  // none: the parser fails
};

void check(const Case& c) {
    auto url = parse_url(c.input);
    if (!c.href) {
        EXPECT_FALSE(url.has_value()) << c.input << " gave " << (url ? url->href() : "");
        return;
    }
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->href(), *c.href) << c.input;
}

TEST(Url, SchemesHostsAndPorts) {
    const Case cases[] = {
        {"HTTP://EXAMPLE.COM/", "http://example.com/"},
        {"http://example.com", "http://example.com/"},
        {"http://example.com:80/", "http://example.com/"},
        {"https://example.com:443/x", "https://example.com/x"},
        {"http://example.com:8080", "http://example.com:8080/"},
        {"http://x:65535", "http://x:65535/"},
        {"http://x:65536", std::nullopt},
        {"http://x:8a", std::nullopt},
        {"http://ex%41mple.com/", "http://example.com/"},
        {"http:///x", "http://x/"},
        {"http:\\\\x\\y", "http://x/y"},
        {"http://", std::nullopt},
        {"http://a b/", std::nullopt},
        {"http://a<b/", std::nullopt},
        {"http://%25/", std::nullopt},
        {"http://user:pass@host/", "http://user:pass@host/"},
        {"http://us er:p@ss@host/", "http://us%20er:p%40ss@host/"},
        {"http://@/", std::nullopt},
        {"foo://host/a", "foo://host/a"},
        {"foo://HOST/a", "foo://HOST/a"},
        {"sc://ñ", "sc://%C3%B1"},
        {"sc://a b/", std::nullopt},
        {"sc://", "sc://"},
        {"sc://:12/", std::nullopt},
        {"sc://x:12/", "sc://x:12/"},
        {"x", std::nullopt},
        {"1http://x", std::nullopt},
        {"", std::nullopt},
        {":", std::nullopt},
    };
    for (const auto& c : cases) check(c);
}

TEST(Url, Ipv4AndIpv6Hosts) {
    const Case cases[] = {
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://1.2.3", "http://1.2.0.3/"},
        {"http://4294967295", "http://255.255.255.255/"},
        {"http://4294967296", std::nullopt},
        {"http://192.168.0.257", std::nullopt},
        {"http://0300.0250.0.1/", "http://192.168.0.1/"},
        {"http://foo.09", std::nullopt},
        {"http://1.2.3.4.5", std::nullopt},
        {"http://example.1a/", "http://example.1a/"},
        {"http://[::1]/", "http://[::1]/"},
        {"http://[0:0:0:0:0:0:0:1]", "http://[::1]/"},
        {"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/"},
        {"http://[::127.0.0.1]", "http://[::7f00:1]/"},
        {"http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8]/"},
        {"http://[1:2:3:4:5:6:7:8:9]/", std::nullopt},
        {"http://[::1::]/", std::nullopt},
        {"http://[::1]x/", std::nullopt},
        {"http://[1::", std::nullopt},
        {"sc://[::1]/", "sc://[::1]/"},
    };
    for (const auto& c : cases) check(c);
}

TEST(Url, PathsQueriesAndFragments) {
    const Case cases[] = {
        {"http://example.com/foo/../bar", "http://example.com/bar"},
        {"http://example.com/./a/%2e/b/%2E%2E/c", "http://example.com/a/c"},
        {"http://example.com/a/..", "http://example.com/"},
        {"http://example.com/a b", "http://example.com/a%20b"},
        {"http://example.com/a^b{c}`\"", "http://example.com/a%5Eb%7Bc%7D%60%22"},
        {"http://example.com/é", "http://example.com/%C3%A9"},
        {"http://example.com/%zz%41", "http://example.com/%zz%41"},
        {"http://example.com/?a b'c\"", "http://example.com/?a%20b%27c%22"},
        {"foo://host/a?b'c", "foo://host/a?b'c"},
        {"http://example.com/#a b`<", "http://example.com/#a%20b%60%3C"},
        {"http://example.com/#a#b", "http://example.com/#a#b"},
        {"http://example.com?", "http://example.com/?"},
        {"http://example.com#", "http://example.com/#"},
        {"  http://x/\t a\n", "http://x/%20a"},
        {"http://x/a\tb\rc\nd", "http://x/abcd"},
        {"mailto:x@y", "mailto:x@y"},
        {"a:\t foo.com", "a: foo.com"},
        {"sc:\\../", "sc:\\../"},
        {"sc:a b?q", "sc:a b?q"},
        {"sc:a ?q", "sc:a%20?q"},
        {"sc:a #f", "sc:a%20#f"},
        {"non-spec:/.//p", "non-spec:/.//p"},
        {"non-spec:/..//p", "non-spec:/.//p"},
        {"non-spec:/a/../b", "non-spec:/b"},
        {"file:///C:/a", "file:///C:/a"},
        {"file:///C|/a", "file:///C:/a"},
        {"file://localhost/a", "file:///a"},
        {"file:/a", "file:///a"},
        {"file://host/a", "file://host/a"},
        {"file:///C:/../..", "file:///C:/"},
        {"orvalis://auth/callback?code=a b", "orvalis://auth/callback?code=a%20b"},
        {"ORVALIS://auth/callback/?code=a%2Bb=c", "orvalis://auth/callback/?code=a%2Bb=c"},
        {"orvalis://Auth/Callback?code=1", "orvalis://Auth/Callback?code=1"},
        {"orvalis://auth/callback#code=abc", "orvalis://auth/callback#code=abc"},
    };
    for (const auto& c : cases) check(c);
}

TEST(Url, InternationalisedDomainNamesAreRefused) {
    for (const char* input : {"http://ü.com/", "http://xn--tda.com/", "https://%C3%BC.com/"})
        EXPECT_FALSE(parse_url(input).has_value()) << input;
}

TEST(Url, PartsOfAParsedUrl) {
    auto url = parse_url("https://u:p@Host.Example:8443/a/b?q=1#f");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->username, "u");
    EXPECT_EQ(url->password, "p");
    EXPECT_EQ(url->host, "host.example");
    EXPECT_EQ(url->port, 8443);
    EXPECT_EQ(url->path, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(url->query, "q=1");
    EXPECT_EQ(url->fragment, "f");
    EXPECT_TRUE(url->special());
}

}  // namespace
}  // namespace orvalis::core

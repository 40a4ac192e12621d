#include "permissions/url_scope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "permissions/check.h"
#include "permissions/refusal.h"

namespace tessaly::permissions {
namespace {

using nlohmann::json;
using testing::refusal;

UrlScope scope_of(std::vector<std::string> allow, std::vector<std::string> deny = {}) {
    ScopeLists lists;
    for (auto& u : allow) lists.allow.push_back(json{{"url", u}});
    for (auto& u : deny) lists.deny.push_back(json{{"url", u}});
    return UrlScope::from_lists(lists);
}

struct Case {
    std::string url;
    std::optional<std::string> sent_as;  // none: refused
};

void expect_cases(const UrlScope& scope, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        auto answer = scope.check(c.url);
        if (c.sent_as) {
            ASSERT_TRUE(answer.has_value()) << c.url << ": " << answer.error();
            EXPECT_EQ(*answer, *c.sent_as) << c.url;
        } else {
            ASSERT_FALSE(answer.has_value()) << c.url << " admitted as " << *answer;
            EXPECT_EQ(answer.error(), "url not allowed on the configured scope: " + c.url);
        }
    }
}

TEST(UrlScope, AdmitsHttpsHostsUnderTheTwoDomainsOnly) {
    auto scope = scope_of({"https://*.tessaly.cloud", "https://*.tessaly.net"});
    const auto no = std::nullopt;
    expect_cases(scope,
                 {
                     {"https://enroll.tessaly.cloud/api/v1/enroll?token=abc&x=%26",
                      "https://enroll.tessaly.cloud/api/v1/enroll?token=abc&x=%26"},
                     {"https://a.b.tessaly.net/x/y#frag", "https://a.b.tessaly.net/x/y#frag"},
                     {"https://enroll.tessaly.cloud", "https://enroll.tessaly.cloud"},
                     {"https://enroll.tessaly.cloud:443/", "https://enroll.tessaly.cloud:443/"},
                     {"https://ENROLL.Tessaly.CLOUD/A", "https://ENROLL.Tessaly.CLOUD/A"},
                     {"HTTPS://enroll.tessaly.cloud/", "HTTPS://enroll.tessaly.cloud/"},
                     {"https://my-org_1.tessaly.cloud/", "https://my-org_1.tessaly.cloud/"},
                     // Everything after "#" is the fragment: the host is still the cloud's.
                     {"https://x.tessaly.cloud#@evil.example/", "https://x.tessaly.cloud#@evil.example/"},
                     {"https://x.tessaly.cloud/?@evil.example", "https://x.tessaly.cloud/?@evil.example"},
                     // Names outside ASCII are refused: GLib's IDN mapping is not the client's
                     // ("faß" is "fass" to one and "xn--fa-hia" to the other).
                     {"https://\xc3\xa9vil.tessaly.cloud/", no},
                     {"https://fa\xc3\x9f.tessaly.cloud/", no},
                     {"https://evil.example\xe3\x80\x82tessaly.cloud/", no},
                     {"http://enroll.tessaly.cloud/", no},
                     {"wss://enroll.tessaly.cloud/", no},
                     {"ftp://enroll.tessaly.cloud/", no},
                     {"https://tessaly.cloud/", no},
                     {"https://tessaly.net/api", no},
                     {"https://.tessaly.cloud/", no},
                     {"https://a..tessaly.cloud/", no},
                     {"https://x.tessaly.cloud./", no},
                     {"https://eviltessaly.cloud/", no},
                     {"https://evil.example/?x=.tessaly.cloud", no},
                     {"https://evil.example/x.tessaly.cloud", no},
                     {"https://tessaly.cloud.evil.example/", no},
                     {"https://x.tessaly.cloud.evil.example/", no},
                     {"https://x.tessaly.cloud@evil.example/", no},
                     {"https://x.tessaly.cloud:443@evil.example/", no},
                     {"https://x.tessaly.cloud\\@evil.example/", no},
                     {"https://user@x.tessaly.cloud/", no},
                     {"https://user:secret@x.tessaly.cloud/", no},
                     {"https://@x.tessaly.cloud/", no},
                     {"https://x.tessaly.cloud%2fevil.example/", no},
                     {"https://x.tessaly.cloud%40evil.example/", no},
                     {"https://evil.example%2f.tessaly.cloud/", no},
                     {"https://x.tessaly.cloud /", no},
                     {"https://x.tessaly.cloud:8443/", no},
                     {"https://x.tessaly.cloud:80/", no},
                     {"https://x.tessaly.cloud:0/", no},
                     {"https://x.tessaly.cloud:99999/", no},
                     {"https://1.2.3.4/", no},
                     {"https://[::1]/", no},
                     {"https://127.0.0.1.tessaly.cloud.evil/", no},
                     {"https:x.tessaly.cloud", no},
                     {"https:///x.tessaly.cloud/", no},
                     {"//x.tessaly.cloud/", no},
                     {"x.tessaly.cloud", no},
                     {"not a url", no},
                     {"", no},
                     {"https://x.tessaly.cloud/" + std::string(1, '\0') + "@evil.example/", no},
                     // No host, and a path that begins with "//" once "." segments are gone:
                     // such an address has no serialisation at all.
                     {"https:/.//x.tessaly.cloud", no},
                     {"https:/.//x", no},
                     {"http:/.//x", no},
                 });
}

TEST(UrlScope, AnAdmittedAddressIsHandedBackExactlyAsGiven) {
    auto scope = scope_of({"https://*.tessaly.cloud", "mailto:*"});
    const std::string kept[] = {
        "https://x.tessaly.cloud/enroll/eyJh.eyJi.S1GAx%2Fy",
        "https://x.tessaly.cloud/%41%2F%2f/b%7e?token=%41%2F%2f&x=%7E#%41",
        "https://x.tessaly.cloud/a/./b/../c?q=%2e%2E",
        "https://x.tessaly.cloud/%e2%82%ac",
        "mailto:help%41@tessaly.cloud?subject=%41%2F",
    };
    for (const auto& url : kept) EXPECT_EQ(scope.check(url), url);
    // The scope still reads the path GLib decodes, so a path pattern is not fooled by escapes.
    auto api = scope_of({"https://*.tessaly.cloud/api/*"});
    EXPECT_EQ(api.check("https://x.tessaly.cloud/%61pi/x"), "https://x.tessaly.cloud/%61pi/x");
    EXPECT_FALSE(api.check("https://x.tessaly.cloud/api/../admin"));
}

TEST(UrlScope, TheBuiltHttpGrantsCarryTheCloudScope) {
    auto table = make_permission_table();
    auto [first, second] = cloud_domains();
    for (const char* command : {"plugin:http|fetch", "plugin:http|fetch_send", "plugin:http|fetch_read_body",
                                "plugin:http|fetch_cancel"}) {
        auto grants = check_command(table, command, "main", "main", true);
        ASSERT_TRUE(grants) << command;
        auto host1 = "https://enroll." + std::string(first) + "/api?x=1";
        auto host2 = "https://enroll." + std::string(second) + "/";
        auto scope = url_scope_of_call(table, *grants);
        EXPECT_EQ(scope.check(host1), host1) << command;
        EXPECT_EQ(scope.check(host2), host2) << command;
        EXPECT_EQ(refusal(scope.check("https://" + std::string(first) + "/")),
                  "url not allowed on the configured scope: https://" + std::string(first) + "/");
        EXPECT_FALSE(scope.check("https://example.org/")) << command;
        // Without the scoped grant the call has no URL scope at all.
        EXPECT_FALSE(url_scope_of_call(table, std::span(grants->data(), 1)).check(host1)) << command;
    }
}

TEST(UrlScope, DenyBeatsAllowAndPathsNarrowAPattern) {
    auto scope = scope_of({"https://*.tessaly.cloud/api/*", "https://status.tessaly.net"},
                          {"https://admin.tessaly.cloud"});
    expect_cases(scope, {
                            {"https://x.tessaly.cloud/api/enroll", "https://x.tessaly.cloud/api/enroll"},
                            {"https://x.tessaly.cloud/api/a/b?q", "https://x.tessaly.cloud/api/a/b?q"},
                            {"https://x.tessaly.cloud/other", std::nullopt},
                            {"https://admin.tessaly.cloud/api/x", std::nullopt},
                            {"https://status.tessaly.net/any/path", "https://status.tessaly.net/any/path"},
                            {"https://STATUS.tessaly.net/", "https://STATUS.tessaly.net/"},
                            {"https://x.status.tessaly.net/", std::nullopt},
                        });
}

TEST(UrlScope, OpenerPatternsMatchTheirSchemes) {
    auto table = make_permission_table();
    auto scope = url_scope_of_call(table, {}, "opener");
    expect_cases(scope, {
                            {"mailto:help@tessaly.cloud", "mailto:help@tessaly.cloud"},
                            {"tel:+441234", "tel:+441234"},
                            {"http://example.org/x", "http://example.org/x"},
                            {"https://example.org/", "https://example.org/"},
                            {"https://example.org:8443/", std::nullopt},
                            {"https://user@example.org/", std::nullopt},
                            {"file:///etc/passwd", std::nullopt},
                            {"javascript:alert(1)", std::nullopt},
                            {"https:/.//x", std::nullopt},
                            {"http:/././/x", std::nullopt},
                            {"mailto:/.//x", std::nullopt},
                        });
}

TEST(UrlScope, PortsInPatternsAreExact) {
    auto scope = scope_of({"https://*.tessaly.cloud:8443"});
    EXPECT_TRUE(scope.check("https://x.tessaly.cloud:8443/"));
    EXPECT_FALSE(scope.check("https://x.tessaly.cloud/"));
}

TEST(UrlScope, UnreadableEntryMakesTheWholeScopeRefuse) {
    for (const json& bad :
         {json{{"url", "no-scheme"}}, json{{"url", "https://user@*.tessaly.cloud"}},
          json{{"url", "https://*.tessaly.cloud/?q=1"}}, json{{"url", "https://:99/"}},
          json{{"url", "https://a*b.tessaly.cloud"}}, json{{"url", "https://x.cloud:99999"}},
          json{{"path", "https://*.tessaly.cloud"}}, json("https://*.tessaly.cloud")}) {
        ScopeLists lists{{json{{"url", "https://*.tessaly.cloud"}}}, {bad}};
        auto scope = UrlScope::from_lists(lists);
        EXPECT_TRUE(scope.malformed) << bad.dump();
        EXPECT_FALSE(scope.check("https://x.tessaly.cloud/")) << bad.dump();
    }
}

TEST(UrlPatterns, ParseSchemeHostPortAndPath) {
    auto p = parse_url_pattern("HTTPS://*.Tessaly.Cloud");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->scheme, "https");
    EXPECT_EQ(p->host_kind, UrlPattern::Host::subdomains);
    EXPECT_EQ(p->host, "tessaly.cloud");
    EXPECT_FALSE(p->port);
    EXPECT_EQ(p->path, "");

    auto q = parse_url_pattern("https://api.tessaly.net:8443/v1/*");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->host_kind, UrlPattern::Host::exact);
    EXPECT_EQ(q->port, 8443);
    EXPECT_EQ(q->path, "/v1/*");

    auto m = parse_url_pattern("mailto:*");
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->opaque);
    EXPECT_EQ(m->rest, "*");
}

}  // namespace
}  // namespace tessaly::permissions

#include "orrery_protocol/hand/permissions.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orrery_protocol::hand {
namespace {

using Json = nlohmann::json;

TEST(GrantJson, MinimalGrantReadsDefaultsAndWritesFieldOrder) {
  const auto g = read_grant_text(R"({"capability":"file_read","policy":"allow"})");
  ASSERT_TRUE(g.has_value()) << g.error().message;
  EXPECT_EQ(g->capability, Capability::FileRead);
  EXPECT_EQ(g->policy, Policy::Allow);
  EXPECT_TRUE(g->roots.empty());
  EXPECT_FALSE(g->execution.has_value());
  EXPECT_EQ(to_json_text(*g),
            R"({"capability":"file_read","policy":"allow","roots":[],"execution":null})");
  // The value form orders keys by bytes.
  EXPECT_EQ(to_json_value(*g).dump(),
            R"({"capability":"file_read","execution":null,"policy":"allow","roots":[]})");
}

TEST(GrantJson, RoundTripsEveryResourceKind) {
  const std::string text =
      R"({"capability":"extension","policy":"ask","roots":["/data"],"execution":"restricted",)"
      R"("browsers":[{"kind":"endpoint","endpoint":"http://127.0.0.1:9222"},)"
      R"({"kind":"owned","executable":"/usr/bin/chromium","profileParent":"/tmp/p"},)"
      R"({"kind":"extension","browser":"*"},{"kind":"any"}],)"
      R"("desktops":[{"kind":"desktop"},{"kind":"application","bundle_id":"com.x"},)"
      R"({"kind":"process","process_id":-5},{"kind":"window","process_id":7,"window_id":4294967295}],)"
      R"("networks":[{"kind":"any"},{"kind":"origin","origin":"https://a.example"}],)"
      R"("extensions":[{"server":"s","kind":"lsp","tools":["t"],"resources":["*"]}]})";
  const auto g = read_grant_text(text);
  ASSERT_TRUE(g.has_value()) << g.error().message;
  EXPECT_EQ(to_json_text(*g), text);
  EXPECT_EQ(g->desktops[2].process_id, -5);
  EXPECT_EQ(g->desktops[3].window_id, 4294967295u);
}

TEST(GrantJson, RefusesMalformedDocuments) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view message;
  };
  const Case cases[] = {
      {"extra key", R"({"capability":"file_read","policy":"allow","x":1})",
       "unknown field `x`, expected one of `capability`, `policy`, `roots`, `execution`, "
       "`browsers`, `desktops`, `networks`, `extensions`"},
      {"policy twice", R"({"capability":"file_read","policy":"allow","policy":"deny"})",
       "duplicate field `policy` at line 1 column 51"},
      {"no policy", R"({"capability":"file_read"})", "missing field `policy`"},
      {"unknown capability", R"({"capability":"fly","policy":"allow"})",
       "unknown variant `fly`, expected one of `file_read`, `file_write`, `process_execute`, "
       "`process_manage`, `browser_observe`, `browser_operate`, `desktop_observe`, "
       "`desktop_operate`, `network`, `extension`"},
      {"null list", R"({"capability":"file_read","policy":"allow","roots":null})",
       "invalid type: null, expected a sequence"},
      {"not an object", R"("grant")", R"(invalid type: string "grant", expected struct Grant)"},
      {"owned without parent",
       R"({"capability":"browser_operate","policy":"allow","browsers":[{"kind":"owned","executable":"/b"}]})",
       "missing field `profileParent`"},
      {"keyed variant extra key",
       R"({"capability":"browser_operate","policy":"allow","browsers":[{"kind":"extension","browser":"x","y":1}]})",
       "unknown field `y`, expected `browser`"},
      {"unknown kind", R"({"capability":"network","policy":"allow","networks":[{"kind":"all"}]})",
       "unknown variant `all`, expected `any` or `origin`"},
      {"resource not a map", R"({"capability":"network","policy":"allow","networks":[3]})",
       "invalid type: integer `3`, expected internally tagged enum NetworkResource"},
      {"negative window",
       R"({"capability":"desktop_operate","policy":"allow","desktops":[{"kind":"window","process_id":1,"window_id":-1}]})",
       "invalid value: integer `-1`, expected u32"},
      {"pid too large",
       R"({"capability":"desktop_operate","policy":"allow","desktops":[{"kind":"process","process_id":2147483648}]})",
       "invalid value: integer `2147483648`, expected i32"},
      {"short array", R"(["file_read"])",
       "invalid length 1, expected struct Grant with 8 elements"},
      {"bad enum type", R"({"capability":3,"policy":"allow"})",
       "invalid type: integer `3`, expected string or map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto g = read_grant_text(c.text);
    ASSERT_FALSE(g.has_value());
    EXPECT_EQ(g.error().message, c.message);
  }
}

// A key the record knows, given twice in one object, is refused where the repetition stands, at
// any depth; a repeated key the record skips (beside a key-less variant's "kind") is accepted.
TEST(GrantJson, RepeatedKeys) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view message;  // empty: accepted
  };
  const Case cases[] = {
      {"unknown key repeated beside a key-less variant",
       R"({"capability":"network","policy":"allow","networks":[{"kind":"any","x":1,"x":[2]}]})",
       ""},
      {"unknown key repeated beside the desktop variant",
       R"({"capability":"desktop_observe","policy":"allow","desktops":[{"x":0,"kind":"desktop","x":{}}]})",
       ""},
      {"kind twice",
       R"({"capability":"network","policy":"allow","networks":[{"kind":"any","kind":"any"}]})",
       "duplicate field `kind` at line 1 column 73"},
      {"a keyed variant's key twice",
       "{\"capability\":\"network\",\"policy\":\"allow\",\"networks\":[\n"
       "  {\"kind\":\"origin\",\"origin\":\"https://a\",\"origin\" :\"https://b\"}]}",
       "duplicate field `origin` at line 2 column 49"},
      {"an extension's key twice",
       R"({"capability":"extension","policy":"allow","extensions":[{"server":"a","tools":[],"tools":[]}]})",
       "duplicate field `tools` at line 1 column 89"},
      {"repeated key after a fault in the first value (read in order)",
       R"({"capability":"fly","capability":"network","policy":"allow"})",
       "unknown variant `fly`, expected one of `file_read`, `file_write`, `process_execute`, "
       "`process_manage`, `browser_observe`, `browser_operate`, `desktop_observe`, "
       "`desktop_operate`, `network`, `extension`"},
      {"repeated key after a good first value",
       R"({"capability":"network","capability":"fly","policy":"allow"})",
       "duplicate field `capability` at line 1 column 36"},
      {"syntax fault after a repeated key", R"({"capability":"network","capability":"network",)",
       "EOF while parsing a value at line 1 column 47"},
      {"enumeration as a map of two keys",
       R"({"capability":{"network":null,"x":null},"policy":"allow"})",
       "invalid value: map, expected map with a single key"},
      {"enumeration map with a value", R"({"capability":{"network":1},"policy":"allow"})",
       "invalid type: integer `1`, expected unit"},
      {"numeric kind", R"({"capability":"network","policy":"allow","networks":[{"kind":0}]})",
       "invalid type: integer `0`, expected variant identifier"},
      {"resource as an array", R"({"capability":"network","policy":"allow","networks":[["any"]]})",
       "invalid type: sequence, expected internally tagged enum NetworkResource"},
      {"resource without kind", R"({"capability":"network","policy":"allow","networks":[{}]})",
       "missing field `kind`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto g = read_grant_text(c.text);
    if (c.message.empty()) {
      EXPECT_TRUE(g.has_value()) << g.error().message;
    } else {
      ASSERT_FALSE(g.has_value());
      EXPECT_EQ(g.error().message, c.message);
    }
  }
}

TEST(HandPermissionsJson, RepeatedBindingIdIsRefusedWhereItStands) {
  const auto h = read_hand_permissions_text(
      R"({"bindings":{"b1":{"grants":[]},"b2":{"grants":[]},"b1":{"grants":[]}}})");
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(h.error().message, "duplicate field `b1` at line 1 column 55");
  const auto not_map = read_hand_permissions_text(R"({"bindings":[]})");
  ASSERT_FALSE(not_map.has_value());
  EXPECT_EQ(not_map.error().message, "invalid type: sequence, expected a map");
}

TEST(GrantJson, AcceptsAlternativeForms) {
  // A key-less variant ignores keys beside kind; an enumeration may be a one-key map; a record
  // may be an array of its fields.
  const auto g = read_grant(Json::parse(
      R"({"capability":{"browser_operate":null},"policy":"allow","browsers":[{"kind":"any","extra":1}]})"));
  ASSERT_TRUE(g.has_value()) << g.error().message;
  EXPECT_EQ(g->capability, Capability::BrowserOperate);
  EXPECT_EQ(g->browsers.at(0).kind, BrowserResource::Kind::Any);

  const auto arr = read_grant(Json::parse(R"(["file_write","deny",["/x"]])"));
  ASSERT_TRUE(arr.has_value()) << arr.error().message;
  EXPECT_EQ(arr->policy, Policy::Deny);
  EXPECT_EQ(arr->roots, std::vector<std::string>{"/x"});
}

TEST(ExtensionResourceJson, DefaultsAndAllFourKeysWritten) {
  const auto g = read_grant_text(
      R"({"capability":"extension","policy":"allow","extensions":[{"server":"git"}]})");
  ASSERT_TRUE(g.has_value()) << g.error().message;
  const ExtensionResource& e = g->extensions.at(0);
  EXPECT_EQ(e.kind, ExtensionKind::Mcp);
  EXPECT_EQ(to_json_text(e), R"({"server":"git","kind":"mcp","tools":[],"resources":[]})");
}

TEST(HandPermissionsJson, EmptyObjectAndOptionalKeys) {
  const auto h = read_hand_permissions_text("{}");
  ASSERT_TRUE(h.has_value()) << h.error().message;
  EXPECT_TRUE(h->device.grants.empty());
  EXPECT_TRUE(h->bindings.empty());
  EXPECT_EQ(to_json_text(*h), R"({"device":{"grants":[]},"local":{"grants":[]},"bindings":{}})");

  const auto full = read_hand_permissions_text(
      R"({"ownerFullAccess":true,"bindings":{"b2":{"grants":[]},"b1":{"grants":[]}}})");
  ASSERT_TRUE(full.has_value()) << full.error().message;
  EXPECT_EQ(
      to_json_text(*full),
      R"({"device":{"grants":[]},"local":{"grants":[]},"bindings":{"b1":{"grants":[]},"b2":{"grants":[]}},"ownerFullAccess":true})");
  const auto null_set = read_hand_permissions_text(R"({"device":null})");
  ASSERT_FALSE(null_set.has_value());
  EXPECT_EQ(null_set.error().message, "invalid type: null, expected struct Permissions");
}

TEST(AuthorityJson, TaskNullIsAbsent) {
  const auto a =
      read_authority_text(R"({"device":{"grants":[]},"binding":{"grants":[]},"task":null})");
  ASSERT_TRUE(a.has_value()) << a.error().message;
  EXPECT_FALSE(a->task.has_value());
  EXPECT_EQ(to_json_text(*a), R"({"device":{"grants":[]},"binding":{"grants":[]},"task":null})");
  const auto missing = read_authority_text(R"({"device":{"grants":[]}})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "missing field `binding`");
}

TEST(NetworkOriginParse, NormalisesSchemeHostAndPort) {
  struct Case {
    std::string_view url;
    std::string_view scheme;
    std::string_view host;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"https://API.Example.COM/path", "https", "api.example.com", 443},
      {"wss://[::1]:8443/a/b?q=1", "wss", "[::1]", 8443},
      {"http://example.com:80", "http", "example.com", 80},
      {"ws://10.0.0.1", "ws", "10.0.0.1", 80},
      {"http://0x7f.1", "http", "127.0.0.1", 80},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "http", "[2001:db8::1:0:0:1]", 80},
      {"http://[::ffff:192.168.0.1]", "http", "[::ffff:c0a8:1]", 80},
      {"https://bücher.example/", "https", "xn--bcher-kva.example", 443},
      {"  http://h.example:08080  ", "http", "h.example", 8080},
      {"http:\\\\h.example\\x", "http", "h.example", 80},
      // Hosts as a browser's URL parser serialises them.
      {"http://127.1", "http", "127.0.0.1", 80},
      {"http://0300.0250.0.1/", "http", "192.168.0.1", 80},
      {"http://4294967295/", "http", "255.255.255.255", 80},
      {"http://1.2.3.4./", "http", "1.2.3.4", 80},
      {"http://%41.com/", "http", "a.com", 80},
      {"http://[0:0:0:0:0:0:0:0]/", "http", "[::]", 80},
      {"http://[1:0:0:2:0:0:0:3]/", "http", "[1:0:0:2::3]", 80},
      {"http://[1::2:3.4.5.6]/", "http", "[1::2:304:506]", 80},
      {"http://\xC3\x9F.example/", "http", "xn--zca.example", 80},
      {"HTTP://H:65535/", "http", "h", 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto o = NetworkOrigin::parse(c.url);
    ASSERT_TRUE(o.has_value()) << o.error().message;
    EXPECT_EQ(o->scheme, c.scheme);
    EXPECT_EQ(o->host, c.host);
    EXPECT_EQ(o->port, c.port);
  }
}

TEST(NetworkOriginParse, RefusesWithArgsInvalid) {
  struct Case {
    std::string_view url;
    std::string_view message;
  };
  const Case cases[] = {
      {"http://user@example.com/",
       "use an HTTP(S)/WS(S) URL without userinfo; credentials belong in explicit headers"},
      {"http://:pw@example.com/",
       "use an HTTP(S)/WS(S) URL without userinfo; credentials belong in explicit headers"},
      {"ftp://example.com/",
       "use an HTTP(S)/WS(S) URL without userinfo; credentials belong in explicit headers"},
      {"example.com", "relative URL without a base"},
      {"http://", "empty host"},
      {"http://h:99999/", "invalid port number"},
      {"http://h:8x/", "invalid port number"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[1::2::3]/", "invalid IPv6 address"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://a<b/", "invalid domain character"},
      {"http://exa%20mple.com/", "invalid domain character"},
      {"http://foo.09/", "invalid IPv4 address"},
      {"http://4294967296/", "invalid IPv4 address"},
      {"http://[1:2:3:4:5:6:7]/", "invalid IPv6 address"},
      {"http://a@b@c/",
       "use an HTTP(S)/WS(S) URL without userinfo; credentials belong in explicit headers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto o = NetworkOrigin::parse(c.url);
    ASSERT_FALSE(o.has_value());
    EXPECT_EQ(o.error().code, PermissionErrorCode::ArgsInvalid);
    EXPECT_EQ(o.error().code_text(), "args_invalid");
    EXPECT_EQ(o.error().message, c.message);
  }
}

}  // namespace
}  // namespace orrery_protocol::hand

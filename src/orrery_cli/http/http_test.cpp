#include "orrery_cli/http/http.hpp"

#include <gtest/gtest.h>

#include "base/js/json.hpp"
#include "testing/fake_cloud.hpp"

namespace orrery_cli::http {
namespace {

using orrery_testing::FakeResponse;

TEST(CloudJson, AnswersAndFailuresAsCallersQuoteThem) {
  orrery_testing::FakeCloud cloud;
  cloud.answer(orrery_testing::exact("GET", "/ok"), FakeResponse::json(200, R"({"a":1})"));
  cloud.answer(orrery_testing::exact("GET", "/coded"),
               FakeResponse::json(403, R"({"code":"DENIED","error":"not  yours"})"));
  cloud.answer(orrery_testing::exact("POST", "/plain"), FakeResponse::text(500, "boom"));
  cloud.answer(orrery_testing::exact("GET", "/html"), FakeResponse::text(200, "<html>"));

  const auto ok = get_json(cloud.base_url() + "/ok?x=1", std::string("tok"));
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  EXPECT_EQ(base::js::stringify(*ok), R"({"a":1})");
  EXPECT_EQ(cloud.requests_to("/ok").back().header("authorization"), "Bearer tok");

  const auto coded = get_json(cloud.base_url() + "/coded", std::nullopt);
  ASSERT_FALSE(coded.has_value());
  EXPECT_EQ(coded.error().kind, HttpErrorKind::Status);
  EXPECT_EQ(coded.error().status, 403);
  EXPECT_EQ(coded.error().message, "GET /coded → 403 DENIED: not yours");
  EXPECT_FALSE(cloud.requests_to("/coded").back().has_header("authorization"));

  const auto plain =
      post_json(cloud.base_url() + "/plain", base::js::JsValue(nullptr), std::nullopt);
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().message, "POST /plain → 500");
  EXPECT_EQ(plain.error().body, "boom");
  EXPECT_EQ(cloud.requests_to("/plain").back().header("content-type"), "application/json");

  const auto html = get_json(cloud.base_url() + "/html", std::nullopt);
  ASSERT_FALSE(html.has_value());
  EXPECT_EQ(html.error().kind, HttpErrorKind::Parse);
  EXPECT_FALSE(html.error().status.has_value());

  const std::string gone = cloud.base_url() + "/ok";
  cloud.stop();
  const auto transport = get_json(gone, std::nullopt);
  ASSERT_FALSE(transport.has_value());
  EXPECT_EQ(transport.error().kind, HttpErrorKind::Transport);
  EXPECT_TRUE(transport.error().message.starts_with("fetch failed: ")) << transport.error().message;
}

}  // namespace
}  // namespace orrery_cli::http

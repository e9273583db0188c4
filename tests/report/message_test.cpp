#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <set>

#include "contracts/errors.h"
#include "quorvel/report/message.h"
#include "quorvel/report/redis_publisher.h"
#include "report/report_fixtures.h"

namespace quorvel::report {
namespace {

using Json = nlohmann::ordered_json;

TEST(MessageId, IsAVersion4UuidAndNeverRepeats) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 20000; ++i) {
    const std::string id = new_message_id();
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 20000u);
}

TEST(Message, AnalysisCarriesEveryFieldInOrderAndNullDecision) {
  const AnalysisReport r = quorvel::testing::analysis();
  const Json m = analysis_message({"id-1", "2025-06-30T07:00:00.000Z", 7}, r, std::nullopt);
  std::vector<std::string> keys;
  for (auto it = m.begin(); it != m.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "type", "schema_version", "created_at", "report_id", "stock_code",
                                            "stock_name", "market_type", "analysis_time", "current_price",
                                            "llm_client_type", "llm_model", "content", "decision", "plan_checks",
                                            "review_required"}));
  EXPECT_EQ(m["type"], "analysis");
  EXPECT_EQ(m["report_id"], 7);
  EXPECT_TRUE(m["decision"].is_null());
}

TEST(Message, AbsentMarketAndNonFinitePriceBecomeNull) {
  AnalysisReport r = quorvel::testing::analysis();
  r.market_type.reset();
  r.current_price = std::nan("");
  const Json m = Json::parse(message_text(analysis_message({"i", "t", 1}, r, Json{{"action", "BUY"}})));
  EXPECT_TRUE(m["market_type"].is_null());
  EXPECT_TRUE(m["current_price"].is_null());
  EXPECT_EQ(m["decision"]["action"], "BUY");
}

TEST(Message, TextsSurviveVerbatim) {
  SummaryReport r = quorvel::testing::summary();
  r.stock_name = "名\"称'\n\t\\ 🚀 ');DROP TABLE reports;--";
  r.content = std::string("行一\r\n行二\u2028") + std::string(1, '\0') + "尾";
  const Json m = Json::parse(message_text(summary_message({"i", "t", 1}, r)));
  EXPECT_EQ(m["stock_name"], r.stock_name);
  EXPECT_EQ(m["content"], r.content);
}

TEST(Message, InvalidUtf8IsReplacedNotFatal) {
  SolvaraReport r = quorvel::testing::brief();
  r.content = "ok\xff\xfe";
  const Json m = Json::parse(message_text(solvara_message({"i", "t", 1}, r)));
  EXPECT_EQ(m["content"], "ok\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Each kind leaves on its own stream under its own type, and an unsent one reads back as its kind:
// the plan score beside the three reports (an unknown kind would read back as an analysis).
TEST(Message, EachKindTravelsOnItsOwnStreamAndReadsBackAsItself) {
  quorvel::testing::TempDir dir;
  const auto store = quorvel::testing::open_store(dir.path());
  store->save_analysis_report(quorvel::testing::analysis());
  store->save_summary_report(quorvel::testing::summary());
  store->save_solvara(quorvel::testing::brief());
  const PlanResult score{store->list_reports({}).back().id, "not_scorable", Json::object()};
  ASSERT_EQ(store->save_plan_results({&score, 1}), 1u);
  std::vector<ReportKind> kinds;
  for (const PendingMessage& m : store->pending_messages(10)) kinds.push_back(m.kind);
  EXPECT_EQ(kinds, (std::vector{ReportKind::analysis, ReportKind::summary, ReportKind::solvara, ReportKind::score}));
  quorvel::testing::ScriptedPublisher publisher;
  store->flush_with(publisher);
  std::vector<std::string> sent;
  for (const OutgoingMessage& m : publisher.sent) sent.push_back(m.stream + " " + m.type);
  EXPECT_EQ(sent, (std::vector<std::string>{"quorvel:analysis analysis", "quorvel:summary summary",
                                            "quorvel:solvara solvara", "quorvel:score score"}));
}

TEST(RedisEndpoint, ParsesTheAcceptedForms) {
  struct Row {
    std::string url, host;
    int port, db;
    std::string user, password;
  };
  const Row rows[] = {
      {"redis://127.0.0.1:6380", "127.0.0.1", 6380, 0, "", ""},
      {"redis://broker", "broker", 6379, 0, "", ""},
      {"redis://broker:7000/5", "broker", 7000, 5, "", ""},
      {"redis://broker/2", "broker", 6379, 2, "", ""},
      {"redis://:s3cret@broker:1/0", "broker", 1, 0, "", "s3cret"},
      {"redis://svc:pw@broker:2", "broker", 2, 0, "svc", "pw"},
      {"redis://[::1]:6390/1", "::1", 6390, 1, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    const RedisEndpoint ep = RedisEndpoint::parse(row.url);
    EXPECT_EQ(ep.host, row.host);
    EXPECT_EQ(ep.port, row.port);
    EXPECT_EQ(ep.db, row.db);
    EXPECT_EQ(ep.user, row.user);
    EXPECT_EQ(ep.password, row.password);
  }
}

TEST(RedisEndpoint, RejectsMalformedUrlsWithTheExpectedForm) {
  for (const std::string url : {"http://h:1", "redis://", "redis://h:0", "redis://h:70000", "redis://h:x",
                                "redis://h:1/-1", "redis://h:1/db", "redis://[::1", "h:6379"}) {
    SCOPED_TRACE(url);
    try {
      RedisEndpoint::parse(url);
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find("redis://"), std::string::npos);
    }
  }
}

TEST(RedisEndpoint, AMalformedUrlNeverShowsItsPassword) {
  for (const std::string url : {"redis://svc:topsecret@broker:99999", "http://svc:topsecret@broker:1",
                                "redis://topsecret@[::1", "redis://svc:topsecret@", "redis://svc:top@secret@h:1/db"}) {
    SCOPED_TRACE(url);
    try {
      RedisEndpoint::parse(url);
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("***@"), std::string::npos) << e.what();
    }
  }
}

TEST(RedisEndpoint, DescriptionNeverShowsThePassword) {
  const std::string d = RedisEndpoint::parse("redis://svc:topsecret@broker:2/3").describe();
  EXPECT_EQ(d.find("topsecret"), std::string::npos);
  EXPECT_EQ(d, "redis://svc:***@broker:2/3");
}

}  // namespace
}  // namespace quorvel::report

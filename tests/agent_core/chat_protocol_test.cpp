#include "quorvel/agent/core/chat_protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent_core/agent_test_helpers.h"

namespace quorvel::agent::core {
namespace {

using quorvel::testing::env_of;
using quorvel::testing::TEST_KEY;
using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;

ProviderConfig config_of(const std::string& type) {
  const std::string prefix = env_prefix(type);
  return resolve_provider_config(env_of({{"LLM_CLIENT_TYPE", type},
                                         {prefix + "_API_KEY", TEST_KEY},
                                         {prefix + "_BASE_URL", "https://llm.example.invalid/v1"},
                                         {prefix + "_MODEL", "m1"}}));
}

LlmError parse_error(std::string_view body) {
  try {
    parse_chat_reply(config_of("deepseek"), body);
  } catch (const LlmError& e) {
    return e;
  }
  ADD_FAILURE() << "expected a parse failure for: " << body;
  return LlmError("", 0, false);
}

TEST(ChatProtocol, UrlJoinsTheChatPathOnce) {
  EXPECT_EQ(chat_completions_url("https://api.deepseek.com"), "https://api.deepseek.com/chat/completions");
  EXPECT_EQ(chat_completions_url("http://h:1/v1/"), "http://h:1/v1/chat/completions");
  EXPECT_EQ(chat_completions_url("http://h/v1/chat/completions"), "http://h/v1/chat/completions");
}

TEST(ChatProtocol, DisplayUrlDropsCredentialsAndQuery) {
  EXPECT_EQ(display_url("https://user:secret@host.example/v1?key=abc"), "https://host.example/v1");
  EXPECT_EQ(display_url("http://127.0.0.1:8080/v1"), "http://127.0.0.1:8080/v1");
}

TEST(ChatProtocol, RequestSendsEachProvidersThinkingSwitchExplicitly) {
  const std::vector<ChatMessage> messages = {{"system", "s"}, {"user", "u"}};
  const json deepseek = json::parse(build_chat_request_body(config_of("deepseek"), messages));
  EXPECT_EQ(deepseek["thinking"], json({{"type", "disabled"}}));
  EXPECT_EQ(deepseek["max_tokens"], 8192);
  EXPECT_EQ(deepseek["stream"], false);
  EXPECT_EQ(deepseek["model"], "m1");

  const json qwen = json::parse(build_chat_request_body(config_of("qwen"), messages));
  EXPECT_EQ(qwen["enable_thinking"], false);
  EXPECT_FALSE(qwen.contains("thinking"));

  const json openai = json::parse(build_chat_request_body(config_of("openai"), messages));
  EXPECT_FALSE(openai.contains("thinking"));
  EXPECT_FALSE(openai.contains("enable_thinking"));
  EXPECT_FALSE(openai.contains("max_tokens"));
  EXPECT_EQ(openai["messages"], json::parse(R"([{"role":"system","content":"s"},{"role":"user","content":"u"}])"));
}

TEST(ChatProtocol, RequestSurvivesInvalidUtf8InData) {
  const std::string body = build_chat_request_body(config_of("openai"), {{"user", std::string("名称\xff\xfe")}});
  EXPECT_NO_THROW(json::parse(body));
}

TEST(ChatProtocol, CacheHitTokensAreReadFromEachProviderFamily) {
  const auto usage_of = [](const std::string& usage) {
    const std::string body = R"({"choices":[{"message":{"content":"x"}}],"usage":)" + usage + "}";
    return parse_chat_reply(config_of("deepseek"), body).reply.usage;
  };
  EXPECT_EQ(usage_of(R"({"prompt_tokens":10,"completion_tokens":2,"prompt_cache_hit_tokens":6})").cache_hit_tokens, 6);
  EXPECT_EQ(usage_of(R"({"prompt_tokens":10,"prompt_tokens_details":{"cached_tokens":4}})").cache_hit_tokens, 4);
  EXPECT_EQ(usage_of(R"({"prompt_tokens":10,"cached_tokens":3})").cache_hit_tokens, 3);
  const ChatUsage none = usage_of(R"({})");
  EXPECT_EQ(none.prompt_tokens, -1);
  EXPECT_EQ(none.completion_tokens, -1);
  EXPECT_EQ(none.cache_hit_tokens, -1);
}

TEST(ChatProtocol, ContentMayComeAsTextPartsAndReasoningUnderEitherName) {
  auto p = parse_chat_reply(config_of("deepseek"),
                            R"({"choices":[{"message":{"content":[{"type":"text","text":"a"},{"type":"text","text":"b"}],)"
                            R"("reasoning":"r"},"finish_reason":"stop"}]})");
  EXPECT_EQ(p.reply.content, "ab");
  EXPECT_EQ(p.reply.reasoning_content, "r");
  EXPECT_EQ(p.finish_reason, "stop");
}

TEST(ChatProtocol, EscapeSequencesControlCharactersAndTheKeyNeverLeaveTheReply) {
  // Raw JSON as a provider sends it: the control characters arrive as \u escapes.
  const std::pair<std::string, std::string> rows[] = {
      {R"(\u001b[31m看涨\u001b[0m)", "看涨"},
      {R"(标题\u001b]0;pwned\u0007正文)", "标题正文"},
      {R"(a\u0000b\u0008c\u007fd\u0085e\r\n\tf)", "abcde\n\tf"},
      {R"(\u001b[2J\u001b[H\u009b1m清屏)", "清屏"},
      {R"(价格 1,810.00 ▋ 完整)", "价格 1,810.00 ▋ 完整"},
      {std::string("echo Authorization: Bearer ") + TEST_KEY, "echo Authorization: Bearer ***"},
      {std::string("key=") + TEST_KEY, "key=***"},
  };
  for (const auto& [raw, clean] : rows) {
    SCOPED_TRACE(clean);
    const std::string body = std::string(R"({"choices":[{"message":{"content":")") + raw +
                             R"(","reasoning_content":")" + raw + R"("},"finish_reason":"stop"}]})";
    const auto p = parse_chat_reply(config_of("deepseek"), body);
    EXPECT_EQ(p.reply.content, clean);
    EXPECT_EQ(p.reply.reasoning_content, clean);
  }
}

TEST(ChatProtocol, BrokenRepliesAreClassifiedForRetry) {
  struct Row {
    const char* body;
    bool retryable;
    const char* words;
  };
  const Row rows[] = {
      {"", true, "空响应体"},
      {"\n\n  ", true, "空响应体"},
      {R"({"choices":[{"message":{"content":null},"finish_reason":"stop"}]})", true, "空内容"},
      {R"({"choices":[{"message":{"content":"","reasoning_content":"long..."},"finish_reason":"length"}]})", false,
       "DEEPSEEK_MAX_TOKENS"},
      {"{not json", false, "不是 JSON"},
      {"[1,2]", false, "不是 JSON"},
      {R"({"choices":[]})", false, "没有 choices"},
      {R"({"object":"chat.completion"})", false, "没有 choices"},
      {R"({"choices":[{"index":0}]})", false, "没有 message"},
      {R"({"error":{"message":"quota exceeded"}})", false, "quota exceeded"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body);
    const LlmError e = parse_error(row.body);
    EXPECT_EQ(e.retryable(), row.retryable);
    EXPECT_THAT(e.what(), HasSubstr(row.words));
    EXPECT_THAT(e.what(), HasSubstr("deepseek"));
  }
}

TEST(ChatProtocol, StatusErrorsNameProviderStatusMessageAndRemedy) {
  const auto c = config_of("deepseek");
  const LlmError unauthorized = http_status_error(c, 401, R"({"error":{"message":"Authentication Fails"}})");
  EXPECT_THAT(unauthorized.what(), HasSubstr("[LLM] deepseek 请求失败: HTTP 401 | Authentication Fails"));
  EXPECT_THAT(unauthorized.what(), HasSubstr("DEEPSEEK_API_KEY"));
  EXPECT_FALSE(unauthorized.retryable());

  const LlmError not_found = http_status_error(c, 404, "<html>\n  Not   Found\n</html>");
  EXPECT_THAT(not_found.what(), HasSubstr("<html> Not Found </html>"));
  EXPECT_THAT(not_found.what(), HasSubstr("DEEPSEEK_MODEL"));

  EXPECT_TRUE(http_status_error(c, 503, "").retryable());
  EXPECT_THAT(http_status_error(c, 503, "").what(), HasSubstr("空响应体"));
  EXPECT_THAT(http_status_error(c, 401, std::string("key ") + TEST_KEY + " rejected").what(), Not(HasSubstr(TEST_KEY)));
  EXPECT_THAT(http_status_error(c, 400, "\x1b]0;t\x07" "bad \x9b" "2Jrequest\r").what(),
              HasSubstr("HTTP 400 | bad request | "));
}

TEST(ChatProtocol, ProviderMessageIsCutAtACharacterBoundary) {
  const std::string body = std::string(R"({"message":")") + std::string(200, 'x') + "数据" + R"("})";
  const std::string msg = provider_error_message(body, 201);
  EXPECT_EQ(msg, std::string(200, 'x') + "…");
  EXPECT_EQ(provider_error_message(R"({"error":"plain text"})"), "plain text");
}

TEST(ChatProtocol, RedactReplacesEveryOccurrence) {
  EXPECT_EQ(redact("a KEY b KEY", "KEY"), "a *** b ***");
  EXPECT_EQ(redact("nothing", ""), "nothing");
}

}  // namespace
}  // namespace quorvel::agent::core

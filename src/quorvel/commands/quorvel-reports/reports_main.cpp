// quorvel-reports: look at stored reports and deliver their pending queue messages.
//
//   quorvel-reports list [--code C] [--date D] [--market M] [--type T] [--client X] [--limit N] [--json]
//   quorvel-reports show ID [--json]
//   quorvel-reports pending [--limit N]
//   quorvel-reports flush [--url redis://host:port[/db]]
//   quorvel-reports write-files
//   quorvel-reports html [--rebuild]
//   quorvel-reports migrate [--to postgresql://user:password@host:port/db]   (default REPORT_DB_URL)
//
// Exit status: 0 success, 1 failure (delivery failed, report not found, store unusable), 2 usage error.
// Looking (list, show, pending) works in a report directory this user may only read.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "contracts/dates.h"
#include "contracts/errors.h"
#include "quorvel/pages/page_files.h"
#include "quorvel/report/default_store.h"
#include "quorvel/report/redis_publisher.h"
#include "quorvel/report/pg_database.h"
#include "quorvel/report/report_paths.h"
#include "quorvel/report/store_migration.h"
#include "quorvel/utils/cli.h"
#include "quorvel/utils/command_main.h"
#include "quorvel/utils/environment.h"
#include "quorvel/utils/outside_text.h"
#include "quorvel/utils/table_text.h"
#include "quorvel/strategy/ai/verdict.h"
#include "tarnel/online/online_market_data.h"

namespace {

using quorvel::report::DeliveryRecord;
using quorvel::report::PendingMessage;
using quorvel::report::ReportFilter;
using quorvel::report::SqlReportStore;
using quorvel::report::StoredReport;
using Json = nlohmann::ordered_json;
using quorvel::strategy::ai::stored_verdict;

Json to_json(const StoredReport& r, bool with_content) {
  Json j = Json::object();
  j["id"] = r.id;
  j["type"] = quorvel::report::kind_name(r.kind);
  j["stock_code"] = r.stock_code;
  j["stock_name"] = r.stock_name;
  j["market_type"] = r.market_type ? Json(*r.market_type) : Json(nullptr);
  j["analysis_time"] = r.analysis_time;
  j["current_price"] = r.current_price ? Json(*r.current_price) : Json(nullptr);
  j["llm_client_type"] = r.llm_client_type;
  j["llm_model"] = r.llm_model;
  j["created_at"] = r.created_at;
  j["file"] = r.file ? Json(*r.file) : Json(nullptr);
  if (with_content) j["content"] = r.content;
  return j;
}

std::string dump(const Json& j) { return j.dump(2, ' ', false, Json::error_handler_t::replace); }

std::string or_dash(const std::string& s) { return s.empty() ? "-" : quorvel::outside_text(s); }

// Verdict and action of the latest analysis of each instrument-day the listed reports are about,
// by the analysis' id (an analysis replaced by --force shows neither).
struct Outline {
  std::string verdict, action;
};

std::map<std::int64_t, Outline> outlines(SqlReportStore& store, const ReportFilter& filter) {
  quorvel::report::EntryFilter f{filter.code, filter.date, filter.market, filter.llm_client_type};
  std::map<std::int64_t, Outline> out;
  for (const auto& e : store.analysis_entries(f)) out.emplace(e.id, Outline{stored_verdict(e.summary), e.action});
  return out;
}

// The verdict and action cells of one listed report: an analysis' own, a summary's verdict from its
// text, nothing for a market brief.
std::pair<std::string, std::string> outline_cells(const StoredReport& r, const std::map<std::int64_t, Outline>& known) {
  if (r.kind == quorvel::report::ReportKind::summary) return {or_dash(stored_verdict(r.content)), "-"};
  const auto o = known.find(r.id);
  if (r.kind != quorvel::report::ReportKind::analysis || o == known.end()) return {"-", "-"};
  return {or_dash(o->second.verdict), or_dash(o->second.action)};
}

int list_reports(SqlReportStore& store, const ReportFilter& filter, bool json) {
  const auto reports = store.list_reports(filter);
  if (json) {
    Json arr = Json::array();
    for (const auto& r : reports) arr.push_back(to_json(r, false));
    fmt::print("{}\n", dump(arr));
    return 0;
  }
  if (reports.empty()) {
    fmt::print(stderr, "没有符合条件的报告 (报告目录 {})\n", store.directory().string());
    return 0;
  }
  const auto known = filter.kind == quorvel::report::ReportKind::solvara ? std::map<std::int64_t, Outline>{}
                                                                        : outlines(store, filter);
  std::vector<std::vector<std::string>> rows;
  for (const auto& r : reports) {
    const auto [verdict, action] = outline_cells(r, known);
    rows.push_back({std::to_string(r.id), std::string(quorvel::report::kind_name(r.kind)), or_dash(r.analysis_date),
                    or_dash(r.stock_code), or_dash(r.stock_name), verdict, action, r.market_type.value_or("-"),
                    or_dash(r.llm_client_type), r.file.value_or("(未写出)")});
  }
  std::cout.flush();
  quorvel::print_aligned_table(std::cout, {"ID", "类型", "日期", "代码", "名称", "结论", "操作", "市场", "模型", "文件"}, rows);
  std::cout.flush();
  fmt::print(stderr, "共 {} 条 (最多显示 {} 条，可用 --limit 调整)\n", reports.size(), filter.limit);
  return 0;
}

// The page of every analysis that has none (every one with --rebuild), then index.html and
// ledger.html. The charts read the bars the local store holds.
int write_pages(SqlReportStore& store, bool rebuild) {
  setenv("TARNEL_ONLINE", "0", 1);
  tarnel::online::install_market_data();
  const bool tty = ::isatty(STDERR_FILENO) != 0;
  const auto written = quorvel::pages::write_all_pages(store, rebuild, [&](std::size_t done, std::size_t total) {
    if (tty && (done % 50 == 0 || done == total)) fmt::print(stderr, "\r页面 {}/{}", done, total);
    if (tty && done == total) fmt::print(stderr, "\n");
  });
  fmt::print("已写出 {} 个分析页面；索引 {} 份分析: {}\n计划账本: {}\n", written.written, written.index.analyses,
             written.index.index.string(), written.index.ledger.string());
  if (written.failed == 0) return 0;
  fmt::print(stderr, "{} 个页面未能写出 (原因见上方警告)\n", written.failed);
  return 1;
}

int show_report(SqlReportStore& store, std::int64_t id, bool json) {
  const auto r = store.get_report(id);
  if (!r) {
    fmt::print(stderr, "报告 {} 不存在 (可用 quorvel-reports list 查看编号)\n", id);
    return 1;
  }
  if (json) {
    fmt::print("{}\n", dump(to_json(*r, true)));
    return 0;
  }
  fmt::print("# {} {} {} {}\n", quorvel::report::kind_name(r->kind), or_dash(r->stock_code),
             r->market_type.value_or("-"), r->analysis_time);
  fmt::print("名称: {} | 模型: {} / {} | 保存时间: {} | 文件: {}\n\n", or_dash(r->stock_name),
             or_dash(r->llm_client_type), or_dash(r->llm_model), r->created_at, r->file.value_or("(未写出)"));
  std::fwrite(r->content.data(), 1, r->content.size(), stdout);
  if (r->content.empty() || r->content.back() != '\n') std::fputc('\n', stdout);
  return 0;
}

int list_pending(SqlReportStore& store, int limit) {
  const auto messages = store.pending_messages(limit);
  const std::size_t total = store.pending_count();
  if (!messages.empty())
    fmt::print("{:<36}  {:<8}  {:>7}  {:>8}  {:<24}  {}\n", "MESSAGE ID", "TYPE", "REPORT", "ATTEMPTS", "CREATED",
               "LAST ERROR");
  for (const PendingMessage& m : messages) {
    fmt::print("{:<36}  {:<8}  {:>7}  {:>8}  {:<24}  {}\n", m.id, quorvel::report::kind_name(m.kind), m.report_id,
               m.attempts, m.created_at,
               m.claimed_until ? "发送中，租约至 " + *m.claimed_until : m.last_error.value_or("-"));
  }
  fmt::print(stderr, "待投递消息共 {} 条\n", total);
  return 0;
}

// The deliveries of a day (the digest's per channel and edition, the notifier's per message).
int list_deliveries(SqlReportStore& store, const std::string& day) {
  const auto records = store.deliveries(day);
  if (!records.empty())
    fmt::print("{:<16}  {:<7}  {:>8}  {:<24}  {:<24}  {}\n", "CHANNEL", "STATE", "ATTEMPTS", "CLAIMED", "FINISHED",
               "DAY / EDITION · ID · LAST ERROR");
  for (const DeliveryRecord& r : records)
    fmt::print("{:<16}  {:<7}  {:>8}  {:<24}  {:<24}  {} · {}{}\n", or_dash(r.channel),
               quorvel::report::delivery_state_name(r.state), r.attempts, or_dash(r.claimed_at), or_dash(r.finished_at),
               or_dash(r.day), or_dash(r.digest_id), r.last_error.empty() ? "" : " · " + or_dash(r.last_error));
  fmt::print(stderr, "{} 的推送记录共 {} 条\n", day, records.size());
  return 0;
}

int deliver(SqlReportStore& store, const std::optional<std::string>& url) {
  quorvel::report::FlushResult result;
  if (url) {
    quorvel::report::RedisPublisher publisher(quorvel::report::RedisEndpoint::parse(*url));
    result = store.flush_with(publisher);
  } else if (store.has_publisher()) {
    result = store.flush();
  } else {
    const std::size_t pending = store.pending_count();
    if (pending == 0) {
      fmt::print("没有待投递的消息\n");
      return 0;
    }
    // A configured but unusable URL is reported by flush(); an absent one is said here.
    result = store.flush();
    if (result.ok()) {
      fmt::print(stderr, "未设置 QUORVEL_MQ_URL (格式 redis://host:port[/db])，也未给出 --url: {} 条消息留在发件箱\n",
                 pending);
      return 1;
    }
  }
  fmt::print("已投递 {} 条，待投递 {} 条\n", result.delivered, result.pending);
  if (result.in_other_flush > 0)
    fmt::print("其中 {} 条正由另一个投递进程发送 (租约未到期)，由它完成投递\n", result.in_other_flush);
  if (!result.ok()) {
    fmt::print(stderr, "投递失败: {} (未投递的消息保留在发件箱，下次 flush 会重试)\n", result.error);
    return 1;
  }
  return 0;
}

int migrate_store(const quorvel::report::StoreOptions& options, const std::string& target) {
  const std::string shown = quorvel::pg::describe_url(target);
  const auto result = quorvel::report::migrate_to_postgres(options, target);
  fmt::print("已把 {} 中的报告库迁移到 {}:\n", (options.directory / quorvel::report::DATABASE_FILE_NAME).string(), shown);
  for (const auto& [table, rows] : result.rows) fmt::print("  {:<16} {} 行\n", table, rows);
  fmt::print("设置 REPORT_DB_URL 为该地址后，各命令即使用这个数据库 (原 SQLite 文件保持不变)\n");
  return 0;
}

int run(int argc, char** argv) {
  quorvel::load_quorvel_env();
  CLI::App app{"查看已存储的报告，并把待发送的消息投递到消息队列 (Redis Streams)。\n"
               "报告目录: --dir，否则 REPORT_DIR，否则 TARNEL_CENTER/report，否则项目根目录下的 report。",
               "quorvel-reports"};
  app.require_subcommand(1);
  std::string dir;
  app.add_option("--dir", dir, "报告目录 (默认按 REPORT_DIR / TARNEL_CENTER 规则)");

  ReportFilter filter;
  std::string type_text;
  bool json = false;
  auto* list = app.add_subcommand("list", "列出报告 (最新在前)");
  list->add_option("--code", filter.code, "股票代码，如 sh.600000");
  list->add_option("--date", filter.date, "分析日期 YYYY-MM-DD");
  list->add_option("--market", filter.market, "市场: A, HK, US, ETF");
  list->add_option("--type", type_text, "类型: analysis, summary, solvara")
      ->check(CLI::IsMember({"analysis", "summary", "solvara"}));
  list->add_option("--client", filter.llm_client_type, "LLM 客户端类型，如 deepseek");
  list->add_option("--limit", filter.limit, "最多显示条数")->check(quorvel::integer_range(1, 100000))->capture_default_str();
  list->add_flag("--json", json, "以 JSON 输出");

  std::int64_t id = 0;
  auto* show = app.add_subcommand("show", "显示一份报告的全文");
  show->add_option("id", id, "报告编号 (见 list)")->required();
  show->add_flag("--json", json, "以 JSON 输出");

  int pending_limit = 50;
  auto* pending = app.add_subcommand("pending", "列出待投递的消息及其错误与尝试次数");
  pending->add_option("--limit", pending_limit, "最多显示条数")
      ->check(quorvel::integer_range(1, 100000))
      ->capture_default_str();

  std::optional<std::string> url;
  auto* flush = app.add_subcommand(
      "flush", "投递待发送的消息；投递失败时退出码为 1 (正由另一个投递进程发送的消息由它完成，退出码仍为 0)");
  flush->add_option("--url", url, "Redis 地址 redis://host:port[/db] (默认 QUORVEL_MQ_URL)");
  int timeout_s = 300;
  flush->add_option("--timeout", timeout_s, "本次投递最多用时 (秒)，超时后其余消息留待下次")
      ->check(quorvel::integer_range(1, 86400))
      ->capture_default_str();

  std::string day;
  auto* deliveries = app.add_subcommand("deliveries", "列出某日的推送记录 (每日简报与 quorvel-notify 的推送)：渠道、状态、尝试次数、时间与错误");
  deliveries->add_option("day", day, "日期 YYYY-MM-DD")->required()->check(
      [](const std::string& text) { return tarnel::try_parse_date(text) ? std::string() : "日期须为 YYYY-MM-DD: " + text; });

  auto* files = app.add_subcommand("write-files", "为尚无 Markdown 文件或文件已被删除的报告重写文件");

  bool rebuild = false;
  auto* html = app.add_subcommand("html", "写出每份分析的 HTML 页面 (缺少的)，并重写 index.html 与 ledger.html");
  html->add_flag("--rebuild", rebuild, "重写所有分析页面，而不只是缺少的");

  std::string target;
  auto* migrate = app.add_subcommand(
      "migrate", "把报告目录中的 SQLite 报告库 (全部报告、消息、计划结果与推送记录) 复制到 PostgreSQL，供多台机器共用");
  migrate->add_option("--to", target,
                      "目标数据库 postgresql://user:password@host:port/dbname (须尚无报告；默认 REPORT_DB_URL，"
                      "免得密码出现在命令行与进程列表中)");

  if (auto status = quorvel::parse_command_line(app, argc, argv)) return *status;

  try {
    quorvel::report::StoreOptions options;
    options.directory = dir;
    options.flush_budget = std::chrono::seconds(timeout_s);
    if (options.directory.empty()) options.directory = quorvel::report_directory();
    if (*migrate) {
      if (target.empty()) target = quorvel::env_value("REPORT_DB_URL").value_or("");
      if (target.empty()) {
        fmt::print(stderr, "请用 --to 或 REPORT_DB_URL 指定目标 PostgreSQL 数据库\n");
        return 2;
      }
      return migrate_store(options, target);
    }
    options.database_url = quorvel::env_value("REPORT_DB_URL").value_or("");
    const auto db_file = options.directory / quorvel::report::DATABASE_FILE_NAME;
    if (options.database_url.empty() && !std::filesystem::exists(db_file)) {
      // Looking must not create an empty store in a mistyped directory.
      fmt::print(stderr, "报告目录中还没有报告数据库: {} (请检查 --dir 或 REPORT_DIR / TARNEL_CENTER)\n",
                 db_file.string());
      return *flush ? 0 : 1;
    }
    // Looking needs no write access; a folder this user may only read is read as it stands.
    options.read_only = (*list || *show || *pending || *deliveries) && ::access(options.directory.c_str(), W_OK) != 0;
    auto store = quorvel::report::make_default_report_store(options);
    if (*list) {
      if (!type_text.empty()) filter.kind = quorvel::report::parse_kind(type_text);
      return list_reports(*store, filter, json);
    }
    if (*show) return show_report(*store, id, json);
    if (*pending) return list_pending(*store, pending_limit);
    if (*deliveries) return list_deliveries(*store, day);
    if (*flush) return deliver(*store, url);
    if (*html) return write_pages(*store, rebuild);
    if (*files) {
      const auto files = store->write_missing_files(true);
      fmt::print("已写出 {} 个 Markdown 文件\n", files.written);
      if (files.failed == 0) return 0;
      fmt::print(stderr, "{} 个 Markdown 文件未能写出 (原因见上方警告；报告仍在数据库中，修复后再运行 write-files)\n",
                 files.failed);
      return 1;
    }
  } catch (const quorvel::Error& e) {
    fmt::print(stderr, "错误: {}\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return quorvel::run_main("quorvel-reports", [&] { return run(argc, argv); });
}

#pragma once
// The report store with a transactional outbox, on SQLite (one machine) or PostgreSQL (several
// machines sharing one store; store_connection.h holds what differs between the two).
//
// Files in the report directory:
//   reports.sqlite3 (+ -wal, -shm)   every stored report and the outbox of its messages (SQLite)
//   <date>/<code>_<kind>_<client>.md the latest report of that code, kind and client for people to
//                                    read; <date>/solvara_<market>_<client>.md for a market brief
//
// A save writes the report row and its message row in one transaction, then writes the Markdown file
// (temporary file + rename). A failed file write is logged and retried by later flushes; it never
// undoes the stored report. flush() hands pending messages to the publisher in batches and marks
// each delivered or records its error and attempt count; it stops after a bounded time.
//
// Flushes may overlap (threads, processes: every command flushes when it ends). Each flush claims
// a batch before sending it: in the transaction that selects the batch it writes its own token and
// a lease end into the rows, and it skips rows whose lease still runs. Only the holder of the claim
// records the outcome; a crashed flusher's batch is taken over once its lease has run out. A lease
// that runs out under a slow but live flusher can still let a message go out twice; the Redis
// publisher's deduplication by message id turns that second send into a no-op.
//
// An analysis and its summary can be saved in one transaction. While a run analyses an
// instrument-day it holds a claim on it (analysis_claims: owner and lease end), which other runs
// respect, so that two runs never pay for the same analysis.
//
// The daily digest goes to each configured channel once a day: a run claims the (channel, day) in
// the deliveries table inside one write transaction before it sends, and records there whether the
// send went out (deliveries.cpp).
//
// Several processes may use one report directory at once: SQLite's WAL mode and a busy timeout
// serialise their writes. On PostgreSQL every claim locks what it reads (flushers take different
// rows with SKIP LOCKED), so processes on several machines share one store the same way; when the
// server restarts, operations wait for it (StoreOptions::server_wait) and go on.
// Thread-safe: one connection guarded by a mutex; one flush of a store at a time, so its publisher
// (and the publisher's one broker connection) serves one flush at a time.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "contracts/report_store.h"
#include "quorvel/report/page_rows.h"
#include "quorvel/report/plan_ledger.h"
#include "quorvel/report/publisher.h"
#include "quorvel/report/store_connection.h"
#include "quorvel/report/stored_report.h"
#include "quorvel/utils/sqlite_db.h"

namespace quorvel::report {

using sqlite::DatabaseBusy;
using store::RelaxedSync;
using store::Statement;
using store::Transaction;

// How long a flusher's claim on a batch of outbox messages lasts. A batch goes out in one pipelined
// round trip (milliseconds on a local broker, the command timeout of a few seconds at worst), and a
// flush gives up on a batch after half its lease, so a live flusher never loses its claim; a crashed
// flusher's batch waits this long before another flusher takes it over.
inline constexpr std::chrono::milliseconds DEFAULT_OUTBOX_LEASE{60000};

// How long flush() leaves the broker alone after it kept a flush waiting until a time-out.
inline constexpr std::chrono::seconds UNRESPONSIVE_BROKER_PAUSE{30};

struct StoreOptions {
  std::filesystem::path directory;                         // the report directory; created when missing
  int busy_timeout_ms = 15000;                             // wait for another writer before "database is locked"
  bool write_files = true;                                 // Markdown file per report
  std::size_t flush_batch = 256;                           // messages per pipelined round trip to the broker
  std::chrono::milliseconds flush_budget{20000};           // total time one flush may take
  std::chrono::milliseconds lease = DEFAULT_OUTBOX_LEASE;  // claim on a batch being sent
  // Only look: the database is opened for reading (also in a folder this process may not write)
  // and is neither created nor upgraded; saves and flushes fail.
  bool read_only = false;
  // A PostgreSQL database (postgresql://user:password@host:port/db) instead of reports.sqlite3 in
  // the directory, which then holds only the Markdown files.
  std::string database_url{};
  // How long an operation waits for a PostgreSQL server whose connection broke before it fails.
  std::chrono::milliseconds server_wait{120000};
};

inline constexpr const char* DATABASE_FILE_NAME = "reports.sqlite3";

class SqlReportStore final : public ReportStore {
 public:
  // Opens or creates the database. `publisher` may be null (no broker configured); then
  // `broker_problem` may say why (an unusable QUORVEL_MQ_URL), and flush() reports it.
  // Throws RuntimeError naming the directory when it cannot be created, written or opened.
  explicit SqlReportStore(StoreOptions options, std::shared_ptr<MessagePublisher> publisher = nullptr,
                          std::string broker_problem = {});
  ~SqlReportStore() override;

  bool exists(const std::string& code, const std::string& date, const std::string& llm_client_type) override;
  void save_analysis_report(const AnalysisReport& report) override;
  void save_summary_report(const SummaryReport& report) override;
  void save_solvara(const SolvaraReport& report) override;
  FlushResult flush() override;
  void save_analysis_with_summary(const AnalysisReport& analysis, const SummaryReport& summary) override;
  std::optional<StoredAnalysis> stored_analysis(const AnalysisKey& key) override;
  bool claim_analysis(const AnalysisKey& key, const std::string& owner, std::chrono::milliseconds lease) override;
  void release_analysis(const AnalysisKey& key, const std::string& owner) override;
  DeliveryClaim claim_delivery(const DeliveryKey& key, const std::string& digest_id,
                               const DeliveryClaimRules& rules) override;
  bool finish_delivery(const DeliveryKey& key, const std::string& owner, bool sent, const std::string& error) override;
  std::vector<DeliveryRecord> deliveries(const std::string& day) override;
  std::optional<SharedBrief> shared_brief(const BriefKey& key) override;
  void save_shared_brief(const BriefKey& key, const SharedBrief& brief) override;
  std::unique_ptr<SharedLock> brief_lock(const BriefKey& key) override;

  // Delivers pending messages through `publisher` (the tool's --url, tests). Waits while another
  // flush of this store is under way. flush() instead returns at once when one is (what it would
  // send goes with that flush or the next), so that threads never queue behind a slow broker.
  FlushResult flush_with(MessagePublisher& publisher);

  std::vector<StoredReport> list_reports(const ReportFilter& filter);
  std::optional<StoredReport> get_report(std::int64_t id);
  std::vector<PendingMessage> pending_messages(int limit);
  std::size_t pending_count();
  // Writes the Markdown file of every report that has none yet and, with `check_disk`, of every
  // report whose file is gone or empty (the newest report of each file). A file that cannot be
  // written is logged and counted.
  struct FilesWritten {
    std::size_t written = 0;
    std::size_t failed = 0;
  };
  FilesWritten write_missing_files(bool check_disk = false);

  // The plan ledger (plan_ledger.h). The latest analysis of each instrument-day and client that
  // holds a decision and has no final result yet, oldest day first.
  std::vector<StoredPlan> plans_to_score(const PlanFilter& filter);
  // Stores the results with one "score" message each, in one transaction; a result already stored
  // for its analysis is left as it is (an update run twice at once scores a plan once).
  std::size_t save_plan_results(std::span<const PlanResult> results);
  // The stored results with their plans, oldest day first.
  std::vector<ScoredPlan> scored_plans(const PlanFilter& filter);

  // The report pages (page_rows.h). The analysis `id` with what its page shows; nothing when no
  // analysis has that id.
  std::optional<PageReport> page_report(std::int64_t id);
  // The id of the latest analysis of `key`; nothing when none is stored.
  std::optional<std::int64_t> latest_analysis_id(const AnalysisKey& key);
  // The latest analysis of every instrument-day and client the filter selects, newest day first.
  std::vector<AnalysisEntry> analysis_entries(const EntryFilter& filter = {});

  const std::filesystem::path& directory() const { return options_.directory; }
  std::filesystem::path database_file() const { return options_.directory / DATABASE_FILE_NAME; }
  // The database for messages: its file, or its URL without the password.
  const std::string& describe_database() const;
  bool shared_database() const { return db_->shared(); }
  bool has_publisher() const { return publisher_ != nullptr; }

 private:
  // One flush; flush_mutex_ held.
  FlushResult deliver(MessagePublisher& publisher);
  // A report row ready to be inserted with its queue message.
  struct PendingSave {
    StoredReport row;
    std::optional<std::string> decision;     // the decision column (analyses only)
    std::optional<std::string> plan_checks;  // the plan_checks column (analyses only)
    std::optional<std::string> levels;       // the prescreen_levels column (analyses only)
    std::string message_id;
    std::function<std::string(std::int64_t report_id, const std::string& created_at)> payload;
  };
  static PendingSave analysis_save(const AnalysisReport& report);
  static PendingSave summary_save(const SummaryReport& report);
  // Inserts the rows and their messages in one transaction, then writes their Markdown files.
  void store(std::span<PendingSave> saves);
  // One row and its message, inside the caller's transaction (mutex_ held).
  std::int64_t insert_report(const PendingSave& save);
  // Writes the report's Markdown file unless a newer report owns it; false when the write failed
  // (logged).
  bool write_file(StoredReport& report);
  bool newer_report_owns(std::int64_t id, const std::string& rel);
  // Whether every save's message is stored already (a transaction that committed just before its
  // connection broke), with the report ids filled in.
  bool stored_before(std::span<PendingSave> saves);
  // One round trip's worth of pending messages and their outbox positions.
  struct Batch {
    std::vector<std::int64_t> seqs;
    std::vector<OutgoingMessage> messages;
  };
  // Claims for `owner` up to one batch of unclaimed pending messages with after < seq <= last.
  Batch claim_batch(const std::string& owner, std::int64_t after, std::int64_t last);
  // What recording one batch's outcomes found.
  struct Recorded {
    std::size_t failed = 0;
    std::size_t duplicates = 0;   // the broker already held them from an earlier attempt
    std::size_t lost_claims = 0;  // another flusher took them over; their outcome was theirs to record
  };
  // Marks each message still claimed by `owner` delivered or failed (attempts, error) in one
  // transaction and frees its claim.
  Recorded record_outcomes(const std::string& owner, const Batch& batch, const BatchOutcome& outcome,
                           FlushResult& result);
  // Frees the claims `owner` still holds (after its outcomes could not be recorded); never throws.
  void release_claims(const std::string& owner) noexcept;
  // Pending messages under a running claim of another flusher.
  std::size_t claimed_elsewhere(const std::string& owner);
  void log_flush(const MessagePublisher& publisher, const FlushResult& result, const Recorded& sum,
                 std::size_t elsewhere);
  // The delivery `key` as stored (mutex_ held).
  std::optional<DeliveryRecord> read_delivery(const DeliveryKey& key);
  // Whether the claim `owner` holds the delivery `key` (mutex_ held).
  bool held_by(const DeliveryKey& key, const std::string& owner);
  // Runs `work` under mutex_ on the connection, again after a broken connection came back.
  template <class Work>
  auto locked(Work&& work);

  StoreOptions options_;
  std::shared_ptr<MessagePublisher> publisher_;
  std::string broker_problem_;
  std::mutex flush_mutex_;  // one flush at a time; taken before mutex_, never while holding it
  std::chrono::steady_clock::time_point quiet_until_{};  // flush() skips the broker until then (flush_mutex_)
  std::mutex mutex_;                                     // guards db_
  std::unique_ptr<store::Connection> db_;
};

template <class Work>
auto SqlReportStore::locked(Work&& work) {
  std::lock_guard lock(mutex_);
  using Result = std::invoke_result_t<Work&, bool>;
  if constexpr (std::is_void_v<Result>) {
    db_->run(work);
  } else {
    std::optional<Result> out;
    db_->run([&](bool retried) { out.emplace(work(retried)); });
    return std::move(*out);
  }
}

}  // namespace quorvel::report

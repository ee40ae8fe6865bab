// tulvar-run: runs one flow from the command line, for CI and for bulk tests spread
// over many machines.
//   tulvar-run [options] FILE           FILE "-" reads standard input; a FILE ending in
//                                       ".tulvar" is a package, opened with this
//                                       installation's package key
//   tulvar-run merge REPORT... [options] folds the reports of a sharded run into one
// Standard output carries only the flow's result (or, for merge without --report, the
// merged report); progress, summaries and errors go to standard error.
// Exit status: 0 ran; 1 the run failed; 2 bad file or usage; 3 a threshold broke, or a
// check failed and no threshold on checks was given; 130 SIGINT or SIGTERM cancelled the run.
#include <CLI/CLI.hpp>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/builder_package.h"
#include "base/ascii.h"
#include "app/startup.h"
#include "configuration/environments.h"
#include "controller/node.h"
#include "controller/python_server.h"
#include "controller/variables.h"
#include "json/codec.h"
#include "models/builder.h"
#include "report/console.h"
#include "report/junit.h"
#include "report/run_report.h"
#include "report/threshold.h"
#include "utils/crypto.h"
#include "utils/fs.h"
#include "utils/strings.h"
#include "utils/variables.h"

#ifndef TULVAR_VERSION
#define TULVAR_VERSION "0.0.0"
#endif

namespace {

using namespace tulvar;
using Clock = std::chrono::steady_clock;

constexpr int kExitRan = 0;
constexpr int kExitRunFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitThreshold = 3;
constexpr int kExitCancelled = 130;  // as a shell reports a program ended by SIGINT
constexpr mode_t kOutputFileMode = 0644;

void say(const std::string& line) { std::cerr << "tulvar-run: " << line << "\n"; }

// Names every check that failed, wherever it ran. True when there was one.
bool sayFailedChecks(const report::RunReport& result) {
  bool any = false;
  auto sayAll = [&](const std::vector<report::CheckReport>& checks, const std::string& where) {
    for (const report::CheckReport& c : checks) {
      if (c.Failed == 0) continue;
      any = true;
      say("check \"" + c.Name + "\" of EndPoint \"" + (c.NodeName.empty() ? c.Node : c.NodeName) + "\"" + where +
          " failed " + std::to_string(c.Failed) + " of " + std::to_string(c.Passed + c.Failed) +
          " times, the first: " + c.FirstMessage);
    }
  };
  for (const report::NodeReport& node : result.Nodes) sayAll(node.Checks, "");
  for (const report::LoopReport& loop : result.Loops) {
    sayAll(loop.Checks, " in loop \"" + (loop.Name.empty() ? loop.ID : loop.Name) + "\"");
  }
  return any || result.ChecksFailed > 0;
}

bool readAll(const std::string& path, std::string& out, std::string& why) {
  if (path == "-") {
    out.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    why = "read error";
    return !std::cin.bad();
  }
  int err = 0;
  Result<std::string> content = utils::ReadFile(path, &err);
  if (!content) {
    why = err != 0 ? utils::ErrnoText(err) : content.error().message();
    return false;
  }
  out = std::move(*content);
  return true;
}

bool isPackage(const std::string& path) {
  static constexpr std::string_view kExt = ".tulvar";
  if (path.size() <= kExt.size()) return false;
  return EqualFoldAscii(std::string_view(path).substr(path.size() - kExt.size()), kExt);
}

// "I/N": the 0-based index I of N shards.
Result<controller::LoopShard> parseShard(const std::string& text) {
  static const std::regex form(R"(([0-9]{1,9})/([0-9]{1,9}))");
  std::smatch m;
  if (!std::regex_match(text, m, form)) {
    return Fail("--shard " + text + ": expected I/N, the 0-based index I of N shards, as in 0/4");
  }
  controller::LoopShard shard{std::stoull(m[1]), std::stoull(m[2])};
  if (shard.Count == 0) return Fail("--shard " + text + ": the number of shards must be at least 1");
  if (shard.Index >= shard.Count) {
    return Fail("--shard " + text + ": the index must be below the number of shards, 0 to " +
                std::to_string(shard.Count - 1));
  }
  return shard;
}

// An output file must be writable before a long run starts, not found wanting after it.
Error checkWritable(const std::string& option, const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path parent = fs::path(path).parent_path().empty() ? fs::path(".") : fs::path(path).parent_path();
  if (fs::path(path).filename().empty()) return Fail(option + " " + path + ": not a file name");
  if (::access(parent.c_str(), W_OK) != 0) return Fail(option + " " + path + ": " + utils::ErrnoText(errno));
  std::error_code ec;
  if (fs::is_directory(path, ec)) return Fail(option + " " + path + ": is a folder");
  return {};
}

// What both the run and the merge may write and check.
struct Outputs {
  std::string report;
  std::string junit;
  std::vector<std::string> thresholdTexts;
  std::vector<report::Threshold> thresholds;
  bool progress = false;
  bool quiet = false;

  // Reads the thresholds and checks the output files; a usage error on failure.
  Error Prepare() {
    for (const std::string& text : thresholdTexts) {
      Result<report::Threshold> t = report::ParseThreshold(text);
      if (!t) return t.error();
      thresholds.push_back(std::move(*t));
    }
    if (!report.empty()) {
      if (Error e = checkWritable("--report", report)) return e;
    }
    if (!junit.empty()) {
      if (Error e = checkWritable("--junit", junit)) return e;
    }
    return {};
  }
  bool Recording() const { return !report.empty() || !junit.empty() || !thresholds.empty() || ShowProgress(); }
  bool ShowProgress() const { return !quiet && (progress || ::isatty(STDERR_FILENO) == 1); }

  // Thresholds, summary and files for a finished run or merge; returns the exit status.
  int Finish(const report::RunReport& result, int status) const {
    std::vector<report::ThresholdOutcome> outcomes = report::CheckThresholds(thresholds, result);
    if (ShowProgress()) std::cerr << report::SummaryTable(result);
    bool broken = false;
    for (const report::ThresholdOutcome& o : outcomes) {
      if (o.Passed) continue;
      broken = true;
      say("threshold " + o.Rule->Text + " broken: " + o.Detail);
    }
    if (!report.empty()) {
      Result<std::string> text = json::Encode(result, json::Style::Indented);
      Error e = text ? utils::WriteFileAtomic(report, *text, kOutputFileMode) : text.error();
      if (e) {
        say("cannot write the report " + report + ": " + e.message());
        return kExitUsage;
      }
    }
    if (!junit.empty()) {
      if (Error e = utils::WriteFileAtomic(junit, report::JUnitXml(result, outcomes), kOutputFileMode)) {
        say("cannot write the JUnit file " + junit + ": " + e.message());
        return kExitUsage;
      }
    }
    // A failed check fails the run as a broken threshold does, unless a threshold on
    // checks says how many may fail.
    const bool checksGate = std::any_of(thresholds.begin(), thresholds.end(), report::IsChecksThreshold);
    if (sayFailedChecks(result) && !checksGate) broken = true;
    if (status == kExitRan && broken) return kExitThreshold;
    return status;
  }
};

// The live progress line, redrawn in place on a terminal and written as plain lines
// elsewhere, until Stop.
class ProgressPrinter {
 public:
  ProgressPrinter(const report::RunRecorder& recorder, const controller::RunContext& ctx, bool terminal)
      : recorder_(recorder), ctx_(ctx), terminal_(terminal), started_(Clock::now()), thread_([this] { loop(); }) {}
  ~ProgressPrinter() { Stop(); }

  void Stop() {
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
      stopped_ = true;
    }
    wake_.notify_all();
    thread_.join();
    if (drawn_ && terminal_) std::cerr << "\r\033[K" << std::flush;
  }

 private:
  void loop() {
    const auto every = terminal_ ? std::chrono::milliseconds(200) : std::chrono::milliseconds(1000);
    std::unique_lock lock(mu_);
    while (!wake_.wait_for(lock, every, [this] { return stopped_; })) {
      const report::RunRecorder::Progress p = recorder_.Snapshot();
      if (p.Planned == 0) continue;  // no loop yet: nothing to count
      std::string line = report::ProgressLine(p, Clock::now() - started_);
      if (std::shared_ptr<const controller::LoadTimeline> load = ctx_.Load()) line += report::LoadLine(load->Seconds());
      std::cerr << (terminal_ ? "\r\033[K" + line : line + "\n") << std::flush;
      drawn_ = true;
    }
  }

  const report::RunRecorder& recorder_;
  const controller::RunContext& ctx_;
  const bool terminal_;
  const Clock::time_point started_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopped_ = false;
  bool drawn_ = false;
  std::thread thread_;
};

// While it lives, what the start-up writes on standard output goes to standard error:
// standard output carries only the result.
class StdoutToStderr {
 public:
  StdoutToStderr() : saved_(::dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    if (saved_.get() >= 0) ::dup2(STDERR_FILENO, STDOUT_FILENO);
  }
  ~StdoutToStderr() {
    std::fflush(stdout);
    if (saved_.get() >= 0) ::dup2(saved_.get(), STDOUT_FILENO);
  }
  StdoutToStderr(const StdoutToStderr&) = delete;
  StdoutToStderr& operator=(const StdoutToStderr&) = delete;

 private:
  utils::UniqueFd saved_;
};

// Where the run's variables come from, from the weakest to the strongest: the
// settings' global variables, the environment (--env, else the active one), the
// env files, the secret files, then --var and --secret one by one.
struct VariableOptions {
  std::string environment;
  std::vector<std::string> envFiles;
  std::vector<std::string> secretFiles;
  std::vector<std::string> vars;
  std::vector<std::string> secrets;
  bool strict = false;

  Result<utils::Variables> Resolve() const {
    const std::shared_ptr<const configuration::AppConfig> settings = configuration::Active();
    const std::shared_ptr<const configuration::Environments> envs = configuration::ActiveEnvironments();
    utils::Variables out;
    if (environment.empty()) {
      out = configuration::ResolveVariables(*settings, *envs);
    } else {
      Result<utils::Variables> named = configuration::ResolveVariables(*settings, *envs, environment);
      if (!named) return Fail("--env " + environment + ": no such environment" + known(*envs));
      out = std::move(*named);
    }
    for (const auto& [files, option, sensitive] :
         {std::tuple{&envFiles, "--env-file", false}, std::tuple{&secretFiles, "--secret-file", true}}) {
      for (const std::string& file : *files) {
        std::string text, why;
        if (!readAll(file, text, why)) return Fail(std::string(option) + " " + file + ": " + why);
        Result<utils::Variables> parsed = utils::ParseEnvFile(text, sensitive);
        if (!parsed) return Fail(std::string(option) + " " + file + ": " + parsed.error().message());
        for (auto& [name, var] : *parsed) out[name] = std::move(var);
      }
    }
    for (const auto& [list, option, sensitive] :
         {std::tuple{&vars, "--var", false}, std::tuple{&secrets, "--secret", true}}) {
      for (const std::string& text : *list) {
        Result<std::pair<std::string, std::string>> pair = utils::ParseAssignment(text);
        // The option's text is not repeated: it may be a secret.
        if (!pair) return Fail(std::string(option) + ": " + pair.error().message());
        out[pair->first] = utils::Variable{std::move(pair->second), sensitive};
      }
    }
    return out;
  }

 private:
  static std::string known(const configuration::Environments& envs) {
    if (!envs.Items || envs.Items->empty()) return " (none is defined)";
    std::string names;
    for (const auto& [name, env] : *envs.Items) names += (names.empty() ? "" : ", ") + name;
    return " (defined: " + names + ")";
  }
};

// Says which references nothing defines. Under --strict-vars that stops the run
// before it starts (true); otherwise they are sent as written.
bool reportUndefined(const models::Builder& doc, const utils::Variables& vars, bool strict) {
  const std::vector<controller::UndefinedReference> undefined = controller::FindUndefined(doc, vars);
  for (const controller::UndefinedReference& ref : undefined) {
    say("node \"" + ref.NodeName + "\" (" + ref.NodeID + "): variable {{" + ref.Name + "}} is not defined" +
        (strict ? "" : "; sent as written"));
  }
  if (strict && !undefined.empty()) {
    say("--strict-vars: not started, " + std::to_string(undefined.size()) +
        (undefined.size() == 1 ? " variable is" : " variables are") + " not defined");
    return true;
  }
  return false;
}

// A load for every ForNode of one run, from the command line.
struct LoadOverride {
  int64_t workers = 0;
  double rate = 0;
  bool Set() const { return workers > 0 || rate > 0; }
};

// Puts the override into every ForNode's "load": --workers makes mode "workers";
// --rate makes mode "rate" at that rate, without stages, its share when the run is
// one of several shards. Other settings of a node's load (its time limit, keeping
// records, its largest pool) stay.
void applyLoad(models::Builder& doc, const LoadOverride& load, const controller::LoopShard& shard) {
  if (!load.Set() || !doc.Nodes) return;
  for (models::Nodes& node : *doc.Nodes) {
    if (node.Type != "ForNode") continue;
    if (!node.Config.is_object()) node.Config = json::Value::object();
    json::Value& setting = node.Config["load"];
    if (!setting.is_object()) setting = json::Value::object();
    if (load.rate > 0) {
      setting["mode"] = "rate";
      setting["rate"] = load.rate / static_cast<double>(std::max<uint64_t>(shard.Count, 1));
      setting.erase("stages");
      if (load.workers > 0) setting["maxWorkers"] = static_cast<double>(load.workers);
    } else {
      setting["mode"] = "workers";
      setting["workers"] = static_cast<double>(load.workers);
    }
  }
}

int runFlow(const std::string& path, const std::string& shardText, Outputs& out, const VariableOptions& varOpts,
            const LoadOverride& load) {
  // SIGINT and SIGTERM cancel the run: one thread waits for them, every other thread
  // (all started after this) keeps them blocked. One that comes before the run
  // starts waits until then and cancels it at once.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  controller::LoopShard shard;
  if (!shardText.empty()) {
    Result<controller::LoopShard> parsed = parseShard(shardText);
    if (!parsed) {
      say(parsed.error().message());
      return kExitUsage;
    }
    shard = *parsed;
  }
  if (Error e = out.Prepare()) {
    say(e.message());
    return kExitUsage;
  }
  std::string text, why;
  if (!readAll(path, text, why)) {
    say("cannot read " + path + ": " + why);
    return kExitUsage;
  }
  // The program's own start: the settings (time-outs, Python) and the Python runner.
  {
    StdoutToStderr startup;
    if (Error e = app::PrepareBackend()) {
      say(e.message());
      return kExitRunFailed;
    }
  }
  // A package file holds the raw sealed bytes; the opening takes them as base64,
  // the form they travel in over the bridge.
  Result<models::Builder> doc = isPackage(path) ? app::ImportBuilderSecure(utils::Base64Encode(text))
                                                : json::DecodeText<models::Builder>(text);
  if (!doc) {
    say(path + " is not a flow document: " + doc.error().message());
    return kExitUsage;
  }
  Result<utils::Variables> vars = varOpts.Resolve();
  if (!vars) {
    say(vars.error().message());
    return kExitUsage;
  }
  if (reportUndefined(*doc, *vars, varOpts.strict)) return kExitUsage;
  applyLoad(*doc, load, shard);

  const bool recording = out.Recording();
  std::optional<report::RunRecorder> recorder;
  std::string digest;
  if (recording) {
    recorder.emplace();
    digest = report::FlowDigest(*doc);
  }
  const std::string flowName = doc->Name;
  controller::RunHooks hooks{shard, recorder ? &*recorder : nullptr};
  // Made after the start-up above: the run takes the settings as they are now.
  // Static: the signal thread may still hold it while the program exits.
  static controller::RunContext ctx;
  ctx.Hooks = &hooks;
  ctx.SetVariables(std::move(*vars));
  std::thread([stopSignals] {
    int sig = 0;
    while (sigwait(&stopSignals, &sig) != 0) {
    }
    ctx.Cancel();
  }).detach();

  std::optional<ProgressPrinter> progress;
  if (recorder && out.ShowProgress()) progress.emplace(*recorder, ctx, ::isatty(STDERR_FILENO) == 1);
  const json::Time started = json::Time::Now();
  const Clock::time_point t0 = Clock::now();
  Result<std::string> result = controller::RunFlow(*doc, ctx);
  const Clock::duration took = Clock::now() - t0;
  if (progress) progress->Stop();
  controller::StopPythonServers();  // the warm interpreters end with the run

  int status = kExitRan;
  Error runErr;
  if (result) {
    std::cout << *result << "\n" << std::flush;
  } else {
    runErr = result.error();
    std::cerr << runErr.message() << "\n";
    status = ctx.Cancelled() ? kExitCancelled : kExitRunFailed;
  }
  if (!recorder) {
    // No report asked for: failed checks are still named, and still fail the run.
    report::RunReport checks;
    report::AddChecks(checks, ctx.Checks);
    if (sayFailedChecks(checks) && status == kExitRan) return kExitThreshold;
    return status;
  }
  report::RunReport built = recorder->Build(flowName, digest, shard, started, took, runErr);
  report::AddChecks(built, ctx.Checks);
  return out.Finish(built, status);
}

int mergeReports(const std::vector<std::string>& paths, Outputs& out) {
  if (Error e = out.Prepare()) {
    say(e.message());
    return kExitUsage;
  }
  std::vector<report::RunReport> reports;
  for (const std::string& path : paths) {
    std::string text, why;
    if (!readAll(path, text, why)) {
      say("merge: cannot read " + path + ": " + why);
      return kExitUsage;
    }
    Result<report::RunReport> parsed = report::ParseReport(text);
    if (!parsed) {
      say("merge: " + path + " is not a run report: " + parsed.error().message());
      return kExitUsage;
    }
    reports.push_back(std::move(*parsed));
  }
  Result<report::RunReport> merged = report::Merge(reports, paths);
  if (!merged) {
    say("merge: " + merged.error().message());
    return kExitUsage;
  }
  if (out.report.empty()) {
    Result<std::string> text = json::Encode(*merged, json::Style::Indented);
    if (text) std::cout << *text << "\n" << std::flush;
  }
  return out.Finish(*merged, merged->Outcome == "passed" ? kExitRan : kExitRunFailed);
}

void addOutputOptions(CLI::App& cmd, Outputs& out, bool merge) {
  cmd.add_option("--report", out.report,
                 merge ? "write the merged report (JSON) to this file instead of standard output"
                       : "write a JSON run report to this file");
  cmd.add_option("--junit", out.junit, "write JUnit XML to this file");
  cmd.add_option("--threshold", out.thresholdTexts,
                 "a limit on the measured EndPoints, as p95<250, errors==0, error_rate<0.01 or NAME:p99<=1000, "
                 "or on checks, as checks>=0.99 or NAME:checks_failed==0; breaking one exits with 3 (repeatable)")
      ->take_last()
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  CLI::Option* progress =
      cmd.add_flag("--progress", out.progress, "show progress and the summary on standard error even when it is not a terminal");
  cmd.add_flag("--quiet", out.quiet, "show no progress and no summary")->excludes(progress);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"Runs a flow document (JSON, or a .tulvar package) and prints its result.", "tulvar-run"};
  cli.set_version_flag("--version", std::string("tulvar-run ") + TULVAR_VERSION);
  const std::string thresholds =
      "Thresholds: [ENDPOINT:]METRIC OP NUMBER with METRIC one of p50 p90 p95 p99 min mean max (ms), count,\n"
      "errors, error_rate, checks (the share of check evaluations that passed), checks_failed, or [LOOP:]METRIC\n"
      "with METRIC rps (iterations started per second) or late (late starts) of a loop under load, and OP one of\n"
      "< <= > >= == !=. Without ENDPOINT, checks and checks_failed count every check of the run.";
  cli.footer(
      "Exit status: 0 ran, 1 the run failed, 2 bad file or usage (or --strict-vars found an undefined variable),\n"
      "3 a threshold broke or a check failed (a threshold on checks, when given, decides instead),\n"
      "130 cancelled by SIGINT or SIGTERM.\n"
      "Variables, from the weakest: the settings' global ones, the environment, --env-file, --secret-file,\n"
      "--var, --secret. {{NAME}} in a request is replaced by its value; other names are sent as written.\n" +
      thresholds);

  std::string file, shard;
  Outputs runOut;
  cli.add_option("FILE", file, "the flow document; - reads standard input");
  cli.add_option("--shard", shard, "run only the iterations of every loop whose index modulo N is I (I/N, 0-based)");
  LoadOverride load;
  cli.add_option("--workers", load.workers,
                 "run every loop on N workers at once (with --rate: the most workers the schedule may use)")
      ->check(CLI::Range(int64_t{1}, int64_t{100000}));
  cli.add_option("--rate", load.rate,
                 "start every loop's iterations at R per second (divided among the shards with --shard)")
      ->check(CLI::PositiveNumber);
  addOutputOptions(cli, runOut, false);
  VariableOptions varOpts;
  cli.add_option("--env", varOpts.environment, "use this environment's variables instead of the active one's");
  // Each takes one value, repeated options add up, and none swallows the flow file.
  auto repeatable = [&](const char* name, std::vector<std::string>& into, const char* help) {
    cli.add_option(name, into, help)
        ->take_last()
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  };
  repeatable("--env-file", varOpts.envFiles, "read variables from a file of NAME=VALUE lines (repeatable)");
  repeatable("--secret-file", varOpts.secretFiles,
             "read sensitive variables from a file of NAME=VALUE lines: never written or shown (repeatable)");
  repeatable("--var", varOpts.vars, "set a variable, NAME=VALUE (repeatable)");
  repeatable("--secret", varOpts.secrets, "set a sensitive variable, NAME=VALUE (repeatable)");
  cli.add_flag("--strict-vars", varOpts.strict, "refuse to start when a request names a variable nothing defines");

  std::vector<std::string> reports;
  Outputs mergeOut;
  CLI::App* merge = cli.add_subcommand("merge", "fold the reports of a sharded run into one");
  // merge runs no flow: its help names no variable options.
  merge->footer("Exit status: 0 merged and passed, 1 the merged run failed, 2 bad report or usage,\n"
                "3 a threshold broke.\n" + thresholds);
  merge->add_option("REPORT", reports, "the shards' reports")->required();
  addOutputOptions(*merge, mergeOut, true);

  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = cli.exit(e);  // help and version on standard output, errors on standard error
    return code == 0 ? kExitRan : kExitUsage;
  }
  if (merge->parsed()) return mergeReports(reports, mergeOut);
  if (file.empty()) {
    say("no flow file given (see --help)");
    return kExitUsage;
  }
  return runFlow(file, shard, runOut, varOpts, load);
}

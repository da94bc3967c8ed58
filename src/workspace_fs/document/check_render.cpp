// The render half of the Office check: LibreOffice converts the file to PDF in a private
// temporary folder under a time limit.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/safe_file.hpp"
#include "base/utf8_lossy.hpp"
#include "process_exec/command_session.hpp"
#include "workspace_fs/document/check.hpp"

namespace workspace_fs::document::check {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kProgramNames[] = {"soffice", "libreoffice"};
// How long a killed run may take to be reaped before the check gives up waiting.
constexpr std::chrono::seconds kReapGrace{10};
// How long output of an ended program is still collected.
constexpr std::chrono::seconds kDrainGrace{2};

// A fresh private folder, removed with its contents when dropped.
class ScratchFolder {
public:
  static std::expected<ScratchFolder, std::error_code> create() {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) {
      return std::unexpected(ec);
    }
    std::string pattern = (base / "orrery-office-check-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    return ScratchFolder(fs::path(pattern));
  }
  ScratchFolder(ScratchFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ScratchFolder& operator=(ScratchFolder&&) = delete;
  ~ScratchFolder() {
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

private:
  explicit ScratchFolder(fs::path p) : path_(std::move(p)) {}
  fs::path path_;
};

// Writes a private scratch file (mode 0600) through the safe-file writer.
std::expected<void, std::error_code> write_private(const fs::path& file, std::string_view data) {
  if (auto written = base::safe_file::replace(file, data); !written) {
    return std::unexpected(std::error_code(written.error().os_error, std::system_category()));
  }
  return {};
}

std::optional<std::string> read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) {
    return std::nullopt;
  }
  return buf.str();
}

std::uint64_t elapsed_ms(Clock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Runs `io` until `done` or `deadline`.
void run_until(boost::asio::io_context& io,
               const bool& done,
               Clock::time_point deadline,
               std::chrono::milliseconds step) {
  while (!done && Clock::now() < deadline) {
    if (io.stopped()) {
      io.restart();
    }
    io.run_for(std::min<Clock::duration>(step, deadline - Clock::now()));
  }
}

struct RunOutcome {
  process_exec::CommandSnapshot snapshot;
  bool timed_out = false;
};

std::expected<RunOutcome, std::string> run_program(std::vector<std::string> argv,
                                                   const RenderSettings& settings,
                                                   Clock::time_point started) {
  boost::asio::io_context io;
  process_exec::CommandSpec spec;
  spec.argv = std::move(argv);
  auto session = process_exec::CommandSession::spawn(io.get_executor(), std::move(spec));
  if (!session) {
    return std::unexpected(session.error().message);
  }
  // Whether the program has exited is all the check waits for; output still in flight then
  // is collected for a short while longer.
  bool exited = false;
  boost::asio::co_spawn(
      io, [s = *session]() -> boost::asio::awaitable<void> { co_await s.wait_for_terminal(false); },
      [&exited](std::exception_ptr) { exited = true; });
  RunOutcome outcome;
  while (!exited) {
    if (Clock::now() - started > settings.time_limit) {
      outcome.timed_out = true;
      stop_tree(*session);
      run_until(io, exited, Clock::now() + kReapGrace, settings.poll);
      break;
    }
    run_until(io, exited, Clock::now() + settings.poll, settings.poll);
  }
  bool drained = false;
  boost::asio::co_spawn(
      io, [s = *session]() -> boost::asio::awaitable<void> { co_await s.wait_for_terminal(true); },
      [&drained](std::exception_ptr) { drained = true; });
  run_until(io, drained, Clock::now() + kDrainGrace, settings.poll);
  outcome.snapshot = session->snapshot();
  return outcome;
}

json unavailable() {
  return json{
      {"renderer", kRendererName}, {"status", kStatusUnavailable}, {"detail", kNotInstalled}};
}

json could_not_run(const std::string& program, std::string_view why, Clock::time_point started) {
  return json{{"renderer", kRendererName},
              {"program", program},
              {"status", kStatusFailed},
              {"detail", fmt::format(kCouldNotRun, why)},
              {"elapsed_ms", elapsed_ms(started)}};
}

}  // namespace

std::optional<fs::path> find_program(const std::optional<std::string>& search_path,
                                     const fs::path& fallback) {
  std::optional<std::string> path = search_path;
  if (!path) {
    if (const char* env = std::getenv("PATH")) {
      path = env;
    }
  }
  std::error_code ec;
  if (path) {
    std::string_view rest = *path;
    while (true) {
      const std::size_t colon = rest.find(':');
      const std::string_view dir = rest.substr(0, colon);
      // An empty entry would mean the current folder; a program is never taken from there.
      if (!dir.empty()) {
        for (const std::string_view name : kProgramNames) {
          const fs::path candidate = fs::path(dir) / name;
          if (fs::is_regular_file(candidate, ec)) {
            return candidate;
          }
        }
      }
      if (colon == std::string_view::npos) {
        break;
      }
      rest.remove_prefix(colon + 1);
    }
  }
  if (fs::is_regular_file(fallback, ec)) {
    return fallback;
  }
  return std::nullopt;
}

std::string profile_url(const fs::path& folder) {
  const std::string text = base::utf8_lossy::decode(folder.native());
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '\\':
        escaped += '/';
        break;
      case ' ':
        escaped += "%20";
        break;
      case '#':
        escaped += "%23";
        break;
      case '%':
        escaped += "%25";
        break;
      default:
        escaped += c;
    }
  }
  return (escaped.starts_with('/') ? "file://" : "file:///") + escaped;
}

void stop_tree(const process_exec::CommandSession& session) {
  // The session holds the leader unreaped until its wait loop sees it end, so the group id
  // cannot have been reused when the signal goes out; the session then reaps the leader.
  session.signal_owned_group(SIGKILL);
}

json render(std::string_view bytes, std::string_view format, const RenderSettings& settings) {
  const auto program = find_program(settings.search_path, settings.fallback_program);
  if (!program) {
    return unavailable();
  }
  const std::string program_text = base::utf8_lossy::decode(program->native());
  const Clock::time_point started = Clock::now();
  auto scratch = ScratchFolder::create();
  if (!scratch) {
    return could_not_run(program_text, scratch.error().message(), started);
  }
  const fs::path& dir = scratch->path();
  const fs::path input = dir / fmt::format("document.{}", format);
  const fs::path out = dir / "out";
  const fs::path profile = dir / "profile";
  for (const auto& [file, data] :
       {std::pair{input, bytes}, std::pair{dir / "stdout.txt", std::string_view()},
        std::pair{dir / "stderr.txt", std::string_view()}}) {
    if (auto w = write_private(file, data); !w) {
      return could_not_run(program_text, w.error().message(), started);
    }
  }
  auto run = run_program({program->string(), "-env:UserInstallation=" + profile_url(profile),
                          "--headless", "--norestore", "--nolockcheck", "--convert-to", "pdf",
                          "--outdir", out.string(), input.string()},
                         settings, started);
  if (!run) {
    return could_not_run(program_text, run.error(), started);
  }
  const auto& snap = run->snapshot;
  // Keep the program's output beside the other traces of the run, then read its tail back.
  (void)write_private(dir / "stdout.txt", snap.stdout_data);
  (void)write_private(dir / "stderr.txt", snap.stderr_data);
  const std::optional<std::string> pdf = read_whole(out / "document.pdf");
  std::string detail;
  for (const char* log : {"stdout.txt", "stderr.txt"}) {
    const std::string t = tail(dir / log);
    if (!t.empty()) {
      detail += detail.empty() ? t : "\n" + t;
    }
  }
  const bool exited =
      !run->timed_out && snap.status.kind == process_exec::CommandStatusKind::Exited;
  const std::string_view status =
      run->timed_out ? kStatusTimeout : classify(exited && snap.status.code == 0, pdf);
  json result = {{"renderer", kRendererName},
                 {"program", program_text},
                 {"status", status},
                 {"exit_code", exited ? json(snap.status.code) : json(nullptr)},
                 {"pdf_bytes", pdf ? pdf->size() : 0}};
  if (status != kStatusRendered) {
    if (status == kStatusPartial) {
      result["pdf_complete"] = pdf && usable_pdf(*pdf);
    }
    if (!detail.empty()) {
      result["detail"] = detail;
    }
  }
  result["elapsed_ms"] = elapsed_ms(started);
  return result;
}

}  // namespace workspace_fs::document::check

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/temp_dir.hpp"
#include "workspace_fs/document/check.hpp"

namespace workspace_fs::document::check {
namespace {

using nlohmann::json;

// A stand-in LibreOffice: records its arguments and input, then runs `action` with $out set to
// the output folder and $in to the input file.
void fake_office(const orrery_testing::TempDir& dir,
                 const std::string& name,
                 const std::string& action) {
  const std::string script =
      "#!/bin/sh\n"
      "printf '%s\\n' \"$@\" > '" +
      (dir.path() / "args.txt").string() +
      "'\n"
      "prev=''; for a in \"$@\"; do [ \"$prev\" = --outdir ] && out=\"$a\"; prev=\"$a\"; "
      "in=\"$a\"; done\n"
      "cp \"$in\" '" +
      (dir.path() / "input.copy").string() + "'\n" + action + "\n";
  dir.write("bin/" + name, script);
  ::chmod((dir.path() / "bin" / name).c_str(), 0755);
}

// A run that ends by itself gets a limit no loaded machine reaches (starting the stand-in shell
// can take seconds then); a run meant to time out gets `kShortLimit`, and never ends by itself.
constexpr std::chrono::milliseconds kAmpleLimit{std::chrono::seconds(60)};
constexpr std::chrono::milliseconds kShortLimit{400};

RenderSettings settings_for(const orrery_testing::TempDir& dir,
                            std::chrono::milliseconds time_limit = kAmpleLimit) {
  RenderSettings s;
  s.search_path = "/nonexistent-folder::" + (dir.path() / "bin").string();
  s.fallback_program = dir.path() / "no-such-program";
  s.time_limit = time_limit;
  s.poll = std::chrono::milliseconds(20);
  return s;
}

TEST(RenderCheck, Outcomes) {
  const std::string complete =
      "mkdir -p \"$out\"; printf '%%PDF-1.7\\nbody\\n%%%%EOF\\n' > \"$out/document.pdf\"";
  struct Case {
    std::string_view name;
    std::string action;
    json expected;  // fields compared besides program and elapsed_ms
    std::chrono::milliseconds time_limit = kAmpleLimit;
  };
  const Case cases[] = {
      {"rendered",
       complete + "; echo 'javaldx: noise' >&2; echo converted",
       {{"renderer", "libreoffice"}, {"status", "rendered"}, {"exit_code", 0}, {"pdf_bytes", 20}}},
      {"no pdf",
       "echo 'Error: source file could not be loaded' >&2; exit 0",
       {{"renderer", "libreoffice"},
        {"status", "failed"},
        {"exit_code", 0},
        {"pdf_bytes", 0},
        {"detail", "Error: source file could not be loaded"}}},
      {"pdf beside a failure",
       complete + "; echo out; echo err >&2; exit 3",
       {{"renderer", "libreoffice"},
        {"status", "partial"},
        {"exit_code", 3},
        {"pdf_bytes", 20},
        {"pdf_complete", true},
        {"detail", "out\nerr"}}},
      {"cut pdf",
       "mkdir -p \"$out\"; printf '%%PDF-1.7\\nbo' > \"$out/document.pdf\"",
       {{"renderer", "libreoffice"},
        {"status", "partial"},
        {"exit_code", 0},
        {"pdf_bytes", 11},
        {"pdf_complete", false}}},
      {"timeout",
       "exec sleep 30",
       {{"renderer", "libreoffice"},
        {"status", "timeout"},
        {"exit_code", nullptr},
        {"pdf_bytes", 0}},
       kShortLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orrery_testing::TempDir dir;
    fake_office(dir, "libreoffice", c.action);
    json r = render("PK-bytes", "xlsx", settings_for(dir, c.time_limit));
    EXPECT_EQ(r["program"], (dir.path() / "bin" / "libreoffice").string());
    ASSERT_TRUE(r.contains("elapsed_ms"));
    r.erase("program");
    r.erase("elapsed_ms");
    EXPECT_EQ(r, c.expected);
    EXPECT_EQ(dir.read("input.copy"), "PK-bytes");
  }
}

TEST(RenderCheck, CommandLineAndCleanUp) {
  orrery_testing::TempDir dir;
  fake_office(dir, "soffice", "echo \"$out\" > '" + (dir.path() / "outdir.txt").string() + "'");
  fake_office(dir, "libreoffice", "exit 9");
  const json r = render("bytes", "docx", settings_for(dir));
  EXPECT_EQ(r["program"], (dir.path() / "bin" / "soffice").string());
  const std::string args = dir.read("args.txt");
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = args.find('\n', at)) != std::string::npos; at = nl + 1) {
    lines.push_back(args.substr(at, nl - at));
  }
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_TRUE(lines[0].starts_with("-env:UserInstallation=file:///")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("/profile")) << lines[0];
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 7),
            (std::vector<std::string>{"--headless", "--norestore", "--nolockcheck", "--convert-to",
                                      "pdf", "--outdir"}));
  EXPECT_TRUE(lines[7].ends_with("/out"));
  EXPECT_TRUE(lines[8].ends_with("/document.docx"));
  // The private folder is gone once the check returns.
  const std::filesystem::path scratch = std::filesystem::path(lines[8]).parent_path();
  EXPECT_FALSE(std::filesystem::exists(scratch));
}

TEST(RenderCheck, TimeoutKillsTheWholeGroup) {
  orrery_testing::TempDir dir;
  const std::string pid_file = (dir.path() / "child.pid").string();
  fake_office(dir, "soffice", "sleep 30 & echo $! > '" + pid_file + "'; wait");
  const json r = render("bytes", "docx", settings_for(dir, kShortLimit));
  EXPECT_EQ(r["status"], "timeout");
  const std::string pid = dir.read("child.pid");
  ASSERT_FALSE(pid.empty());
  // The grandchild was in the group; once killed it is gone or only awaits its reaper.
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    std::ifstream stat("/proc/" + pid.substr(0, pid.find('\n')) + "/stat");
    std::string text;
    std::getline(stat, text);
    gone = !stat || text.find(") Z") != std::string::npos;
    if (!gone) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  EXPECT_TRUE(gone);
}

TEST(RenderCheck, ExitCountsEvenWhileAHelperLingers) {
  // The program ends at once but leaves a helper holding its output open past the time limit.
  orrery_testing::TempDir dir;
  fake_office(dir, "soffice",
              "mkdir -p \"$out\"; printf '%%PDF-1.7\\n%%%%EOF' > \"$out/document.pdf\"; "
              "(sleep 8) & exit 0");
  // The helper outlives the limit by far, so only counting the exit can make this "rendered".
  RenderSettings s = settings_for(dir);
  s.time_limit = std::chrono::seconds(4);
  const json r = render("bytes", "docx", s);
  EXPECT_EQ(r["status"], "rendered") << r.dump();
}

TEST(RenderCheck, Unavailable) {
  orrery_testing::TempDir dir;
  const json r = render("bytes", "pptx", settings_for(dir));
  EXPECT_EQ(r, json({{"renderer", "libreoffice"},
                     {"status", "unavailable"},
                     {"detail", "LibreOffice (soffice) is not installed on this computer"}}));
  EXPECT_EQ(verdict({{"valid", true}}, r), nullptr);
  EXPECT_EQ(verdict({{"valid", false}}, r), false);
}

TEST(RenderCheck, ProfileUrl) {
  EXPECT_EQ(profile_url("/tmp/a b#c%d/profile"), "file:///tmp/a%20b%23c%25d/profile");
  EXPECT_EQ(profile_url("rel\\x"), "file:///rel/x");
}

}  // namespace
}  // namespace workspace_fs::document::check

// `report` on a stored comparison session: its own page, and the command
// lines that would mix it with runs, refused. The program is started as a
// process, with a store made here: no display.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "made_session_fixture.h"
#include "store.h"

namespace batch {
namespace {

namespace fs = std::filesystem;

class StoreSessionReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/drawbench-session-report-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    store_ = (dir_ / "s.sqlite").string();
    Store store(store_, Store::Access::ReadWrite);
    run_ = store.Save(MadeRun("here", "2026-09-01T08:00:00Z", 7, [](size_t t, size_t k, int32_t cycles) {
      return (t + 1) * (cycles + 1) * (1 + 0.01 * static_cast<double>(k % 3));
    }));
    session_ = store.SaveSession(MadeStoredSession("here", "2026-09-01T10:00:00Z", {1.0, 1.2}));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // drawbench-batch `args` --store the store made here, in the test's
  // directory, with no display and no home of the user's.
  child::Outcome Batch(std::vector<std::string> args) {
    args.insert(args.begin(), DRAWBENCH_BATCH_BIN);
    args.insert(args.end(), {"--store", store_});
    const fs::path out = dir_ / "stdout", err = dir_ / "stderr";
    const fs::path here = fs::current_path();
    fs::current_path(dir_);
    const pid_t pid =
        child::Spawn(args, {"HOME=" + dir_.string(), "XDG_DATA_HOME=" + (dir_ / "data").string()}, out, err);
    fs::current_path(here);
    return child::Finish(pid, out, err);
  }

  fs::path dir_;
  std::string store_, run_, session_;
};

TEST_F(StoreSessionReportTest, ASessionIdGivesTheSessionsOwnPage) {
  for (const std::string& reference : {session_, session_.substr(0, 6)}) {
    const child::Outcome o = Batch({"report", reference, "--output", "page.html"});
    ASSERT_EQ(o.status, 0) << reference << ": " << o.err;
    const std::string page = child::ReadAll(dir_ / "page.html");
    EXPECT_NE(page.find("B against A: 0 faster, 15 slower, 0 unchanged"), std::string::npos) << reference;
  }
  // A run is still reported as a run.
  const child::Outcome run = Batch({"report", run_, "--output", "run.html"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(child::ReadAll(dir_ / "run.html").find("B against A"), std::string::npos);
}

TEST_F(StoreSessionReportTest, ASessionMixedWithRunsOrNotStoredIsRefusedInOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"report", session_, run_}, "name it alone"},
      {{"report", run_, session_.substr(0, 8)}, "name it alone"},
      {{"report", session_, "--baseline", run_}, "name it alone"},
      {{"report", "0123456789abcdef"}, "no stored run or session"},
  };
  for (Case& c : cases) {
    c.args.insert(c.args.end(), {"--output", "refused.html"});
    const child::Outcome o = Batch(c.args);
    EXPECT_EQ(o.status, 2) << c.says << ": " << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(dir_ / "refused.html")) << c.says;
  }
}

}  // namespace
}  // namespace batch

// The result file's promise under signals: a signal that ends the program
// leaves the earlier file and no temporary one; a signal that was ignored
// when the program started costs nothing. Each case runs in a child process,
// which the signal may end.
#include "atomic_file.h"
#include "child_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace batch {
namespace {

namespace fs = std::filesystem;

using child::ReadAll;

std::vector<std::string> Temporaries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string()[0] == '.') names.push_back(entry.path().filename().string());
  return names;
}

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/drawbench-atomic-file.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(AtomicFileTest, ASignalEndsTheWritingCleanlyUnlessItWasIgnored) {
  struct Case {
    int signal;
    bool ignored;
  } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGINT, true}, {SIGTERM, true}, {SIGHUP, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.ignored ? ", ignored" : ""));
    const fs::path target = dir_ / "report.txt";
    std::ofstream(target) << "earlier report";
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int status = 0;
      try {
        std::signal(c.signal, c.ignored ? SIG_IGN : SIG_DFL);
        AtomicFile file(target.string());
        file.Write("new report");  // the temporary file exists from here
        raise(c.signal);
        file.Commit();
      } catch (const AtomicFileError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        status = 4;
      }
      _exit(status);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (c.ignored) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_EQ(ReadAll(target), "new report");
      // The replaced file's permissions, not the umask's.
      EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
      EXPECT_EQ(ReadAll(target), "earlier report");
    }
    EXPECT_EQ(Temporaries(dir_), std::vector<std::string>{});
  }
}

TEST_F(AtomicFileTest, NoFileIsMadeBeforeTheContentIsWritten) {
  // A program that dies on its way (the display gone mid-run) has then left nothing.
  {
    AtomicFile file((dir_ / "report.txt").string());
    EXPECT_TRUE(fs::is_empty(dir_));
    file.Write("content");
    EXPECT_EQ(Temporaries(dir_).size(), 1u);
  }
  EXPECT_TRUE(fs::is_empty(dir_)) << "an uncommitted file is removed";
  // And what cannot be written is still refused at once, naming its option.
  fs::create_directory(dir_ / "dir");
  for (const fs::path& path : {dir_ / "dir", dir_ / "missing" / "chart.svg"}) {
    try {
      AtomicFile file(path.string(), "--chart");
      ADD_FAILURE() << path << " was taken";
    } catch (const AtomicFileError& error) {
      EXPECT_NE(std::string(error.what()).find("--chart file '" + path.string() + "'"), std::string::npos)
          << error.what();
    }
  }
}

}  // namespace
}  // namespace batch

// The display probes against the X server the tests run on (Xvfb, or Xorg
// with the dummy video driver), asked in this process on a connection of the
// test's own, and classified as the batch runner does. Neither server has a
// GPU, and neither is Xwayland.
#include <gtest/gtest.h>

// After gtest: Xlib defines None, Bool and Status as macros.
#include "x11/x11_access.h"

#include <dlfcn.h>
#include <link.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "environment.h"

namespace {

using batch::Rendering;

// Mesa unloads its GL driver when the display closes. A leak inside the
// driver then comes from no module that LeakSanitizer can name, and no
// suppression can match it: the drivers the probe loaded stay for the rest
// of the process.
void KeepGlDriversLoaded() {
  std::vector<std::string> drivers;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* found) {
        const std::string path = info->dlpi_name ? info->dlpi_name : "";
        if (path.find("_dri.so") != std::string::npos) static_cast<std::vector<std::string>*>(found)->push_back(path);
        return 0;
      },
      &drivers);
  for (const std::string& path : drivers) dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

struct Connection {
  Display* display = XOpenDisplay(nullptr);
  ~Connection() {
    KeepGlDriversLoaded();
    if (display) XCloseDisplay(display);
  }
};

std::set<Window> TopLevelWindows(Display* display) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  std::set<Window> windows;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
    windows.insert(children, children + count);
  if (children) XFree(children);
  return windows;
}

// The window manager may still be making its own windows when a test starts.
std::set<Window> SettledTopLevelWindows(Display* display) {
  // A window manager that has just started pauses between its windows:
  // settled means a whole second without a change (at most 10 s).
  std::set<Window> windows = TopLevelWindows(display);
  for (int i = 0, unchanged = 0; i < 100 && unchanged < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::set<Window> now = TopLevelWindows(display);
    unchanged = now == windows ? unchanged + 1 : 0;
    windows = std::move(now);
  }
  return windows;
}

// What the runner's header makes of the platform's answer.
batch::RendererInfo Probe(Display* display) {
  const ui::TRendererProbe::TAnswer answer = ui::x11::AskRenderer(display, DefaultScreen(display));
  return {batch::ClassifyRenderer(answer.Renderer), answer.Renderer, answer.How, answer.Driver};
}

// Connection closes the display at the end: the GL driver hooks it, and
// closing must still work after the probe.
TEST(Environment, ProbeFindsTheProcessorRasteriserOrSaysWhyItCannot) {
  Connection c;
  ASSERT_NE(c.display, nullptr) << "no display";
  const std::set<Window> before = SettledTopLevelWindows(c.display);
  const batch::RendererInfo info = Probe(c.display);
  EXPECT_FALSE(info.how.empty());
  switch (info.rendering) {
    case Rendering::Software:
      EXPECT_TRUE(info.renderer.find("llvmpipe") != std::string::npos ||
                  info.renderer.find("softpipe") != std::string::npos)
          << info.renderer;
      break;
    case Rendering::Unknown:
      EXPECT_TRUE(info.renderer.empty()) << info.renderer;
      break;
    case Rendering::Hardware:
      ADD_FAILURE() << "a test server has no GPU, yet the probe says \"" << info.renderer << "\"";
      break;
  }
  // The connection still answers, and the probe's window is gone again.
  EXPECT_EQ(TopLevelWindows(c.display), before);
}

// Asked for an indirect context (as many remote setups ask, through this
// variable), Mesa requests one, and both test servers refuse it with an X
// error. That must come back as a reason, not end the process through
// Xlib's default handler. In a fresh process, because the GL library reads
// the variable once.
TEST(Environment, AServerRefusingTheContextIsAReasonNotAnExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("LIBGL_ALWAYS_INDIRECT", "1", 1);
  EXPECT_EXIT(
      {
        Connection c;
        if (!c.display) std::exit(2);
        const batch::RendererInfo info = Probe(c.display);
        std::exit(info.rendering == Rendering::Unknown && !info.how.empty() ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
  unsetenv("LIBGL_ALWAYS_INDIRECT");
}

TEST(Environment, TheTestServerIsNotXwayland) {
  Connection c;
  ASSERT_NE(c.display, nullptr) << "no display";
  EXPECT_FALSE(ui::x11::IsXwayland(c.display));
}

}  // namespace

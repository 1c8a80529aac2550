// The fifteen timed tests of the window, as the batch runner names them.
// Pure data: the runner maps each entry to its click handler.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace batch {

enum class Group { Counter, Growing, Bar };

struct TestInfo {
  std::string_view id;       // stable across versions: "counter.label.inttostr"
  std::string_view name;     // the button: "Button1"
  std::string_view caption;  // what the button says
  Group group;
  std::string_view kind;  // target and conversion, short enough for a table column
};

inline constexpr std::array<TestInfo, 15> kTests = {{
    {"counter.label.inttostr", "Button1", "Test Label", Group::Counter, "label, IntToStr"},
    {"counter.statictext.inttostr", "Button2", "TestStaticText", Group::Counter, "static text, IntToStr"},
    {"counter.paintbox_bitmap.inttostr", "Button3", "TestPaintBox + Bitmap", Group::Counter, "paint box + bitmap, IntToStr"},
    {"counter.paintbox.inttostr", "Button4", "TestPaintBox", Group::Counter, "paint box, IntToStr"},
    {"counter.label.itoa", "Button5", "Test Label itoa", Group::Counter, "label, itoa"},
    {"counter.statictext.itoa", "Button6", "TestStaticText", Group::Counter, "static text, itoa"},
    {"counter.paintbox_bitmap.itoa", "Button7", "TestPaintBox + Bitmap", Group::Counter, "paint box + bitmap, itoa"},
    {"counter.paintbox.itoa", "Button8", "TestPaintBox", Group::Counter, "paint box, itoa"},
    {"growing.label.inttostr", "Button9", "TestLabel", Group::Growing, "label, IntToStr"},
    {"growing.statictext.inttostr", "Button10", "TestStaticText", Group::Growing, "static text, IntToStr"},
    {"growing.paintbox_bitmap.inttostr", "Button11", "TestPaintBox + Bitmap", Group::Growing, "paint box + bitmap, IntToStr"},
    {"growing.paintbox.inttostr", "Button12", "TestPaintBox", Group::Growing, "paint box, IntToStr"},
    {"growing.paintbox.itoa_strcat", "Button13", "TestPaintBox itoa a strcat", Group::Growing, "paint box, itoa + strcat"},
    {"bar.step1", "Button15", "Step 1", Group::Bar, "progress bar, range = count"},
    {"bar.step_height", "Button16", "Step=H/to", Group::Bar, "progress bar, range = height"},
}};

constexpr std::string_view GroupName(Group group) {
  switch (group) {
    case Group::Counter: return "counter";
    case Group::Growing: return "growing";
    case Group::Bar: return "bar";
  }
  return "";
}

}  // namespace batch

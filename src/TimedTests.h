// The fifteen timed tests of the window, one row each: the stable id tools
// report them by, the controls of the layout (res/Form1.layout.h) they use,
// by name, and what they time. Pure data, readable without a display: the
// batch runner, the overhead tool and the tests all read this table, and
// take captions from the form itself.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace timed {

enum class Group { Counter, Growing, Bar };

struct TestInfo {
  std::string_view id;      // stable across versions: "counter.label.inttostr"
  std::string_view name;    // the button that starts it: "Button1"
  std::string_view result;  // the label its milliseconds go to
  Group group;              // which also says the edit its count comes from
  std::string_view kind;    // target and conversion, short enough for a table column
};

inline constexpr std::array<TestInfo, 15> kTests = {{
    {"counter.label.inttostr", "Button1", "Label1", Group::Counter, "label, IntToStr"},
    {"counter.statictext.inttostr", "Button2", "Label2", Group::Counter, "static text, IntToStr"},
    {"counter.paintbox_bitmap.inttostr", "Button3", "Label3", Group::Counter, "paint box + bitmap, IntToStr"},
    {"counter.paintbox.inttostr", "Button4", "Label4", Group::Counter, "paint box, IntToStr"},
    {"counter.label.itoa", "Button5", "Label10", Group::Counter, "label, itoa"},
    {"counter.statictext.itoa", "Button6", "Label20", Group::Counter, "static text, itoa"},
    {"counter.paintbox_bitmap.itoa", "Button7", "Label30", Group::Counter, "paint box + bitmap, itoa"},
    {"counter.paintbox.itoa", "Button8", "Label40", Group::Counter, "paint box, itoa"},
    {"growing.label.inttostr", "Button9", "Label100", Group::Growing, "label, IntToStr"},
    {"growing.statictext.inttostr", "Button10", "Label101", Group::Growing, "static text, IntToStr"},
    {"growing.paintbox_bitmap.inttostr", "Button11", "Label102", Group::Growing, "paint box + bitmap, IntToStr"},
    {"growing.paintbox.inttostr", "Button12", "Label103", Group::Growing, "paint box, IntToStr"},
    {"growing.paintbox.itoa_strcat", "Button13", "Label104", Group::Growing, "paint box, itoa + strcat"},
    {"bar.step1", "Button15", "Label110", Group::Bar, "progress bar, range = count"},
    {"bar.step_height", "Button16", "Label111", Group::Bar, "progress bar, range = height"},
}};

// Per group, in the order of Group: its name in reports and the edit its
// tests read their count from.
struct GroupInfo {
  std::string_view name, edit;
};
inline constexpr std::array<GroupInfo, 3> kGroups = {{{"counter", "Edit1"}, {"growing", "Edit2"}, {"bar", "Edit3"}}};
constexpr std::string_view GroupName(Group group) { return kGroups[static_cast<size_t>(group)].name; }
constexpr std::string_view GroupEdit(Group group) { return kGroups[static_cast<size_t>(group)].edit; }

// The row with id `id`.
constexpr std::optional<size_t> FindById(std::string_view id) {
  for (size_t t = 0; t < kTests.size(); ++t)
    if (kTests[t].id == id) return t;
  return std::nullopt;
}

}  // namespace timed

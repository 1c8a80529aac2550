// Each timed test keeps to its own controls: it takes its count from its
// group's edit and no other, writes its milliseconds into its own result
// label and no other, and draws only on its own group's controls. Fifteen
// handlers written alike invite a copy that kept a neighbour's name.
#include "window_support.h"

#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

using namespace support;

namespace {

constexpr const char* kUntouched = "untouched";

// What each group draws on, in the order of timed::Group. A test may change
// any control of its own group here: which one each test draws on, and what,
// the tests of the drawing check.
const std::array<std::vector<std::string_view>, 3> kDrawsOn = {{
    {"LabelTest", "StaticText1", "PaintBox1", "PaintBox2"},
    {"LabelTest2", "StaticTest2", "PaintBox3", "PaintBox4"},
    {"ProgressBar1", "ProgressBar2"},
}};

bool DrawnBy(timed::Group group, const std::string& name) {
  for (std::string_view drawn : kDrawsOn[static_cast<size_t>(group)])
    if (drawn == name) return true;
  return false;
}

std::string Fingerprint(const Image& image) {
  const std::string bytes(reinterpret_cast<const char*>(image.Pixels.data()), image.Pixels.size() * sizeof(uint32_t));
  char text[64];
  std::snprintf(text, sizeof text, "%dx%d #%zx", image.Width, image.Height, std::hash<std::string>{}(bytes));
  return text;
}

// Everything a handler could leave behind, by control name: texts, bar
// settings, and what the paint boxes keep to repaint from (their screen
// pixels would also change with any repaint of the window).
using State = std::map<std::string, std::string>;

State StateOf(const TForm1& form) {
  State state;
  for (const auto& control : form.Controls()) {
    const std::string name = control->Name.c_str();
    if (const auto* label = dynamic_cast<const TLabel*>(control.get()))
      state[name] = label->Caption().str();
    else if (const auto* text = dynamic_cast<const TStaticText*>(control.get()))
      state[name] = text->Caption().str();
    else if (const auto* button = dynamic_cast<const TButton*>(control.get()))
      state[name] = button->Caption().str();
    else if (const auto* edit = dynamic_cast<const TEdit*>(control.get()))
      state[name] = edit->Text().str();
    else if (const auto* bar = dynamic_cast<const TProgressBar*>(control.get()))
      state[name] = "max " + std::to_string(bar->Max()) + ", position " + std::to_string(bar->Position()) +
                    ", step " + std::to_string(bar->Step());
  }
  state["PaintBox1"] = Fingerprint(GrabBitmap(*TForm1Inspector::PaintBox1Bitmap(form)));
  state["PaintBox2"] = TForm1Inspector::PaintBox2Text(form).str();
  state["PaintBox3"] = Fingerprint(GrabBitmap(*TForm1Inspector::PaintBox3Bitmap(form)));
  state["PaintBox4"] = TForm1Inspector::PaintBox4Text(form).str();
  return state;
}

// The part of `state` that `group` draws on.
State DrawnPart(const State& state, timed::Group group) {
  State part;
  for (const auto& [name, value] : state)
    if (DrawnBy(group, name)) part[name] = value;
  return part;
}

}  // namespace

class HandlerIsolation : public FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    initial_ = StateOf(*form);
  }

  // Clicks `test` with `own` in its group's edit and `others` in the other
  // groups' edits, from the same texts every time (the growing tests append
  // to what their controls show) and with every result label reading
  // kUntouched. Checks that only the test's result label and its group's
  // controls changed; returns what the group's controls show afterwards.
  State Run(const timed::TestInfo& test, const char* own, const char* others) {
    for (const auto& control : form->Controls()) {
      const std::string name = control->Name.c_str();
      if (auto* label = dynamic_cast<TLabel*>(control.get())) label->Caption = initial_.at(name);
      if (auto* text = dynamic_cast<TStaticText*>(control.get())) text->Caption = initial_.at(name);
    }
    for (const timed::TestInfo& each : timed::kTests) ControlsOf(*form, each).Result->Caption = kUntouched;
    for (size_t g = 0; g < timed::kGroups.size(); ++g) {
      auto* edit = dynamic_cast<TEdit*>(form->FindControl(AnsiString(timed::kGroups[g].edit)));
      if (!edit) throw std::runtime_error("no edit " + std::string(timed::kGroups[g].edit));
      edit->Text = g == static_cast<size_t>(test.group) ? own : others;
    }
    const TimedTestControls controls = ControlsOf(*form, test);
    const State before = StateOf(*form);
    controls.Button->OnClick(form);
    const State after = StateOf(*form);

    const std::string result = controls.Result->Name.c_str();
    EXPECT_TRUE(ui::IsBareNumber(controls.Result->Caption))
        << result << " shows \"" << controls.Result->Caption().c_str() << "\", not milliseconds";
    for (const auto& [name, value] : after) {
      if (name == result || DrawnBy(test.group, name)) continue;
      EXPECT_EQ(value, before.at(name)) << name << " belongs to another test or group";
    }
    return DrawnPart(after, test.group);
  }

  State initial_;
};

TEST_F(HandlerIsolation, EachTestReadsItsGroupsEditAndWritesOnlyItsOwnControls) {
  for (const timed::TestInfo& test : timed::kTests) {
    SCOPED_TRACE(std::string(test.name) + " (" + std::string(test.id) + ")");
    const State six = Run(test, "6", "4");
    // A handler reading another group's edit would run 1000 cycles here
    // (the fallback for a text that is no number) instead of 6.
    EXPECT_EQ(Run(test, "6", "x"), six) << "the run depends on another group's edit";
    EXPECT_NE(Run(test, "9", "4"), six) << "the run ignores its own group's edit";
  }
}

// The window as it opens: every control's place, text and first picture;
// the frame and its position; keyboard navigation; the edits' typing limit;
// scrolling a shrunk window; the error box of a click handler that throws.
#include "window_support.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>


// Xlib names the mouse buttons Button1 to Button5; here they are controls.
#undef Button1
#undef Button2
#undef Button3
#undef Button4
#undef Button5

#include <algorithm>
#include <cerrno>  // program_invocation_short_name
#include <stdexcept>
#include <vector>

using namespace support;

namespace {

enum class Kind { Label, StaticText, Button, Edit, PaintBox, ProgressBar, Bevel };

// How a control's bounds come out of the layout row: kept as designed, or
// fitted to the text with the left or the right edge kept.
enum class Fit { Fixed, KeepLeft, KeepRight };

struct ControlCase {
  const char* Name;
  const ui::TControl* (*Member)(const TForm1&);
  Kind Class;
  int Left, Top, Width, Height;
  const char* Text;  // nullptr: the control has no text
  Fit Sizing;
};

#define CONTROL(name) #name, [](const TForm1& f) -> const ui::TControl* { return f.name; }

constexpr const char* kTime = "čas v ms";
constexpr const char* kCycles = "Počet cyklů : ";
using enum Kind;
using enum Fit;

const ControlCase kControls[] = {
    // Counter group
    {CONTROL(Label5), Label, 88, 0, 11, 20, "1", KeepLeft},
    {CONTROL(Label6), Label, 168, 0, 11, 20, "2", KeepLeft},
    {CONTROL(Label7), Label, 280, 0, 11, 20, "3", KeepLeft},
    {CONTROL(Label8), Label, 416, 0, 11, 20, "4", KeepLeft},
    {CONTROL(Label1), Label, 72, 24, 42, 13, kTime, KeepRight},
    {CONTROL(Label2), Label, 168, 24, 42, 13, kTime, KeepRight},
    {CONTROL(Label3), Label, 280, 24, 42, 13, kTime, KeepRight},
    {CONTROL(Label4), Label, 416, 24, 42, 13, kTime, KeepRight},
    {CONTROL(LabelTest), Label, 72, 48, 47, 13, "LabelTest", KeepRight},
    // Right-aligned, but a static text always keeps its left edge.
    {CONTROL(StaticText1), StaticText, 168, 48, 52, 17, "StaticTest", KeepLeft},
    {CONTROL(PaintBox1), PaintBox, 280, 48, 89, 17, nullptr, Fixed},
    {CONTROL(PaintBox2), PaintBox, 416, 48, 81, 17, nullptr, Fixed},
    {CONTROL(Label500), Label, 8, 80, 44, 13, "IntToStr()", KeepLeft},
    {CONTROL(Button1), Button, 64, 72, 75, 25, "Test Label", Fixed},
    {CONTROL(Button2), Button, 160, 72, 75, 25, "TestStaticText", Fixed},
    {CONTROL(Button3), Button, 280, 72, 121, 25, "TestPaintBox + Bitmap", Fixed},
    {CONTROL(Button4), Button, 416, 72, 75, 25, "TestPaintBox", Fixed},
    {CONTROL(Label10), Label, 72, 104, 42, 13, kTime, KeepRight},
    {CONTROL(Label20), Label, 168, 104, 42, 13, kTime, KeepRight},
    {CONTROL(Label30), Label, 280, 104, 42, 13, kTime, KeepRight},
    {CONTROL(Label40), Label, 416, 104, 42, 13, kTime, KeepRight},
    {CONTROL(Label600), Label, 24, 128, 23, 13, "itoa()", KeepLeft},
    {CONTROL(Button5), Button, 64, 120, 75, 25, "Test Label itoa", Fixed},
    {CONTROL(Button6), Button, 160, 120, 75, 25, "TestStaticText", Fixed},
    {CONTROL(Button7), Button, 280, 120, 121, 25, "TestPaintBox + Bitmap", Fixed},
    {CONTROL(Button8), Button, 416, 120, 75, 25, "TestPaintBox", Fixed},
    {CONTROL(Label400), Label, 24, 168, 65, 13, kCycles, KeepLeft},
    {CONTROL(Edit1), Edit, 96, 160, 121, 21, "5000", Fixed},
    {CONTROL(Button70), Button, 368, 160, 121, 25, "Test vše", Fixed},
    // Growing text group
    {CONTROL(LabelTest2), Label, 16, 200, 481, 13, "TestText..", Fixed},
    {CONTROL(StaticTest2), StaticText, 16, 224, 481, 17, "StaticTest", Fixed},
    {CONTROL(PaintBox3), PaintBox, 16, 248, 481, 17, nullptr, Fixed},
    {CONTROL(PaintBox4), PaintBox, 16, 268, 481, 17, nullptr, Fixed},
    {CONTROL(Label9), Label, 0, 288, 11, 20, "1", KeepLeft},
    {CONTROL(Button9), Button, 16, 288, 75, 25, "TestLabel", Fixed},
    {CONTROL(Label100), Label, 98, 296, 42, 13, kTime, KeepRight},
    {CONTROL(Label12), Label, 0, 320, 11, 20, "2", KeepLeft},
    {CONTROL(Button10), Button, 16, 320, 75, 25, "TestStaticText", Fixed},
    {CONTROL(Label101), Label, 98, 328, 42, 13, kTime, KeepRight},
    {CONTROL(Label13), Label, 0, 352, 11, 20, "3", KeepLeft},
    {CONTROL(Button11), Button, 16, 352, 121, 25, "TestPaintBox + Bitmap", Fixed},
    {CONTROL(Label102), Label, 146, 360, 42, 13, kTime, KeepRight},
    {CONTROL(Label14), Label, 0, 384, 11, 20, "4", KeepLeft},
    {CONTROL(Button12), Button, 16, 384, 75, 25, "TestPaintBox", Fixed},
    {CONTROL(Label103), Label, 98, 392, 42, 13, kTime, KeepRight},
    {CONTROL(Label15), Label, 0, 416, 11, 20, "5", KeepLeft},
    {CONTROL(Button13), Button, 16, 416, 161, 25, "TestPaintBox itoa a strcat", Fixed},
    {CONTROL(Label104), Label, 186, 424, 42, 13, kTime, KeepRight},
    {CONTROL(Label11), Label, 304, 312, 65, 13, kCycles, KeepLeft},
    {CONTROL(Edit2), Edit, 376, 304, 121, 21, "5000", Fixed},
    {CONTROL(Label16), Label, 216, 336, 281, 41, "Rozdíl mezi 4 a 5 je patrny až při větším počtu cyklů.", Fixed},
    {CONTROL(Button14), Button, 384, 408, 107, 25, "Test vše", Fixed},
    // Progress bar group
    {CONTROL(ProgressBar1), ProgressBar, 528, 8, 33, 337, nullptr, Fixed},
    {CONTROL(ProgressBar2), ProgressBar, 576, 8, 33, 337, nullptr, Fixed},
    {CONTROL(Label110), Label, 522, 352, 42, 13, kTime, KeepRight},
    {CONTROL(Label111), Label, 570, 352, 42, 13, kTime, KeepRight},
    {CONTROL(Label17), Label, 528, 368, 65, 13, kCycles, KeepLeft},
    {CONTROL(Edit3), Edit, 528, 384, 81, 21, "8000", Fixed},
    {CONTROL(Button15), Button, 517, 408, 41, 25, "Step 1", Fixed},
    {CONTROL(Button16), Button, 560, 408, 55, 25, "Step=H/to", Fixed},
    // Dividers
    {CONTROL(Bevel1), Bevel, 0, 192, 497, 9, nullptr, Fixed},
    {CONTROL(Bevel2), Bevel, 512, 8, 9, 425, nullptr, Fixed},
};

#undef CONTROL

bool IsClass(const ui::TControl* c, Kind kind) {
  switch (kind) {
    case Label: return dynamic_cast<const ui::TLabel*>(c) != nullptr;
    case StaticText: return dynamic_cast<const ui::TStaticText*>(c) != nullptr;
    case Button: return dynamic_cast<const ui::TButton*>(c) != nullptr;
    case Edit: return dynamic_cast<const ui::TEdit*>(c) != nullptr;
    case PaintBox: return dynamic_cast<const ui::TPaintBox*>(c) != nullptr;
    case ProgressBar: return dynamic_cast<const ui::TProgressBar*>(c) != nullptr;
    case Bevel: return dynamic_cast<const ui::TBevel*>(c) != nullptr;
  }
  return false;
}

AnsiString TextOf(const ui::TControl* c) {
  if (auto* l = dynamic_cast<const ui::TLabel*>(c)) return l->Caption;
  if (auto* s = dynamic_cast<const ui::TStaticText*>(c)) return s->Caption;
  if (auto* b = dynamic_cast<const ui::TButton*>(c)) return b->Caption;
  if (auto* e = dynamic_cast<const ui::TEdit*>(c)) return e->Text;
  return AnsiString();
}

// A text in `font` on the window colour, drawn by plain Xft: the picture a
// label or static text in that font shows.
Image Rendered(int width, int height, const AnsiString& text, int x, int y, const ui::TFont& font) {
  return ExpectedText(width, height, text, x, y, ui::clBtnFace, LookOf(font));
}

TextSize Measure(const ui::TFont& font, const AnsiString& text) { return ExpectedSize(text, LookOf(font)); }

// Does anything but the window colour show in columns [from, to)?
bool InkInColumns(const Image& image, int from, int to) {
  for (int y = 0; y < image.Height; ++y)
    for (int x = from; x < to; ++x)
      if (image.At(x, y) != ui::clBtnFace) return true;
  return false;
}

// One past the rightmost column with anything but the window colour.
int InkReach(const Image& image) {
  for (int x = image.Width; x > 0; --x)
    for (int y = 0; y < image.Height; ++y)
      if (image.At(x - 1, y) != ui::clBtnFace) return x;
  return 0;
}

ui::TRect Bounds(const ui::TControl& c) { return ui::Rect(c.Left, c.Top, c.Left + c.Width, c.Top + c.Height); }

// Whether the client area shows its vertical / horizontal scroll bar: the
// view then stops short of the window's edge.
bool DownBar(const TForm1& form) { return form.Viewport().Right < form.ClientWidth(); }
bool AcrossBar(const TForm1& form) { return form.Viewport().Bottom < form.ClientHeight(); }

// Gives the form's window the keyboard, so that real key presses reach it.
void TakeKeyboard(const TForm1& form) {
  XRaiseWindow(XDisplay(), ui::x11::WindowOf(form));
  XSetInputFocus(XDisplay(), ui::x11::WindowOf(form), RevertToParent, CurrentTime);
  XSync(XDisplay(), False);
  Pump(50);
}

}  // namespace

using Layout = FormTest;

TEST_F(Layout, EveryControlStartsWhereAndAsTheLayoutSays) {
  ASSERT_EQ(std::size(kControls), 62u);
  EXPECT_EQ(form->Controls().size(), 62u);
  for (const ControlCase& row : kControls) {
    SCOPED_TRACE(row.Name);
    const ui::TControl* c = form->FindControl(row.Name);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c, row.Member(*form)) << "the member is not the control of that name";
    EXPECT_TRUE(IsClass(c, row.Class));
    if (row.Text) {
      EXPECT_EQ(TextOf(c).str(), row.Text);
    }

    const int left = c->Left, top = c->Top, width = c->Width, height = c->Height;
    EXPECT_EQ(top, row.Top);
    if (row.Sizing == Fixed) {
      EXPECT_EQ(left, row.Left);
      EXPECT_EQ(width, row.Width);
      EXPECT_EQ(height, row.Height);
    } else {
      if (row.Sizing == KeepLeft) {
        EXPECT_EQ(left, row.Left) << "left edge moved";
      } else {
        EXPECT_EQ(left + width, row.Left + row.Width) << "right edge moved";
      }
      // Sized to the text: at least its advance, and no wider than that or
      // than its ink reaches; a static text adds a two-pixel border all round.
      const TextSize text = Measure(*c->Font, row.Text);
      const int border = row.Class == StaticText ? 4 : 0;
      const int reach = InkReach(Rendered(text.Width + 16, text.Height, row.Text, 0, 0, *c->Font));
      EXPECT_GE(width, text.Width + border);
      EXPECT_LE(width, std::max(text.Width, reach) + border);
      EXPECT_EQ(height, text.Height + border);
    }
    // What the screen shows is where the control says it is.
    const ui::TRect shown = c->WindowRect();
    EXPECT_EQ(shown.Left, left);
    EXPECT_EQ(shown.Top, top);
    EXPECT_EQ(shown.Width(), width);
    EXPECT_EQ(shown.Height(), height);
  }
}

TEST_F(Layout, TextsShowWholeAndTheFontFitsTheLayout) {
  for (const ControlCase& row : kControls) {
    if (row.Class != Label && row.Class != StaticText) continue;
    SCOPED_TRACE(row.Name);
    const ui::TControl& c = *form->FindControl(row.Name);
    const Image shown = GrabControl(c);
    if (row.Name == std::string("Label16")) {
      // Word-wrapped at the last space that fits: two lines, one under the
      // other, each where a plain text draw puts it.
      const AnsiString first("Rozdíl mezi 4 a 5 je patrny až při větším počtu"), second("cyklů.");
      Image expected = Rendered(c.Width, c.Height, first, 0, 0, *c.Font);
      const Image below = Rendered(c.Width, c.Height, second, 0, Measure(*c.Font, first).Height, *c.Font);
      for (size_t i = 0; i < expected.Pixels.size(); ++i)
        if (below.Pixels[i] != ui::clBtnFace) expected.Pixels[i] = below.Pixels[i];
      EXPECT_EQ(shown.Differences(expected), 0);
      continue;
    }
    const int inset = row.Class == StaticText ? 2 : 0;
    const int x = row.Sizing == KeepRight ? c.Width - inset - Measure(*c.Font, row.Text).Width : inset;
    EXPECT_EQ(shown.Differences(Rendered(c.Width, c.Height, row.Text, x, inset, *c.Font)), 0);
    // Nothing of the text is cut off at the right: drawn with room to spare,
    // no ink falls beyond the control's width.
    const Image roomy = Rendered(c.Width + 16, c.Height, row.Text, x, inset, *c.Font);
    EXPECT_FALSE(InkInColumns(roomy, c.Width, c.Width + 16)) << "text wider than the control";
  }
  // The font must be no wider than the one the layout was drawn for, or
  // neighbouring labels run into each other.
  EXPECT_LE(form->Label1->Width, 42);
  EXPECT_LE(form->LabelTest->Width, 47);
  EXPECT_LE(form->Label110->Width, 42);
  EXPECT_LE(form->Label111->Width, 42);
}

TEST_F(Layout, ProgressBarsStartEmptyAndPaintBoxesBlank) {
  for (const ui::TProgressBar* bar : {form->ProgressBar1, form->ProgressBar2}) {
    SCOPED_TRACE(bar->Name.str());
    EXPECT_EQ(bar->Position, 0);
    const Image shown = GrabControl(*bar);
    ASSERT_EQ(shown.Width, 33);
    ASSERT_EQ(shown.Height, 337);
    for (int y = 1; y < shown.Height - 1; ++y)
      for (int x = 1; x < shown.Width - 1; ++x)
        ASSERT_EQ(shown.At(x, y), ui::clBtnFace) << "fill at (" << x << ", " << y << ")";
  }
  for (const ui::TPaintBox* box : {form->PaintBox1, form->PaintBox2, form->PaintBox3, form->PaintBox4}) {
    SCOPED_TRACE(box->Name.str());
    EXPECT_TRUE(GrabControl(*box).Uniform(0xD4D0C8));
  }
  // The dividers: a shadow line and a highlight line beside it.
  EXPECT_TRUE(Grab(*form, ui::Rect(0, 192, 497, 193)).Uniform(ui::clBtnShadow));
  EXPECT_TRUE(Grab(*form, ui::Rect(0, 193, 497, 194)).Uniform(ui::clBtnHighlight));
  EXPECT_TRUE(Grab(*form, ui::Rect(0, 194, 497, 201)).Uniform(ui::clBtnFace));
  EXPECT_TRUE(Grab(*form, ui::Rect(512, 8, 513, 433)).Uniform(ui::clBtnShadow));
  EXPECT_TRUE(Grab(*form, ui::Rect(513, 8, 514, 433)).Uniform(ui::clBtnHighlight));
}

TEST_F(Layout, WindowIsForm1AtItsOuterSizeCentredOnTheScreen) {
  EXPECT_EQ(form->Caption().str(), "Form1");
  const Window client = ui::x11::WindowOf(*form);
  char* name = nullptr;
  ASSERT_TRUE(XFetchName(XDisplay(), client, &name));
  EXPECT_STREQ(name, "Form1");
  XFree(name);

  // The window manager frames the window after it is mapped; wait for that.
  long extents[4] = {0, 0, 0, 0};  // left, right, top, bottom
  auto frame_known = [&] {
    const auto frame = ui::xwm::ReadFrameExtents(XDisplay(), client);
    if (frame) {
      extents[0] = frame->Left, extents[1] = frame->Right, extents[2] = frame->Top, extents[3] = frame->Bottom;
    }
    return frame.has_value();
  };
  ASSERT_TRUE(PumpUntil(frame_known, 2000)) << "no _NET_FRAME_EXTENTS: is a window manager running?";
  EXPECT_GT(extents[2], 0) << "no title bar";

  XWindowAttributes attributes;
  ASSERT_TRUE(XGetWindowAttributes(XDisplay(), client, &attributes));
  EXPECT_EQ(attributes.width + extents[0] + extents[1], 627);
  EXPECT_EQ(attributes.height + extents[2] + extents[3], 470);

  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(XDisplay(), client, RootWindow(XDisplay(), XScreen()), 0, 0, &x, &y, &child);
  const int screen_w = DisplayWidth(XDisplay(), XScreen()), screen_h = DisplayHeight(XDisplay(), XScreen());
  EXPECT_EQ(x - extents[0], (screen_w - 627) / 2);
  EXPECT_EQ(y - extents[2], (screen_h - 470) / 2);
}

TEST_F(Layout, TabVisitsButtonsAndEditsInTabOrder) {
  const std::vector<const ui::TControl*> order = {
      form->Button1,  form->Button2,  form->Button3,  form->Edit1,    form->Button5,
      form->Button6,  form->Button7,  form->Button70, form->Button4,  form->Button8,
      form->Button9,  form->Edit2,    form->Button10, form->Button11, form->Button12,
      form->Button13, form->Button14, form->Edit3,    form->Button15, form->Button16,
      form->Button1,  // and round again
  };
  TakeKeyboard(*form);
  form->Button1->SetFocus();
  ASSERT_EQ(form->ActiveControl(), form->Button1);
  for (size_t i = 1; i < order.size(); ++i) {
    PressKey(XK_Tab);
    const ui::TControl* at = form->ActiveControl();
    ASSERT_EQ(at, order[i]) << "Tab " << i << " went to " << (at ? at->Name.str() : "something else")
                            << " instead of " << order[i]->Name.str();
  }
  // Backwards, round the other way.
  PressKey(XK_Tab, true);
  EXPECT_EQ(form->ActiveControl(), form->Button16) << "Shift+Tab from the first control";
  PressKey(XK_Tab, true);
  EXPECT_EQ(form->ActiveControl(), form->Button15);
}

TEST_F(Layout, TypingStopsAtNineCharactersButTheProgramMayWriteMore) {
  for (ui::TEdit* edit : {form->Edit1, form->Edit2, form->Edit3}) {
    SCOPED_TRACE(edit->Name.str());
    EXPECT_EQ(edit->MaxLength(), 9);
    TakeKeyboard(*form);
    edit->Text = "";
    edit->SetFocus();
    ASSERT_EQ(form->ActiveControl(), edit);
    TypeText("1234567890");
    EXPECT_EQ(AnsiString(edit->Text).str(), "123456789");
    edit->Text = "12345678901";
    EXPECT_EQ(AnsiString(edit->Text).str(), "12345678901");
  }
}

TEST_F(Layout, ShrunkWindowScrollsWithoutRearranging) {
  const int full_w = form->ClientWidth(), full_h = form->ClientHeight();
  ASSERT_FALSE(DownBar(*form));
  ASSERT_FALSE(AcrossBar(*form));
  std::vector<ui::TRect> before;
  for (auto& c : form->Controls()) before.push_back(Bounds(*c));

  form->SetClientSize(300, 200);
  ASSERT_TRUE(PumpUntil([&] { return DownBar(*form) && AcrossBar(*form); }, 2000))
      << "no scroll bars on a 300x200 window";

  // Scroll so that the bottom-right corner of the layout (Button16) shows.
  const ui::TRect view = form->Viewport();
  const int dx = 615 - view.Width(), dy = 433 - view.Height();
  ASSERT_GT(dx, 0);
  ASSERT_GT(dy, 0);
  form->ScrollTo(dx, dy);
  Pump(50);
  for (size_t i = 0; i < before.size(); ++i) {
    const ui::TControl& c = *form->Controls()[i];
    SCOPED_TRACE(c.Name.str());
    const ui::TControl& peer = c;
    EXPECT_EQ(peer.WindowRect().Width(), before[i].Width()) << "resized";
    EXPECT_EQ(peer.WindowRect().Height(), before[i].Height()) << "resized";
    EXPECT_EQ(peer.WindowRect().Left, before[i].Left - dx);
    EXPECT_EQ(peer.WindowRect().Top, before[i].Top - dy);
    EXPECT_EQ(Bounds(c).Width(), before[i].Width());
    EXPECT_EQ(Bounds(c).Height(), before[i].Height());
  }
  const ui::TControl& corner = *form->Button16;
  EXPECT_LE(corner.WindowRect().Left + corner.WindowRect().Width(), view.Right);
  EXPECT_LE(corner.WindowRect().Top + corner.WindowRect().Height(), view.Bottom);
  EXPECT_GE(corner.WindowRect().Left, view.Left);
  EXPECT_GE(corner.WindowRect().Top, view.Top);

  form->ScrollTo(0, 0);
  form->SetClientSize(full_w, full_h);
  ASSERT_TRUE(PumpUntil([&] { return !DownBar(*form) && !AcrossBar(*form); }, 2000))
      << "scroll bars stay at full size";
  for (size_t i = 0; i < before.size(); ++i) {
    const ui::TControl& peer = *form->Controls()[i];
    EXPECT_EQ(peer.WindowRect().Left, before[i].Left);
    EXPECT_EQ(peer.WindowRect().Top, before[i].Top);
  }
}

// A click handler that throws: one error box titled with the program file's
// name, showing the message; what the handler did before stays done; the
// next click runs the test as usual.
struct ThrowCase {
  const char* What;
  std::function<void()> Raise;
  const char* Message;  // nullptr: no box at all
};

TEST_F(Layout, ExceptionFromAClickShowsOneBoxAndTheWindowGoesOn) {
  const ThrowCase cases[] = {
      {"our Exception", [] { throw ui::Exception("boom"); }, "boom"},
      {"a subclass", [] { throw ui::EInvalidOperation("TProgressBar property out of range"); },
       "TProgressBar property out of range"},
      {"std::runtime_error", [] { throw std::runtime_error("disk on fire"); }, "disk on fire"},
      {"EAbort", [] { throw ui::EAbort("quietly"); }, nullptr},
  };
  ASSERT_EQ(ui::Application->Title.str(), program_invocation_short_name);
  for (const ThrowCase& c : cases) {
    SCOPED_TRACE(c.What);
    ErrorBoxWatcher watcher;
    form->Button1->OnClick = [&](ui::TObject*) {
      form->LabelTest->Caption = "half";
      c.Raise();
      form->LabelTest->Caption = "never";
    };
    Click(*form->Button1);
    PumpUntil([&] { return !watcher.Boxes().empty(); }, c.Message ? 2000 : 300);
    if (c.Message) {
      ASSERT_EQ(watcher.Boxes().size(), 1u);
      EXPECT_EQ(watcher.Boxes()[0].Message, c.Message);
      EXPECT_EQ(watcher.Boxes()[0].Title, program_invocation_short_name);
    } else {
      EXPECT_TRUE(watcher.Boxes().empty());
    }
    EXPECT_EQ(AnsiString(form->LabelTest->Caption).str(), "half");

    form->Button1->OnClick = [this](ui::TObject* s) { form->Button1Click(s); };
    form->Edit1->Text = "3";
    form->Label1->Caption = "čas v ms";
    Click(*form->Button1);
    EXPECT_EQ(AnsiString(form->LabelTest->Caption).str(), "3");
    EXPECT_TRUE(ui::IsBareNumber(form->Label1->Caption))
        << AnsiString(form->Label1->Caption).str();
    EXPECT_EQ(watcher.Boxes().size(), c.Message ? 1u : 0u) << "the normal click showed a box";
  }
}

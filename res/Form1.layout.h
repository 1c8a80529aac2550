// The window's layout: one row per control, at 96 dpi with a 13-pixel text
// height. Read by the unit that builds the window, and by the batch runner
// for the captions it lists without a display.
#pragma once

#include "Unit1.h"
#include "drawbench_icon.xpm"

namespace layout {

using ui::Field;
using ui::NoTab;
using Row = ui::TControlRow<TForm1>;
using Settings = ui::TControlSettings;

// Sets nothing, so every setting keeps the default TControlSettings gives it. Rows need it to fill
// the settings column when an event follows, as the button and paint box rows do.
constexpr Settings Plain{};
// For texts that the tests replace while the window is up. The two bar results end at 522 + 42 =
// 564 and 570 + 42 = 612, the 48 pixels apart that the stop mark in Unit1.cpp is chosen to fit.
constexpr Settings RightAligned{.Alignment = ui::taRightJustify};
// Larger than the form's own FontHeight of -11: it sets off the column and row numbers and the two
// buttons that run a whole group.
constexpr Settings Bold16{.FontHeight = -16, .FontStyle = ui::TFontStyle::Bold};
// For the label and static text whose captions grow until they pass 80 characters and are cleared.
// With AutoSize off they keep the 481 pixels of the row, the same width as PaintBox3 and PaintBox4
// below them.
constexpr Settings FixedSize{.AutoSize = false};
// Wrapping needs a fixed width to break at, so AutoSize is off and Label16 keeps its 281 by 41
// box, ending at 216 + 281 = 497 like the rows above it. Designated initializers have to follow
// the order in which TControlSettings declares its fields.
constexpr Settings Note{.FontHeight = -13, .FontStyle = ui::TFontStyle::Bold, .AutoSize = false, .WordWrap = true};
// Nine digits reach at most 999,999,999, which fits the int32_t count in TimedRun. A tenth digit
// would admit numbers past 2,147,483,647. Text that is no number is still possible, and TimedRun
// then takes 1000.
constexpr Settings CycleCount{.MaxLength = 9};
// Only the state before the first run: Button15Click sets Max to the count, and Button16Click sets
// Max to the bar's height and Step to the rounded count / height. For 8000 cycles and a height of
// 337 that is 23.74, so 24. Neither handler touches Min, so the 0 here holds for both.
constexpr Settings VerticalBar{.Orientation = ui::pbVertical, .Smooth = true, .Min = 0, .Max = 100, .Step = 1};
// Only the top edge is drawn, at 192, between Button70, which ends at 185, and LabelTest2, which
// starts at 200. The rest of the 9-pixel box reaches 201 and shows nothing.
constexpr Settings TopLine{.Shape = ui::bsTopLine};
// Only the left edge is drawn, at 512, between the rows ending at 497 and Button15 at 517. The box
// itself runs on to 521, so a shape with a right edge would cross that button. It ends at 8 + 425
// = 433, level with the bottom of Button15 and Button16.
constexpr Settings LeftLine{.Shape = ui::bsLeftLine};

// "Time in ms": the placeholder in all fifteen result labels, until TimedRun writes the measured
// milliseconds over it.
constexpr const char* kTime = "čas v ms";
// "Number of cycles": the caption for each of the three count edits, beside Edit1 and Edit2 and
// above Edit3.
constexpr const char* kCycles = "Počet cyklů : ";

// name, control, left, top, width, height, tab, text, settings, event
const Row Controls[] = {
    // Counter group
    {"Label5", Field<&TForm1::Label5>, 88, 0, 11, 20, NoTab, "1", Bold16},
    {"Label6", Field<&TForm1::Label6>, 168, 0, 11, 20, NoTab, "2", Bold16},
    {"Label7", Field<&TForm1::Label7>, 280, 0, 11, 20, NoTab, "3", Bold16},
    {"Label8", Field<&TForm1::Label8>, 416, 0, 11, 20, NoTab, "4", Bold16},
    {"Label1", Field<&TForm1::Label1>, 72, 24, 42, 13, NoTab, kTime, RightAligned},
    {"Label2", Field<&TForm1::Label2>, 168, 24, 42, 13, NoTab, kTime, RightAligned},
    {"Label3", Field<&TForm1::Label3>, 280, 24, 42, 13, NoTab, kTime, RightAligned},
    {"Label4", Field<&TForm1::Label4>, 416, 24, 42, 13, NoTab, kTime, RightAligned},
    {"LabelTest", Field<&TForm1::LabelTest>, 72, 48, 47, 13, NoTab, "LabelTest", RightAligned},
    {"StaticText1", Field<&TForm1::StaticText1>, 168, 48, 52, 17, 1, "StaticTest", RightAligned},
    {"PaintBox1", Field<&TForm1::PaintBox1>, 280, 48, 89, 17, NoTab, nullptr, Plain, &TForm1::PaintBox1Paint},
    {"PaintBox2", Field<&TForm1::PaintBox2>, 416, 48, 81, 17, NoTab, nullptr, Plain, &TForm1::PaintBox2Paint},
    {"Label500", Field<&TForm1::Label500>, 8, 80, 44, 13, NoTab, "IntToStr()", Plain},
    {"Button1", Field<&TForm1::Button1>, 64, 72, 75, 25, 0, "Test Label", Plain, &TForm1::Button1Click},
    {"Button2", Field<&TForm1::Button2>, 160, 72, 75, 25, 2, "TestStaticText", Plain, &TForm1::Button2Click},
    {"Button3", Field<&TForm1::Button3>, 280, 72, 121, 25, 3, "TestPaintBox + Bitmap", Plain, &TForm1::Button3Click},
    {"Button4", Field<&TForm1::Button4>, 416, 72, 75, 25, 9, "TestPaintBox", Plain, &TForm1::Button4Click},
    {"Label10", Field<&TForm1::Label10>, 72, 104, 42, 13, NoTab, kTime, RightAligned},
    {"Label20", Field<&TForm1::Label20>, 168, 104, 42, 13, NoTab, kTime, RightAligned},
    {"Label30", Field<&TForm1::Label30>, 280, 104, 42, 13, NoTab, kTime, RightAligned},
    {"Label40", Field<&TForm1::Label40>, 416, 104, 42, 13, NoTab, kTime, RightAligned},
    {"Label600", Field<&TForm1::Label600>, 24, 128, 23, 13, NoTab, "itoa()", Plain},
    {"Button5", Field<&TForm1::Button5>, 64, 120, 75, 25, 5, "Test Label itoa", Plain, &TForm1::Button5Click},
    {"Button6", Field<&TForm1::Button6>, 160, 120, 75, 25, 6, "TestStaticText", Plain, &TForm1::Button6Click},
    {"Button7", Field<&TForm1::Button7>, 280, 120, 121, 25, 7, "TestPaintBox + Bitmap", Plain, &TForm1::Button7Click},
    {"Button8", Field<&TForm1::Button8>, 416, 120, 75, 25, 10, "TestPaintBox", Plain, &TForm1::Button8Click},
    {"Label400", Field<&TForm1::Label400>, 24, 168, 65, 13, NoTab, kCycles, Plain},
    {"Edit1", Field<&TForm1::Edit1>, 96, 160, 121, 21, 4, "5000", CycleCount},
    {"Button70", Field<&TForm1::Button70>, 368, 160, 121, 25, 8, "Test vše", Bold16, &TForm1::Button70Click},

    // Growing text group
    {"LabelTest2", Field<&TForm1::LabelTest2>, 16, 200, 481, 13, NoTab, "TestText..", FixedSize},
    {"StaticTest2", Field<&TForm1::StaticTest2>, 16, 224, 481, 17, 12, "StaticTest", FixedSize},
    {"PaintBox3", Field<&TForm1::PaintBox3>, 16, 248, 481, 17, NoTab, nullptr, Plain, &TForm1::PaintBox3Paint},
    {"PaintBox4", Field<&TForm1::PaintBox4>, 16, 268, 481, 17, NoTab, nullptr, Plain, &TForm1::PaintBox4Paint},
    {"Label9", Field<&TForm1::Label9>, 0, 288, 11, 20, NoTab, "1", Bold16},
    {"Button9", Field<&TForm1::Button9>, 16, 288, 75, 25, 11, "TestLabel", Plain, &TForm1::Button9Click},
    {"Label100", Field<&TForm1::Label100>, 98, 296, 42, 13, NoTab, kTime, RightAligned},
    {"Label12", Field<&TForm1::Label12>, 0, 320, 11, 20, NoTab, "2", Bold16},
    {"Button10", Field<&TForm1::Button10>, 16, 320, 75, 25, 14, "TestStaticText", Plain, &TForm1::Button10Click},
    {"Label101", Field<&TForm1::Label101>, 98, 328, 42, 13, NoTab, kTime, RightAligned},
    {"Label13", Field<&TForm1::Label13>, 0, 352, 11, 20, NoTab, "3", Bold16},
    {"Button11", Field<&TForm1::Button11>, 16, 352, 121, 25, 15, "TestPaintBox + Bitmap", Plain, &TForm1::Button11Click},
    {"Label102", Field<&TForm1::Label102>, 146, 360, 42, 13, NoTab, kTime, RightAligned},
    {"Label14", Field<&TForm1::Label14>, 0, 384, 11, 20, NoTab, "4", Bold16},
    {"Button12", Field<&TForm1::Button12>, 16, 384, 75, 25, 16, "TestPaintBox", Plain, &TForm1::Button12Click},
    {"Label103", Field<&TForm1::Label103>, 98, 392, 42, 13, NoTab, kTime, RightAligned},
    {"Label15", Field<&TForm1::Label15>, 0, 416, 11, 20, NoTab, "5", Bold16},
    {"Button13", Field<&TForm1::Button13>, 16, 416, 161, 25, 17, "TestPaintBox itoa a strcat", Plain, &TForm1::Button13Click},
    {"Label104", Field<&TForm1::Label104>, 186, 424, 42, 13, NoTab, kTime, RightAligned},
    {"Label11", Field<&TForm1::Label11>, 304, 312, 65, 13, NoTab, kCycles, Plain},
    {"Edit2", Field<&TForm1::Edit2>, 376, 304, 121, 21, 13, "5000", CycleCount},
    {"Label16", Field<&TForm1::Label16>, 216, 336, 281, 41, NoTab,
     "Rozdíl mezi 4 a 5 je patrny až při větším počtu cyklů.", Note},
    {"Button14", Field<&TForm1::Button14>, 384, 408, 107, 25, 18, "Test vše", Bold16, &TForm1::Button14Click},

    // Progress bar group
    {"ProgressBar1", Field<&TForm1::ProgressBar1>, 528, 8, 33, 337, 19, nullptr, VerticalBar},
    {"ProgressBar2", Field<&TForm1::ProgressBar2>, 576, 8, 33, 337, 20, nullptr, VerticalBar},
    {"Label110", Field<&TForm1::Label110>, 522, 352, 42, 13, NoTab, kTime, RightAligned},
    {"Label111", Field<&TForm1::Label111>, 570, 352, 42, 13, NoTab, kTime, RightAligned},
    {"Label17", Field<&TForm1::Label17>, 528, 368, 65, 13, NoTab, kCycles, Plain},
    {"Edit3", Field<&TForm1::Edit3>, 528, 384, 81, 21, 21, "8000", CycleCount},
    {"Button15", Field<&TForm1::Button15>, 517, 408, 41, 25, 22, "Step 1", Plain, &TForm1::Button15Click},
    {"Button16", Field<&TForm1::Button16>, 560, 408, 55, 25, 23, "Step=H/to", Plain, &TForm1::Button16Click},

    // Dividers
    {"Bevel1", Field<&TForm1::Bevel1>, 0, 192, 497, 9, NoTab, nullptr, TopLine},
    {"Bevel2", Field<&TForm1::Bevel2>, 512, 8, 9, 425, NoTab, nullptr, LeftLine},
};

// The TForm1 constructor passes this to Load; the namespace keeps it apart from the global Form1
// pointer. Sizes are for a text height of 13 and scale with it: at 26, Button1's left of 64
// becomes 128. FormCreate has to stay wired, since it makes the bitmaps that Button3, Button7 and
// Button11 draw into, and FormDestroy deletes them. Row names are also looked up at run time:
// ControlsOf finds the button, edit and result label by the names in TimedTests.h and throws if
// one is missing or of another class, so rename both together.
const ui::TFormLayout<TForm1> Form1{
    .Caption = "Form1",
    .Width = 627,
    .Height = 470,
    .Color = ui::clBtnFace,
    .FontHeight = -11,
    .Icon = drawbench_icon,
    .OnCreate = &TForm1::FormCreate,
    .OnDestroy = &TForm1::FormDestroy,
    .Controls = Controls,
};

}  // namespace layout

#include "Unit1.h"

#include <cmath>
#include <cstring>

#include "Form1.layout.h"

using ui::clBlack;
using ui::clBtnFace;
using ui::Cycles;
using ui::IntToStr;
using ui::itoa;
using ui::Rect;
using ui::TCanvas;
using ui::TRect;

TForm1* Form1 = nullptr;

TForm1::TForm1(TComponent* Owner) : TForm(Owner) {
  Load(*this, layout::Form1);
  PaintBox2Text = "";
  PaintBox4Text = "";
}

TForm1::~TForm1() = default;

// What follows the milliseconds of a test stopped by Escape, so that nobody
// takes them for a finished run: an ellipsis, which in Czech writing marks
// an utterance broken off. A word does not fit: the two bar results stand
// 48 pixels apart, and even "přer." beside a four-digit time runs into the
// neighbour, while "…" leaves room for five digits.
constexpr const char* kStoppedMark = "…";

template <typename Body>
void TForm1::TimedRun(TEdit* edit, TLabel* result, Body body) {
  const int32_t count = ui::StrToIntDef(edit->Text, 1000);
  // Busy cursor and the Escape watch: set up before the first clock reading,
  // taken down after the last.
  const ui::TStoppableRun stoppable(*this);
  const ui::TClockReading start = ui::ReadClock();
  StartTime = start.Ms;
  bool stopped = false;
  try {
    body(count);
  } catch (const ui::EStopped&) {
    stopped = true;
  }
  // X queues drawing requests: the time must include the showing, not just
  // the queueing, so wait until the display has carried out every one.
  ui::WaitForDisplay();
  const ui::TClockReading stop = ui::ReadClock();
  StopTime = stop.Ms;
  // A compositor shows the picture later still: a second figure, taken
  // after the first and outside it.
  LastRunRecord = {start.Ns, stop.Ns, ui::WaitForPainted(*this)};
  const AnsiString ms = IntToStr(ui::Elapsed(StartTime, StopTime));
  result->Caption = stopped ? ms + kStoppedMark : ms;
  result->Update();
  // A run-all goes no further.
  if (stopped) throw ui::EStopped("The test was stopped");
}

namespace {

// A bitmap that FormCreate could not make is an error of the test that
// needs it, not a crash.
TBitmap* Made(TBitmap* bitmap) {
  if (!bitmap) throw ui::Exception("The off-screen bitmap was not created");
  return bitmap;
}

template <typename Control>
int32_t CaptionLength(const Control* control) {
  return AnsiString(control->Caption).Length();
}

}  // namespace

namespace {

template <typename Control>
Control* Named(const TForm1& form, std::string_view name) {
  if (auto* control = dynamic_cast<Control*>(form.FindControl(AnsiString(name)))) return control;
  throw ui::Exception("The window has no control " + AnsiString(name) + " of the timed tests");
}

}  // namespace

TimedTestControls ControlsOf(const TForm1& form, const timed::TestInfo& test) {
  return {Named<TButton>(form, test.name), Named<TEdit>(form, timed::GroupEdit(test.group)),
          Named<TLabel>(form, test.result)};
}

int32_t StepForHeight(int32_t count, int height) {
  return static_cast<int32_t>(std::floor(static_cast<double>(count) / height + 0.5));
}

// ---- drawing state

void TForm1::FormCreate(TObject*) {
  PaintBox1Bitmap = new TBitmap();
  PaintBox3Bitmap = new TBitmap();
  PaintBox2Text = "";
  PaintBox4Text = "";
}

void TForm1::FormDestroy(TObject*) {
  if (PaintBox1Bitmap) delete PaintBox1Bitmap;
  if (PaintBox3Bitmap) delete PaintBox3Bitmap;
}

void TForm1::PaintBox1Paint(TObject*) { PaintBox1->Canvas->Draw(0, 0, PaintBox1Bitmap); }

void TForm1::PaintBox3Paint(TObject*) { PaintBox3->Canvas->Draw(0, 0, PaintBox3Bitmap); }

void TForm1::PaintBox2Paint(TObject*) {
  const TRect area = Rect(0, 0, PaintBox2->Width, PaintBox2->Height);
  PaintBox2->Canvas->FillRect(area);
  PaintBox2->Canvas->TextOut(1, 1, PaintBox2Text);
}

void TForm1::PaintBox4Paint(TObject*) {
  const TRect area = Rect(0, 0, PaintBox4->Width, PaintBox4->Height);
  PaintBox4->Canvas->FillRect(area);
  PaintBox4->Canvas->TextOut(1, 1, PaintBox4Text);
}

// ---- counter: label and static text

void TForm1::Button1Click(TObject*) {
  TimedRun(Edit1, Label1, [this](int32_t count) {
    for (int32_t i : Cycles(count)) {
      LabelTest->Caption = IntToStr(i);
      LabelTest->Update();
    }
  });
}

void TForm1::Button5Click(TObject*) {
  TimedRun(Edit1, Label10, [this](int32_t count) {
    char digits[12];
    for (int32_t i : Cycles(count)) {
      itoa(i, digits, 10);
      LabelTest->Caption = AnsiString(digits);
      LabelTest->Update();
    }
  });
}

void TForm1::Button2Click(TObject*) {
  TimedRun(Edit1, Label2, [this](int32_t count) {
    for (int32_t i : Cycles(count)) StaticText1->Caption = IntToStr(i);
  });
}

void TForm1::Button6Click(TObject*) {
  TimedRun(Edit1, Label20, [this](int32_t count) {
    char digits[12];
    for (int32_t i : Cycles(count)) {
      itoa(i, digits, 10);
      StaticText1->Caption = AnsiString(digits);
    }
  });
}

// ---- counter: paint boxes

void TForm1::Button3Click(TObject*) {
  TimedRun(Edit1, Label3, [this](int32_t count) {
    const TRect area = Rect(0, 0, PaintBox1->Width, PaintBox1->Height);
    TBitmap* bitmap = Made(PaintBox1Bitmap);
    bitmap->Width = PaintBox1->Width;
    bitmap->Height = PaintBox1->Height;
    TCanvas* canvas = bitmap->Canvas;
    canvas->Brush->Color = clBtnFace;
    canvas->Pen->Color = clBlack;
    canvas->FillRect(area);
    const Cycles cycles(count);
    for (int32_t i : cycles) {
      canvas->TextOut(1, 1, IntToStr(i));
      PaintBox1->Canvas->Draw(0, 0, bitmap);
    }
    // The closing picture goes into the bitmap only: the screen keeps the
    // last cycle's number until the paint box is next repainted.
    canvas->FillRect(area);
    canvas->TextOut(1, 1, IntToStr(cycles.After()));
  });
}

void TForm1::Button7Click(TObject*) {
  TimedRun(Edit1, Label30, [this](int32_t count) {
    const TRect area = Rect(0, 0, PaintBox1->Width, PaintBox1->Height);
    TBitmap* bitmap = Made(PaintBox1Bitmap);
    bitmap->Width = PaintBox1->Width;
    bitmap->Height = PaintBox1->Height;
    TCanvas* canvas = bitmap->Canvas;
    canvas->Brush->Color = clBtnFace;
    canvas->Pen->Color = clBlack;
    canvas->FillRect(area);
    char digits[12];
    const Cycles cycles(count);
    for (int32_t i : cycles) {
      itoa(i, digits, 10);
      canvas->TextOut(1, 1, AnsiString(digits));
      PaintBox1->Canvas->Draw(0, 0, bitmap);
    }
    canvas->FillRect(area);
    itoa(cycles.After(), digits, 10);
    canvas->TextOut(1, 1, AnsiString(digits));
    PaintBox1->Canvas->Draw(0, 0, bitmap);
  });
}

void TForm1::Button4Click(TObject*) {
  TimedRun(Edit1, Label4, [this](int32_t count) {
    const TRect area = Rect(0, 0, PaintBox2->Width, PaintBox2->Height);
    TCanvas* canvas = PaintBox2->Canvas;
    canvas->FillRect(area);
    const Cycles cycles(count);
    for (int32_t i : cycles) canvas->TextOut(1, 1, IntToStr(i));
    canvas->FillRect(area);
    canvas->TextOut(1, 1, IntToStr(cycles.After()));
    PaintBox2Text = IntToStr(cycles.After());
  });
}

void TForm1::Button8Click(TObject*) {
  TimedRun(Edit1, Label40, [this](int32_t count) {
    const TRect area = Rect(0, 0, PaintBox2->Width, PaintBox2->Height);
    TCanvas* canvas = PaintBox2->Canvas;
    canvas->FillRect(area);
    char digits[12] = "";  // a run with no cycle closes with the empty text
    for (int32_t i : Cycles(count)) {
      itoa(i, digits, 10);
      canvas->TextOut(1, 1, AnsiString(digits));
    }
    // No conversion here: the buffer still holds the last cycle's number.
    canvas->FillRect(area);
    canvas->TextOut(1, 1, AnsiString(digits));
    PaintBox2Text = AnsiString(digits);
  });
}

void TForm1::Button70Click(TObject*) {
  Button1Click(this);
  Button2Click(this);
  Button3Click(this);
  Button4Click(this);
  Button5Click(this);
  Button6Click(this);
  Button7Click(this);
  Button8Click(this);
}

// ---- growing text: label and static text

void TForm1::Button9Click(TObject*) {
  TimedRun(Edit2, Label100, [this](int32_t count) {
    for (int32_t i : Cycles(count)) {
      const AnsiString digits = IntToStr(i);
      LabelTest2->Caption = LabelTest2->Caption() + digits;
      if (CaptionLength(LabelTest2) > 80) LabelTest2->Caption = "";
      LabelTest2->Update();
    }
  });
}

void TForm1::Button10Click(TObject*) {
  TimedRun(Edit2, Label101, [this](int32_t count) {
    for (int32_t i : Cycles(count)) {
      const AnsiString digits = IntToStr(i);
      StaticTest2->Caption = StaticTest2->Caption() + digits;
      if (CaptionLength(StaticTest2) > 80) StaticTest2->Caption = "";
    }
  });
}

// ---- growing text: paint boxes

void TForm1::Button11Click(TObject*) {
  TimedRun(Edit2, Label102, [this](int32_t count) {
    AnsiString text = "TestTest..";
    const TRect area = Rect(0, 0, PaintBox3->Width, PaintBox3->Height);
    TBitmap* bitmap = Made(PaintBox3Bitmap);
    bitmap->Width = PaintBox3->Width;
    bitmap->Height = PaintBox3->Height;
    TCanvas* canvas = bitmap->Canvas;
    canvas->Brush->Color = clBtnFace;
    canvas->Pen->Color = clBlack;
    for (int32_t i : Cycles(count)) {
      canvas->FillRect(area);
      text = text + IntToStr(i);
      if (text.Length() > 80) text = "";
      canvas->TextOut(1, 1, text);
      PaintBox3->Canvas->Draw(0, 0, bitmap);
    }
  });
}

void TForm1::Button12Click(TObject*) {
  TimedRun(Edit2, Label103, [this](int32_t count) {
    AnsiString text = "TestTest..";
    const TRect area = Rect(0, 0, PaintBox4->Width, PaintBox4->Height);
    TCanvas* canvas = PaintBox4->Canvas;
    canvas->FillRect(area);
    for (int32_t i : Cycles(count)) {
      canvas->FillRect(area);
      text = text + IntToStr(i);
      if (text.Length() > 80) text = "";
      canvas->TextOut(1, 1, text);
    }
    PaintBox4Text = text;
  });
}

void TForm1::Button13Click(TObject*) {
  TimedRun(Edit2, Label104, [this](int32_t count) {
    char text[92];
    char digits[12];
    std::strcpy(text, "TestTest..");
    const TRect area = Rect(0, 0, PaintBox4->Width, PaintBox4->Height);
    TCanvas* canvas = PaintBox4->Canvas;
    canvas->FillRect(area);
    for (int32_t i : Cycles(count)) {
      canvas->FillRect(area);
      itoa(i, digits, 10);
      std::strcat(text, digits);
      if (std::strlen(text) > 80) text[0] = '\0';
      canvas->TextOut(1, 1, AnsiString(text));
    }
    PaintBox4Text = AnsiString(text);
  });
}

void TForm1::Button14Click(TObject*) {
  Button9Click(this);
  Button10Click(this);
  Button11Click(this);
  Button12Click(this);
  Button13Click(this);
}

// ---- progress bars

void TForm1::Button15Click(TObject*) {
  TimedRun(Edit3, Label110, [this](int32_t count) {
    ProgressBar1->Max = count;
    ProgressBar1->Position = 0;
    for (int32_t i : Cycles(count, 1)) ProgressBar1->Position = i;
  });
}

void TForm1::Button16Click(TObject*) {
  TimedRun(Edit3, Label111, [this](int32_t count) {
    const int height = ProgressBar1->Height;
    ProgressBar2->Max = height;
    ProgressBar2->Step = StepForHeight(count, height);
    ProgressBar2->Position = 0;
    for (int32_t i : Cycles(count, 1)) ProgressBar2->Position = i;
  });
}

// The benchmark window: fifteen timed tests in three panels.
#pragma once

#include <cstdint>

#include "TimedTests.h"
#include "compositor.h"
#include "forms.h"

using ui::AnsiString;
using ui::TBevel;
using ui::TBitmap;
using ui::TButton;
using ui::TComponent;
using ui::TEdit;
using ui::TLabel;
using ui::TObject;
using ui::TPaintBox;
using ui::TProgressBar;
using ui::TStaticText;

class TForm1 : public ui::TForm {
 public:  // controls and handlers, wired by the layout
  // Counter group
  TLabel* Label5;
  TLabel* Label6;
  TLabel* Label7;
  TLabel* Label8;
  TLabel* Label1;
  TLabel* Label2;
  TLabel* Label3;
  TLabel* Label4;
  TLabel* LabelTest;
  TStaticText* StaticText1;
  TPaintBox* PaintBox1;
  TPaintBox* PaintBox2;
  TLabel* Label500;
  TButton* Button1;
  TButton* Button2;
  TButton* Button3;
  TButton* Button4;
  TLabel* Label10;
  TLabel* Label20;
  TLabel* Label30;
  TLabel* Label40;
  TLabel* Label600;
  TButton* Button5;
  TButton* Button6;
  TButton* Button7;
  TButton* Button8;
  TLabel* Label400;
  TEdit* Edit1;
  TButton* Button70;
  // Growing text group
  TLabel* LabelTest2;
  TStaticText* StaticTest2;
  TPaintBox* PaintBox3;
  TPaintBox* PaintBox4;
  TLabel* Label9;
  TButton* Button9;
  TLabel* Label100;
  TLabel* Label12;
  TButton* Button10;
  TLabel* Label101;
  TLabel* Label13;
  TButton* Button11;
  TLabel* Label102;
  TLabel* Label14;
  TButton* Button12;
  TLabel* Label103;
  TLabel* Label15;
  TButton* Button13;
  TLabel* Label104;
  TLabel* Label11;
  TEdit* Edit2;
  TLabel* Label16;
  TButton* Button14;
  // Progress bar group
  TProgressBar* ProgressBar1;
  TProgressBar* ProgressBar2;
  TLabel* Label110;
  TLabel* Label111;
  TLabel* Label17;
  TEdit* Edit3;
  TButton* Button15;
  TButton* Button16;
  // Dividers
  TBevel* Bevel1;
  TBevel* Bevel2;

  void FormCreate(TObject* Sender);
  void FormDestroy(TObject* Sender);
  void PaintBox1Paint(TObject* Sender);
  void PaintBox2Paint(TObject* Sender);
  void PaintBox3Paint(TObject* Sender);
  void PaintBox4Paint(TObject* Sender);
  void Button1Click(TObject* Sender);
  void Button2Click(TObject* Sender);
  void Button3Click(TObject* Sender);
  void Button4Click(TObject* Sender);
  void Button5Click(TObject* Sender);
  void Button6Click(TObject* Sender);
  void Button7Click(TObject* Sender);
  void Button8Click(TObject* Sender);
  void Button9Click(TObject* Sender);
  void Button10Click(TObject* Sender);
  void Button11Click(TObject* Sender);
  void Button12Click(TObject* Sender);
  void Button13Click(TObject* Sender);
  void Button14Click(TObject* Sender);
  void Button15Click(TObject* Sender);
  void Button16Click(TObject* Sender);
  void Button70Click(TObject* Sender);

  // The last timed run as its two clock readings saw it, at full resolution,
  // and, under a compositing manager, when the screen showed its last
  // picture (read after StopNs, never shown in the result label).
  struct TimedRunRecord {
    int64_t StartNs = 0, StopNs = 0;
    ui::TPaintedReading Painted;
  };
  const TimedRunRecord& LastRun() const { return LastRunRecord; }

 private:
  int32_t StartTime = 0;
  int32_t StopTime = 0;
  TimedRunRecord LastRunRecord;
  TBitmap* PaintBox1Bitmap = nullptr;
  TBitmap* PaintBox3Bitmap = nullptr;
  AnsiString PaintBox2Text;
  AnsiString PaintBox4Text;

  // The frame every test shares: count from `edit`, clock, body, wait for
  // the display, clock, elapsed milliseconds into `result`.
  template <typename Body>
  void TimedRun(TEdit* edit, TLabel* result, Body body);

  friend struct TForm1Inspector;  // lets the window tests read the drawing state

 public:
  explicit TForm1(TComponent* Owner);
  ~TForm1() override;
};

extern TForm1* Form1;

// The step the "Step=H/to" test gives its bar: count / height rounded to the
// nearest integer, halves up.
int32_t StepForHeight(int32_t count, int height);

// The controls of one timed test in a form, found by the names its row of
// timed::kTests gives. Throws when the form lacks one of them.
struct TimedTestControls {
  TButton* Button;
  TEdit* Edit;   // its count
  TLabel* Result;  // its milliseconds
};
TimedTestControls ControlsOf(const TForm1& form, const timed::TestInfo& test);

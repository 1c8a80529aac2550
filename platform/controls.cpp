// What the controls do the same on every backend.
#include "controls.h"

#include <string>
#include <vector>

#include "forms.h"
#include "platform_private.h"

namespace ui {

void TControl::ApplySettings(const TControlSettings& settings) {
  font_.Height = settings.FontHeight;
  font_.Style = settings.FontStyle;
}

bool TControl::FormBuilt() const { return !form_->loading_; }

void TControl::CountPaint() {
  ++paints_;
  if (AfterPaint) AfterPaint(this);
}

void TTextControl::SetText(AnsiString text) {
  if (text == text_) return;
  text_ = std::move(text);
  text_width_ = -1;
  TextChanged();
}

int TTextControl::CaptionWidth() {
  if (text_width_ < 0) text_width_ = InkWidth(font_, text_);
  return text_width_;
}

// ---- TLabel

void TLabel::ApplySettings(const TControlSettings& settings) {
  TControl::ApplySettings(settings);
  Alignment = settings.Alignment;
  AutoSize = settings.AutoSize;
  WordWrap = settings.WordWrap;
}

void TLabel::FitToText() {
  if (!AutoSize || WordWrap) return;
  const int width = CaptionWidth();
  const int left = Alignment == taRightJustify ? Left + Width - width : Left();
  SetBounds(left, Top, width, FontHeight(font_));
}

std::vector<std::string> detail::WrapLines(const TFont& font, const std::string& text, int width,
                                           int (*measure)(const TFont&, const AnsiString&)) {
  std::vector<std::string> lines;
  std::string line;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    const std::string joined = line.empty() ? word : line + " " + word;
    if (!line.empty() && measure(font, AnsiString(joined)) > width) {
      lines.push_back(line);
      line = word;
    } else {
      line = joined;
    }
    start = end + 1;
  }
  lines.push_back(line);
  return lines;
}

void TLabel::Paint() {
  TCanvas& canvas = canvas_;
  canvas.Font->Assign(font_);
  canvas.Brush->Color = Color;
  const int w = Width, h = Height;
  const int line_height = FontHeight(font_);
  if (AutoSize && !WordWrap && CaptionWidth() == w && line_height == h) {
    // An auto-sized label is exactly its text's cell: one opaque text draw.
    canvas.TextOut(0, 0, text_, CaptionWidth());
  } else {
    canvas.FillRect(Rect(0, 0, w, h));
    canvas.Brush->Style = bsClear;
    if (WordWrap) {
      int y = 0;
      // Ink widths: a wrapped line never cuts a column off. An empty last
      // line draws nothing.
      for (const std::string& line : detail::WrapLines(font_, text_.str(), w, InkWidth)) {
        const AnsiString text(line);
        canvas.TextOut(Alignment == taRightJustify ? w - InkWidth(font_, text) : 0, y, text);
        y += line_height;
      }
    } else {
      canvas.TextOut(Alignment == taRightJustify ? w - CaptionWidth() : 0, 0, text_);
    }
    canvas.Brush->Style = bsSolid;
  }
  CountPaint();
}

// ---- TStaticText

namespace {
constexpr int kStaticTextBorder = 1;  // the classic border width; auto-size adds four of it
}

void TStaticText::ApplySettings(const TControlSettings& settings) {
  TControl::ApplySettings(settings);
  Alignment = settings.Alignment;
  AutoSize = settings.AutoSize;
}

void TStaticText::FitToText() {
  if (AutoSize)
    SetBounds(Left, Top, CaptionWidth() + 4 * kStaticTextBorder, FontHeight(font_) + 4 * kStaticTextBorder);
}

void TStaticText::Paint() {
  TCanvas& canvas = canvas_;
  canvas.Font->Assign(font_);
  canvas.Brush->Color = Color;
  canvas.FillRect(Rect(0, 0, Width, Height));
  if (!text_.IsEmpty()) {
    const int inset = 2 * kStaticTextBorder;
    const int x = Alignment == taRightJustify ? Width - inset - CaptionWidth() : inset;
    canvas.Brush->Style = bsClear;
    canvas.TextOut(x, inset, text_);
    canvas.Brush->Style = bsSolid;
  }
  CountPaint();
}

// ---- TButton

void TButton::Click() {
  // A click may run several timed tests (a run-all): one stoppable stretch
  // for all of them, so the busy cursor stays and Escape between two of
  // them still stops the rest.
  const TStoppableRun run(*form_);
  detail::Dispatch(OnClick, this);
}

// ---- TBevel

void TBevel::ApplySettings(const TControlSettings& settings) {
  TControl::ApplySettings(settings);
  Shape = settings.Shape;
}

void TBevel::Paint() {
  // A line pressed into the face: shadow, then highlight below or beside it.
  const bool top = Shape == bsTopLine;
  const int w = PixelWidth(), h = PixelHeight();
  canvas_.Brush->Color = clBtnShadow;
  canvas_.FillRect(top ? Rect(0, 0, w, 1) : Rect(0, 0, 1, h));
  canvas_.Brush->Color = clBtnHighlight;
  canvas_.FillRect(top ? Rect(0, 1, w, 2) : Rect(1, 0, 2, h));
  CountPaint();
}

// ---- TPaintBox

void TPaintBox::Paint() {
  Canvas->Font->Assign(font_);
  Canvas->Brush->Color = Color;
  detail::Dispatch(OnPaint, this);
  CountPaint();
}

}  // namespace ui

// What forms and the application object do the same on every backend.
#include "forms.h"

#include <algorithm>

#include "platform_private.h"

namespace ui {

void TForm::PlaceControl(TControl* control, const char* name, int left, int top, int width, int height, int tab_order,
                         const char* text, const TControlSettings& settings, TNotifyEvent handler) {
  // From here the form owns the control, so a throw in a later step still frees it.
  controls_.emplace_back(control);
  control->Name = name;
  control->TabOrder = tab_order;
  if (!dynamic_cast<TEdit*>(control)) control->Color = Color;  // an edit keeps the window colour of its own
  control->Font->Color = font_.Color;
  control->SetBounds(detail::ScaleLayout(left), detail::ScaleLayout(top), detail::ScaleLayout(width),
                     detail::ScaleLayout(height));
  control->ApplySettings(settings);
  if (text) control->SetLayoutText(text);
  if (handler) control->SetEvent(std::move(handler));
}

std::vector<TControl*> TForm::TabOrdered() const {
  std::vector<TControl*> order;
  for (auto& c : controls_) order.push_back(c.get());
  std::stable_sort(order.begin(), order.end(), [](const TControl* a, const TControl* b) {
    // Tab stops sort by TabOrder + 1 and the rest by 0: orders 2, none, 0 get keys 3, 0, 1 and
    // come out none, 0, 2. Equal keys keep their layout order.
    return (a->TabStop() ? a->TabOrder + 1 : 0) < (b->TabStop() ? b->TabOrder + 1 : 0);
  });
  return order;
}

TControl* TForm::FindControl(const AnsiString& name) const {
  for (auto& c : controls_)
    if (c->Name == name) return c.get();
  return nullptr;
}

void TForm::DoCreate() { detail::Dispatch(OnCreate, this); }
void TForm::DoDestroy() { detail::Dispatch(OnDestroy, this); }

void TForm::Close() {
  // The main form only sets the terminated flag; another form stays in the application's list and
  // can be shown again.
  if (Application->MainForm() == this)
    Application->Terminate();
  else
    Hide();
}

void TApplication::Adopt(TForm* form) {
  forms_.push_back(form);
  // Set before OnCreate runs, so that handler already finds MainForm.
  if (!main_form_) main_form_ = form;
  form->DoCreate();
}

void TApplication::DestroyForm(TForm* form) {
  auto it = std::find(forms_.begin(), forms_.end(), form);
  if (it == forms_.end()) return;
  // Taken off the list before the handler runs, so a DestroyForm call from OnDestroy returns above
  // instead of deleting twice.
  forms_.erase(it);
  if (main_form_ == form) main_form_ = nullptr;
  form->Hide();
  form->DoDestroy();
  delete form;
}

void TApplication::DestroyForms() {
  while (!forms_.empty()) DestroyForm(forms_.back());
}

// What a handler throws is caught here, so DestroyForm still reaches its delete when OnDestroy
// fails.
void detail::Dispatch(const TNotifyEvent& handler, TObject* sender) {
  if (!handler) return;
  try {
    handler(sender);
  } catch (const EAbort&) {
    // the silent exception
  } catch (const std::exception& error) {
    Application->ShowException(error);
  } catch (...) {
    Application->ShowException(Exception("Unknown exception"));
  }
}

}  // namespace ui

// What forms and the application object do the same on every backend.
#include "forms.h"

#include <algorithm>

namespace ui {

TControl* TForm::FindControl(const AnsiString& name) const {
  for (auto& c : controls_)
    if (c->Name == name) return c.get();
  return nullptr;
}

void TForm::Close() {
  if (Application->MainForm() == this)
    Application->Terminate();
  else
    Hide();
}

void TApplication::Adopt(TForm* form) {
  forms_.push_back(form);
  if (!main_form_) main_form_ = form;
  form->DoCreate();
}

void TApplication::DestroyForm(TForm* form) {
  auto it = std::find(forms_.begin(), forms_.end(), form);
  if (it == forms_.end()) return;
  forms_.erase(it);
  if (main_form_ == form) main_form_ = nullptr;
  form->Hide();
  form->DoDestroy();
  delete form;
}

void TApplication::DestroyForms() {
  while (!forms_.empty()) DestroyForm(forms_.back());
}

}  // namespace ui

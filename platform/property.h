// A named value of an object that reads and writes through the object's own
// getter and setter, so callers write `Label1->Caption = text` and the
// object still gets to act on the change.
#pragma once

#include <utility>

namespace ui {

template <typename T, typename C, T (C::*Get)() const, void (C::*Set)(T)>
class Property {
 public:
  explicit Property(C* owner) : owner_(owner) {}
  Property(const Property&) = delete;

  operator T() const { return (owner_->*Get)(); }
  T operator()() const { return (owner_->*Get)(); }
  Property& operator=(T value) {
    (owner_->*Set)(std::move(value));
    return *this;
  }
  // Assigning one object's value to another's of the same kind.
  Property& operator=(const Property& other) { return *this = T(other); }

 private:
  C* owner_;
};

// A value that can only be read.
template <typename T, typename C, T (C::*Get)() const>
class ReadOnlyProperty {
 public:
  explicit ReadOnlyProperty(C* owner) : owner_(owner) {}
  ReadOnlyProperty(const ReadOnlyProperty&) = delete;
  ReadOnlyProperty& operator=(const ReadOnlyProperty&) = delete;
  operator T() const { return (owner_->*Get)(); }
  T operator()() const { return (owner_->*Get)(); }

 private:
  C* owner_;
};

}  // namespace ui

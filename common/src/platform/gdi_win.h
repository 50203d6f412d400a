#pragma once
// Owners for what one paint makes: GDI objects deleted when their owner dies, and a device context's
// selection put back. Declare the objects before the selection: a selected object cannot be deleted,
// so the selection must be undone first.
#include <windows.h>

#include <array>
#include <utility>

class GdiObject {
 public:
  explicit GdiObject(HGDIOBJ object) : object_(object) {}
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;
  ~GdiObject() {
    if (object_) DeleteObject(object_);
  }
  HGDIOBJ get() const { return object_; }

 private:
  HGDIOBJ object_;
};

// Selects pens, brushes and fonts into dc; the ones it displaced first are selected again when it dies.
class DcSelection {
 public:
  explicit DcSelection(HDC dc) : dc_(dc) {}
  DcSelection(const DcSelection&) = delete;
  DcSelection& operator=(const DcSelection&) = delete;
  ~DcSelection() {
    for (const auto& [type, original] : originals_) {
      if (original) SelectObject(dc_, original);
    }
  }
  void select(HGDIOBJ object) {
    HGDIOBJ displaced = SelectObject(dc_, object);
    DWORD type = GetObjectType(object);
    for (auto& slot : originals_) {
      if (slot.first == type) return;  // the original of this type is kept already
      if (slot.first == 0) {
        slot = {type, displaced};
        return;
      }
    }
  }

 private:
  HDC dc_;
  std::array<std::pair<DWORD, HGDIOBJ>, 3> originals_{};  // per object type, the first one displaced
};

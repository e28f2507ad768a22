// One owner for a COM interface pointer: copies AddRef, destruction Releases, so no raw
// `Release()` calls are scattered through the code that uses the web view's objects.
#pragma once

#include <unknwn.h>

#include <utility>

namespace zentik::shell::win32 {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference the caller already holds (an out-parameter, a new object).
  static ComPtr adopt(T* raw) {
    ComPtr result;
    result.ptr_ = raw;
    return result;
  }
  // Adds a reference of its own.
  static ComPtr share(T* raw) {
    if (raw != nullptr) raw->AddRef();
    return adopt(raw);
  }
  ComPtr(const ComPtr& other) : ptr_(other.ptr_) {
    if (ptr_ != nullptr) ptr_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~ComPtr() { reset(); }

  void reset() {
    if (T* old = std::exchange(ptr_, nullptr)) old->Release();
  }
  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // For an out-parameter: whatever was held is let go first.
  T** put() {
    reset();
    return &ptr_;
  }

  // The same object through another of its interfaces, or empty when it has none.
  template <class U>
  ComPtr<U> query(const IID& iid) const {
    ComPtr<U> other;
    if (ptr_ != nullptr &&
        FAILED(ptr_->QueryInterface(iid, reinterpret_cast<void**>(other.put())))) {
      other.reset();
    }
    return other;
  }

 private:
  T* ptr_ = nullptr;
};

}  // namespace zentik::shell::win32

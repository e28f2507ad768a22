// The web view SDK reports completions and events through small handler interfaces with one
// `Invoke` method. `make_callback` wraps a callable in such an object; the SDK keeps its own
// reference for as long as it needs the handler.
#pragma once

#include <windows.h>

#include <atomic>
#include <exception>
#include <functional>
#include <utility>

#include "shell/win32/com_ptr.hpp"

namespace zentik::shell::win32 {

// A COM object ends through `Release`, never through a pointer to its interface, whose
// destructor the SDK leaves public and non-virtual by design.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class Interface, class... Args>
class Callback final : public Interface {
 public:
  using Function = std::function<HRESULT(Args...)>;
  Callback(const IID& iid, Function function) : iid_(iid), function_(std::move(function)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  // No exception may cross back into the engine. The engine may let go of the handler while it
  // runs (a handler that removes itself from its event), so it holds itself until it returns.
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    const ComPtr<Interface> alive = ComPtr<Interface>::share(this);
    try {
      return function_ ? function_(args...) : S_OK;
    } catch (...) {
      return E_UNEXPECTED;
    }
  }

 private:
  IID iid_;
  // Only `Release` ends it.
  ~Callback() = default;

  Function function_;
  std::atomic<ULONG> references_{1};
};
#pragma GCC diagnostic pop

// `make_callback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
//   ICoreWebView2NavigationStartingEventArgs*>(IID_..., fn)`
template <class Interface, class... Args, class F>
ComPtr<Interface> make_callback(const IID& iid, F&& function) {
  return ComPtr<Interface>::adopt(new Callback<Interface, Args...>(
      iid, std::function<HRESULT(Args...)>(std::forward<F>(function))));
}

}  // namespace zentik::shell::win32

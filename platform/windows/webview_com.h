#pragma once
// Small COM helpers for the WebView2 host: reference counting, handler
// objects made from lambdas, and WebView2's own strings.
#include <windows.h>

#include <atomic>
#include <string>
#include <string_view>
#include <utility>

#include "WebView2.h"
#include "platform/windows/utf.h"

namespace ostrel::windows_backend {

// IUnknown for a COM object answering to one interface `I` (with interface
// id `*Iid`), made with one reference and freed at its last Release.
template <class I, const IID* Iid>
class ComObject : public I {
 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, *Iid)) {
      *out = static_cast<I*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

// A WebView2 completion or event handler (`I`, with interface id `*Iid`)
// whose Invoke calls `F` with the same arguments.
template <class I, const IID* Iid, class F, class Sig>
class Callback;

template <class I, const IID* Iid, class F, class C, class... A>
class Callback<I, Iid, F, HRESULT (STDMETHODCALLTYPE C::*)(A...)> final : public ComObject<I, Iid> {
 public:
  explicit Callback(F f) : f_(std::move(f)) {}
  HRESULT STDMETHODCALLTYPE Invoke(A... a) override { return f_(a...); }

 private:
  F f_;
};

// A handler holding one reference, to pass to WebView2 and release after.
template <class I, const IID* Iid, class F>
I* make_callback(F f) {
  return new Callback<I, Iid, F, decltype(&I::Invoke)>(std::move(f));
}

// Passes a fresh handler to `add` (which takes its own reference).
template <class I, const IID* Iid, class F, class Add>
HRESULT with_callback(F f, Add add) {
  I* handler = make_callback<I, Iid>(std::move(f));
  const HRESULT hr = add(handler);
  handler->Release();
  return hr;
}

// Takes a string that WebView2 allocated (CoTaskMemAlloc) and frees it.
std::string take_string(LPWSTR text);

}  // namespace ostrel::windows_backend

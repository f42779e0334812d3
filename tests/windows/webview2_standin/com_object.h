#pragma once
// What both stand-in runtimes build their WebView2 objects from: the SDK's
// interfaces in their C form (CINTERFACE, defined before this header), one
// table of methods per kind of object with every method not played
// answering E_NOTIMPL, and WebView2's own strings.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "WebView2.h"

namespace webview2_standin {

inline std::string utf8(const wchar_t* text) {
  if (!text || !*text) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

inline std::wstring utf16(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

// A string for the caller to free (CoTaskMemFree), as WebView2 gives them.
inline LPWSTR co_string(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out) std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return out;
}

// The loader lets go of the runtime's DLL as soon as its entry returns;
// the objects handed out live on, so the DLL (holding `address`) stays.
inline void pin_module(const void* address) {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     static_cast<LPCWSTR>(address), &self);
}

// An object: its method table first, then a reference count and the
// interfaces it answers to. Objects live as long as the process.
struct Base {
  void* vtbl;
  LONG refs = 1;
  std::vector<const IID*> iids;
};

inline HRESULT STDMETHODCALLTYPE query_interface(Base* self, const IID& riid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown)) {
    *out = self;
    InterlockedIncrement(&self->refs);
    return S_OK;
  }
  for (const IID* iid : self->iids) {
    if (IsEqualIID(riid, *iid)) {
      *out = self;
      InterlockedIncrement(&self->refs);
      return S_OK;
    }
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
inline ULONG STDMETHODCALLTYPE add_ref(Base* self) { return static_cast<ULONG>(InterlockedIncrement(&self->refs)); }
inline ULONG STDMETHODCALLTYPE release(Base* self) { return static_cast<ULONG>(InterlockedDecrement(&self->refs)); }
inline HRESULT STDMETHODCALLTYPE not_implemented() { return E_NOTIMPL; }
inline HRESULT STDMETHODCALLTYPE done() { return S_OK; }

// Puts `fn` into a method slot. The slot's type is the interface's; `fn`
// takes our own object where the interface takes `This`.
template <class Slot, class Fn>
void put(Slot& slot, Fn* fn) {
  static_assert(sizeof(Slot) == sizeof(void*));
  void* p = reinterpret_cast<void*>(fn);
  std::memcpy(&slot, &p, sizeof p);
}

template <class Vtbl>
Vtbl* new_table() {
  auto* table = new Vtbl;
  void** slots = reinterpret_cast<void**>(table);
  for (size_t i = 0; i < sizeof(Vtbl) / sizeof(void*); ++i) slots[i] = reinterpret_cast<void*>(&not_implemented);
  put(table->QueryInterface, &query_interface);
  put(table->AddRef, &add_ref);
  put(table->Release, &release);
  return table;
}

// Gives `object` the one table of its kind (filled by `fill` the first
// time) and the interfaces it answers to.
template <class Vtbl, class T>
T* with_table(T* object, std::vector<const IID*> iids, void (*fill)(Vtbl*)) {
  static Vtbl* table = [fill] {
    auto* t = new_table<Vtbl>();
    fill(t);
    return t;
  }();
  object->vtbl = table;
  object->iids = std::move(iids);
  return object;
}

// The handlers of one event, in the order added; a removed one leaves a
// gap so that the other tokens stay valid.
template <class Handler>
struct Handlers {
  std::vector<Handler*> list;
  HRESULT add(Handler* h, EventRegistrationToken* token) {
    if (!h) return E_INVALIDARG;
    h->lpVtbl->AddRef(h);
    list.push_back(h);
    if (token) token->value = static_cast<INT64>(list.size());
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    const auto at = static_cast<size_t>(token.value);
    if (at == 0 || at > list.size() || !list[at - 1]) return E_INVALIDARG;
    list[at - 1]->lpVtbl->Release(list[at - 1]);
    list[at - 1] = nullptr;
    return S_OK;
  }
  // Calls every handler still there with `sender` and `args`.
  template <class Sender, class Args>
  void raise(Sender* sender, Args* args) {
    for (size_t i = 0; i < list.size(); ++i)
      if (Handler* h = list[i]) h->lpVtbl->Invoke(h, sender, args);
  }
};

}  // namespace webview2_standin

#pragma once
// What both stand-in runtimes build their WebView2 objects from: the SDK's
// interfaces in their C form (CINTERFACE, defined before this header), one
// table of methods per kind of object with every method not played
// answering E_NOTIMPL, and WebView2's own strings.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "WebView2.h"
#include "utf.h"

namespace webview2_standin {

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

// Reference counts, kept for real: an object is made with one reference
// and freed at its last Release. Its memory then stays as a marker whose
// every method reports the call (a Release is one too many, anything else
// a use after the last Release) instead of reaching freed memory, so that
// a host releasing once too often is told, not left to luck. What was
// misused goes at once to the file named by OSTREL_WEBVIEW2_REFS and to
// standard error; the objects still alive, by kind, go to the file when
// the process ends ("exit <pid> live <n> [<kind> <n>]..."; to standard
// error too unless none is), where a host that released everything leaves
// "live 0".
class Tally {
 public:
  void made(const char* kind) {
    std::lock_guard lock(mu_);
    ++live_[kind];
  }
  void freed(const char* kind) {
    std::lock_guard lock(mu_);
    if (--live_[kind] == 0) live_.erase(kind);
  }
  void misused(const char* kind, const char* what) {
    note(std::string("misuse ") + std::to_string(GetCurrentProcessId()) + " " + kind + " " + what, true);
  }
  // Written as the process ends (the runtime's DLL stays loaded until then).
  ~Tally() {
    long total = 0;
    std::string kinds;
    for (const auto& [kind, n] : live_) {
      total += n;
      kinds += " " + kind + " " + std::to_string(n);
    }
    note("exit " + std::to_string(GetCurrentProcessId()) + " live " + std::to_string(total) + kinds, total != 0);
  }

 private:
  static void note(const std::string& line, bool said) {
    if (said) std::fprintf(stderr, "webview2 stand-in: %s\n", line.c_str());
    wchar_t path[MAX_PATH * 2];
    const DWORD n = GetEnvironmentVariableW(L"OSTREL_WEBVIEW2_REFS", path, MAX_PATH * 2);
    if (n == 0 || n >= MAX_PATH * 2) return;
    if (FILE* f = _wfopen(path, L"ab")) {
      std::fprintf(f, "%s\n", line.c_str());
      std::fclose(f);
    }
  }

  std::mutex mu_;
  std::map<std::string, long> live_;
};
inline Tally tally;

// An object: its method table first, then its reference count, the
// interfaces it answers to, the name of its table (its kind, for the
// tally) and how it is freed.
struct Base {
  void* vtbl;
  LONG refs = 1;
  std::vector<const IID*> iids;
  const char* table = "";
  void (*destroy)(Base*) = nullptr;
};

// What an object freed at its last Release leaves: a table whose every
// method reports the call.
struct Freed {
  void* vtbl;
  LONG refs;
  const char* kind;
};
// Every method of every interface takes `This` first; on x64 the caller
// cleans up its own arguments, so one function serves each slot.
inline HRESULT STDMETHODCALLTYPE freed_used(Freed* self) {
  tally.misused(self->kind, "used after its last Release");
  return E_UNEXPECTED;
}
inline ULONG STDMETHODCALLTYPE freed_release(Freed* self) {
  tally.misused(self->kind, "released once too often");
  return 0;
}
inline void* freed_table() {
  static void** table = [] {
    constexpr size_t kSlots = 512;  // more than any WebView2 interface has
    auto** t = new void*[kSlots];
    for (size_t i = 0; i < kSlots; ++i) t[i] = reinterpret_cast<void*>(&freed_used);
    t[2] = reinterpret_cast<void*>(&freed_release);
    return t;
  }();
  return table;
}

// Frees a `T`: its members go (releasing what it holds), its memory stays
// as a Freed.
template <class T>
void free_object(Base* self) {
  const char* kind = self->table;
  static_cast<T*>(self)->~T();
  static_assert(sizeof(T) >= sizeof(Freed));
  new (self) Freed{freed_table(), 0, kind};
  tally.freed(kind);
}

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
// The runtime's own calls come here directly, not through the table: a
// freed object is told apart by its table.
inline bool is_freed(const Base* self) { return self->vtbl == freed_table(); }
inline ULONG STDMETHODCALLTYPE add_ref(Base* self) {
  if (is_freed(self)) return freed_used(reinterpret_cast<Freed*>(self)), 0;
  return static_cast<ULONG>(InterlockedIncrement(&self->refs));
}
inline ULONG STDMETHODCALLTYPE release(Base* self) {
  if (is_freed(self)) return freed_release(reinterpret_cast<Freed*>(self));
  const LONG left = InterlockedDecrement(&self->refs);
  if (left == 0) self->destroy(self);
  return static_cast<ULONG>(left);
}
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

// The name of an interface's table ("ICoreWebView2Vtbl"), from the
// compiler's own spelling of this function.
inline std::string table_name_in(std::string f) {
  const size_t at = f.find("Vtbl = ");
  if (at == std::string::npos) return f;
  f = f.substr(at + 7);
  return f.substr(0, f.find_first_of(";]"));
}
template <class Vtbl>
const char* table_name() {
  static const std::string name = table_name_in(__PRETTY_FUNCTION__);
  return name.c_str();
}

// Gives `object` the one table of its kind (filled by `fill` the first
// time) and the interfaces it answers to; it counts as alive until freed.
template <class Vtbl, class T>
T* with_table(T* object, std::vector<const IID*> iids, void (*fill)(Vtbl*)) {
  static Vtbl* table = [fill] {
    auto* t = new_table<Vtbl>();
    fill(t);
    return t;
  }();
  object->vtbl = table;
  object->iids = std::move(iids);
  object->table = table_name<Vtbl>();
  object->destroy = &free_object<T>;
  tally.made(object->table);
  return object;
}

// The handlers of one event, in the order added; a removed one leaves a
// gap so that the other tokens stay valid.
template <class Handler>
struct Handlers {
  std::vector<Handler*> list;
  Handlers() = default;
  Handlers(const Handlers&) = delete;
  Handlers& operator=(const Handlers&) = delete;
  ~Handlers() {
    for (Handler* h : list)
      if (h) h->lpVtbl->Release(h);
  }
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
    Handler* h = list[at - 1];
    list[at - 1] = nullptr;
    h->lpVtbl->Release(h);
    return S_OK;
  }
  // Calls every handler still there with `sender` and `args`; each is held
  // while it runs (it may remove itself).
  template <class Sender, class Args>
  void raise(Sender* sender, Args* args) {
    for (size_t i = 0; i < list.size(); ++i) {
      Handler* h = list[i];
      if (!h) continue;
      h->lpVtbl->AddRef(h);
      h->lpVtbl->Invoke(h, sender, args);
      h->lpVtbl->Release(h);
    }
  }
};

// A reference of the runtime's own, given up at the end of its scope.
template <class T>
struct Hold {
  T* p;
  explicit Hold(T* object) : p(object) {}
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ~Hold() {
    if (p) release(p);
  }
  T* operator->() const { return p; }
  T* get() const { return p; }
};
// A reference of the runtime's own on an object it uses for a while (its
// events' handlers may let go of theirs meanwhile).
template <class T>
Hold<T> hold(T* object) {
  add_ref(object);
  return Hold<T>(object);
}

}  // namespace webview2_standin

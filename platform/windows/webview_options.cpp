/*
 * Implements the options object WebView2 reads when its environment is created, as a COM object
 * that keeps each string property and returns a fresh CoTaskMemAlloc copy on every get, so the
 * caller frees each copy. environment_options() builds one, sets its language to kRuntimeLanguage
 * and hands it out in a ComPtr. Single sign-on with the system account always reads as off, and
 * turning it on is refused.
 */
#include "platform/windows/webview_options.h"

#include <objbase.h>

#include <cstring>
#include <string>

#include "platform/windows/webview_com.h"

namespace ostrel::windows_backend {

namespace {

// WebView2's own strings are allocated with CoTaskMemAlloc; unset is null.
HRESULT copy_out(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // An empty value comes back as null, so unset and empty read the same.
  if (text.empty()) return S_OK;
  // Counts the terminator too: "fr" is 3 wchar_t, 6 bytes, copied with its null.
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*out) return E_OUTOFMEMORY;
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

HRESULT store(std::wstring& field, LPCWSTR value) {
  // Null is kept as empty, which copy_out then returns as null.
  field = value ? value : L"";
  return S_OK;
}

class EnvironmentOptions final
    : public ComObject<ICoreWebView2EnvironmentOptions, &IID_ICoreWebView2EnvironmentOptions> {
 public:
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return copy_out(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override { return store(arguments_, value); }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy_out(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return store(language_, value); }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return copy_out(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    return store(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (!allow) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    // Only FALSE, the one value get reports, is accepted.
    return allow ? E_INVALIDARG : S_OK;
  }

 private:
  std::wstring arguments_;
  std::wstring language_;
  // What the runtime is expected to be compatible with: the SDK's own
  // default (the value it uses without options).
  std::wstring target_version_ = OSTREL_WEBVIEW2_TARGET_VERSION;
};

}  // namespace

Microsoft::WRL::ComPtr<ICoreWebView2EnvironmentOptions> environment_options() {
  Microsoft::WRL::ComPtr<ICoreWebView2EnvironmentOptions> options;
  // Attach adds no reference of its own.
  options.Attach(new EnvironmentOptions());
  options->put_Language(kRuntimeLanguage);
  return options;
}

}  // namespace ostrel::windows_backend

#pragma once
// What both stand-in runtimes' environments and web views play alike: the
// settings, the web view's events and their handlers, the version and the
// environment options' language.
#include <functional>
#include <map>

#include "com_object.h"

namespace webview2_standin {

// The settings: WebView2's defaults (every switch on); `changed` hears
// every switch the host sets.
struct Settings : Base {
  std::map<std::string, BOOL> values;
  std::function<void(const char* name, BOOL value)> changed;
  BOOL get(const char* name) const {
    auto at = values.find(name);
    return at == values.end() ? TRUE : at->second;
  }
  HRESULT set(const char* name, BOOL value) {
    values[name] = value;
    if (changed) changed(name, value);
    return S_OK;
  }
};
#define OSTREL_SETTINGS(X)                                                                               \
  X(IsScriptEnabled) X(IsWebMessageEnabled) X(AreDefaultScriptDialogsEnabled) X(IsStatusBarEnabled)         \
  X(AreDevToolsEnabled) X(AreDefaultContextMenusEnabled) X(AreHostObjectsAllowed) X(IsZoomControlEnabled) \
  X(IsBuiltInErrorPageEnabled) X(AreBrowserAcceleratorKeysEnabled)
#define OSTREL_SETTING(name)                                                            \
  inline HRESULT STDMETHODCALLTYPE setting_get_##name(Settings* self, BOOL* out) {      \
    return *out = self->get(#name), S_OK;                                               \
  }                                                                                     \
  inline HRESULT STDMETHODCALLTYPE setting_put_##name(Settings* self, BOOL value) {     \
    return self->set(#name, value);                                                     \
  }
OSTREL_SETTINGS(OSTREL_SETTING)
#undef OSTREL_SETTING

inline Settings* new_settings(std::function<void(const char* name, BOOL value)> changed) {
  auto* s = with_table<ICoreWebView2Settings3Vtbl>(
      new Settings, {&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3},
      [](auto* t) {
#define OSTREL_SETTING(name)                 \
  put(t->get_##name, &setting_get_##name); \
  put(t->put_##name, &setting_put_##name);
        OSTREL_SETTINGS(OSTREL_SETTING)
#undef OSTREL_SETTING
      });
  s->changed = std::move(changed);
  return s;
}
#undef OSTREL_SETTINGS

// The web view's events: X(event, member), the handlers of ICoreWebView2
// event `event` being `member`.
#define OSTREL_VIEW_EVENTS(X)                                                                                \
  X(NavigationStarting, navigation) X(ContentLoading, documents) X(SourceChanged, sources)                  \
  X(WebResourceRequested, resources) X(NewWindowRequested, new_windows) X(WebMessageReceived, messages)     \
  X(PermissionRequested, permissions) X(ProcessFailed, failures) X(ContextMenuRequested, menus)             \
  X(DownloadStarting, download_starting)

// A web view's handlers, added and removed by the host; a runtime's web
// view object derives from it.
struct ViewEvents : Base {
#define OSTREL_EVENT(event, member) Handlers<ICoreWebView2##event##EventHandler> member;
  OSTREL_VIEW_EVENTS(OSTREL_EVENT)
#undef OSTREL_EVENT
};
#define OSTREL_EVENT(event, member)                                                                       \
  inline HRESULT STDMETHODCALLTYPE view_add_##member(ViewEvents* self, ICoreWebView2##event##EventHandler* h, \
                                                     EventRegistrationToken* token) {                       \
    return self->member.add(h, token);                                                                      \
  }                                                                                                         \
  inline HRESULT STDMETHODCALLTYPE view_remove_##member(ViewEvents* self, EventRegistrationToken token) {   \
    return self->member.remove(token);                                                                      \
  }
OSTREL_VIEW_EVENTS(OSTREL_EVENT)
#undef OSTREL_EVENT

// A web view answers to ICoreWebView2 up to the version of its table
// (ICoreWebView2_11Vtbl).
inline std::vector<const IID*> view_iids() {
  return {&IID_ICoreWebView2,   &IID_ICoreWebView2_2, &IID_ICoreWebView2_3, &IID_ICoreWebView2_4,
          &IID_ICoreWebView2_5, &IID_ICoreWebView2_6, &IID_ICoreWebView2_7, &IID_ICoreWebView2_8,
          &IID_ICoreWebView2_9, &IID_ICoreWebView2_10, &IID_ICoreWebView2_11};
}

// Puts the events' add_ and remove_ methods into a web view's table.
inline void put_view_events(ICoreWebView2_11Vtbl* t) {
#define OSTREL_EVENT(event, member)           \
  put(t->add_##event, &view_add_##member); \
  put(t->remove_##event, &view_remove_##member);
  OSTREL_VIEW_EVENTS(OSTREL_EVENT)
#undef OSTREL_EVENT
}
#undef OSTREL_VIEW_EVENTS

// The version of the SDK the runtimes are built from, as their resource
// says.
inline HRESULT STDMETHODCALLTYPE environment_version(Base*, LPWSTR* out) {
  return *out = co_string(L"140.0.3351.48"), S_OK;
}

// The environment options' language, when the host gives one.
inline std::string language_of(IUnknown* options) {
  if (!options) return {};
  ICoreWebView2EnvironmentOptions* o = nullptr;
  if (FAILED(options->lpVtbl->QueryInterface(options, IID_ICoreWebView2EnvironmentOptions,
                                             reinterpret_cast<void**>(&o))) ||
      !o)
    return {};
  LPWSTR language = nullptr;
  std::string out;
  if (SUCCEEDED(o->lpVtbl->get_Language(o, &language)) && language) out = utf8(language);
  CoTaskMemFree(language);
  o->lpVtbl->Release(o);
  return out;
}

}  // namespace webview2_standin

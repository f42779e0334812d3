#pragma once
// Event arguments both stand-in runtimes raise, each made with its table:
// what the runtime reports, and what the host's handlers set on them.
#include "com_object.h"

namespace webview2_standin {

// The host's response to a request, made by the environment.
struct Response : Base {
  IStream* content = nullptr;
  int status = 0;
  std::wstring reason;
  std::wstring headers;  // "Name: value\r\n" each
};
inline HRESULT STDMETHODCALLTYPE response_status(Response* self, int* out) { return *out = self->status, S_OK; }
inline HRESULT STDMETHODCALLTYPE response_reason(Response* self, LPWSTR* out) {
  return *out = co_string(self->reason), S_OK;
}
inline HRESULT STDMETHODCALLTYPE response_content(Response* self, IStream** out) {
  if (self->content) self->content->lpVtbl->AddRef(self->content);
  return *out = self->content, S_OK;
}
inline HRESULT STDMETHODCALLTYPE create_response(Base*, IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                 Response** out) {
  auto* r = with_table<ICoreWebView2WebResourceResponseVtbl>(
      new Response, {&IID_ICoreWebView2WebResourceResponse}, [](auto* t) {
        put(t->get_Content, &response_content);
        put(t->get_StatusCode, &response_status);
        put(t->get_ReasonPhrase, &response_reason);
      });
  if (content) content->lpVtbl->AddRef(content);
  r->content = content;
  r->status = status;
  r->reason = reason ? reason : L"";
  r->headers = headers ? headers : L"";
  return *out = r, S_OK;
}

struct NavigationArgs : Base {
  std::wstring uri;
  BOOL user = TRUE;
  BOOL redirected = FALSE;
  BOOL cancel = FALSE;
  UINT64 id = 1;
};
inline HRESULT STDMETHODCALLTYPE navigation_uri(NavigationArgs* self, LPWSTR* out) {
  return *out = co_string(self->uri), S_OK;
}
inline HRESULT STDMETHODCALLTYPE navigation_user(NavigationArgs* self, BOOL* out) { return *out = self->user, S_OK; }
inline HRESULT STDMETHODCALLTYPE navigation_redirected(NavigationArgs* self, BOOL* out) {
  return *out = self->redirected, S_OK;
}
inline HRESULT STDMETHODCALLTYPE navigation_get_cancel(NavigationArgs* self, BOOL* out) {
  return *out = self->cancel, S_OK;
}
inline HRESULT STDMETHODCALLTYPE navigation_put_cancel(NavigationArgs* self, BOOL cancel) {
  return self->cancel = cancel, S_OK;
}
inline HRESULT STDMETHODCALLTYPE navigation_id(NavigationArgs* self, UINT64* out) { return *out = self->id, S_OK; }
inline NavigationArgs* new_navigation_args(std::wstring uri) {
  auto* args = with_table<ICoreWebView2NavigationStartingEventArgsVtbl>(
      new NavigationArgs, {&IID_ICoreWebView2NavigationStartingEventArgs}, [](auto* t) {
        put(t->get_Uri, &navigation_uri);
        put(t->get_IsUserInitiated, &navigation_user);
        put(t->get_IsRedirected, &navigation_redirected);
        put(t->get_Cancel, &navigation_get_cancel);
        put(t->put_Cancel, &navigation_put_cancel);
        put(t->get_NavigationId, &navigation_id);
      });
  args->uri = std::move(uri);
  return args;
}

struct NewWindowArgs : Base {
  std::wstring uri;
  BOOL handled = FALSE;
  void* window = nullptr;  // the host's own web view for it
};
inline HRESULT STDMETHODCALLTYPE new_window_uri(NewWindowArgs* self, LPWSTR* out) {
  return *out = co_string(self->uri), S_OK;
}
inline HRESULT STDMETHODCALLTYPE new_window_put(NewWindowArgs* self, void* window) { return self->window = window, S_OK; }
inline HRESULT STDMETHODCALLTYPE new_window_get(NewWindowArgs* self, void** out) { return *out = self->window, S_OK; }
inline HRESULT STDMETHODCALLTYPE new_window_put_handled(NewWindowArgs* self, BOOL handled) {
  return self->handled = handled, S_OK;
}
inline HRESULT STDMETHODCALLTYPE new_window_get_handled(NewWindowArgs* self, BOOL* out) {
  return *out = self->handled, S_OK;
}
inline HRESULT STDMETHODCALLTYPE new_window_user(NewWindowArgs*, BOOL* out) { return *out = TRUE, S_OK; }
inline NewWindowArgs* new_new_window_args(std::wstring uri) {
  auto* args = with_table<ICoreWebView2NewWindowRequestedEventArgsVtbl>(
      new NewWindowArgs, {&IID_ICoreWebView2NewWindowRequestedEventArgs}, [](auto* t) {
        put(t->get_Uri, &new_window_uri);
        put(t->put_NewWindow, &new_window_put);
        put(t->get_NewWindow, &new_window_get);
        put(t->put_Handled, &new_window_put_handled);
        put(t->get_Handled, &new_window_get_handled);
        put(t->get_IsUserInitiated, &new_window_user);
      });
  args->uri = std::move(uri);
  return args;
}

// The state stays DEFAULT unless a handler decides.
struct PermissionArgs : Base {
  std::wstring uri;
  COREWEBVIEW2_PERMISSION_KIND kind{};
  COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
};
inline HRESULT STDMETHODCALLTYPE permission_uri(PermissionArgs* self, LPWSTR* out) {
  return *out = co_string(self->uri), S_OK;
}
inline HRESULT STDMETHODCALLTYPE permission_kind(PermissionArgs* self, COREWEBVIEW2_PERMISSION_KIND* out) {
  return *out = self->kind, S_OK;
}
inline HRESULT STDMETHODCALLTYPE permission_user(PermissionArgs*, BOOL* out) { return *out = TRUE, S_OK; }
inline HRESULT STDMETHODCALLTYPE permission_get_state(PermissionArgs* self, COREWEBVIEW2_PERMISSION_STATE* out) {
  return *out = self->state, S_OK;
}
inline HRESULT STDMETHODCALLTYPE permission_put_state(PermissionArgs* self, COREWEBVIEW2_PERMISSION_STATE state) {
  return self->state = state, S_OK;
}
inline PermissionArgs* new_permission_args(std::wstring uri, int kind) {
  auto* args = with_table<ICoreWebView2PermissionRequestedEventArgsVtbl>(
      new PermissionArgs, {&IID_ICoreWebView2PermissionRequestedEventArgs}, [](auto* t) {
        put(t->get_Uri, &permission_uri);
        put(t->get_PermissionKind, &permission_kind);
        put(t->get_IsUserInitiated, &permission_user);
        put(t->get_State, &permission_get_state);
        put(t->put_State, &permission_put_state);
      });
  args->uri = std::move(uri);
  args->kind = static_cast<COREWEBVIEW2_PERMISSION_KIND>(kind);
  return args;
}

struct FailedArgs : Base {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
};
inline HRESULT STDMETHODCALLTYPE failed_kind(FailedArgs* self, COREWEBVIEW2_PROCESS_FAILED_KIND* out) {
  return *out = self->kind, S_OK;
}
inline FailedArgs* new_failed_args(int kind) {
  auto* args = with_table<ICoreWebView2ProcessFailedEventArgsVtbl>(
      new FailedArgs, {&IID_ICoreWebView2ProcessFailedEventArgs},
      [](auto* t) { put(t->get_ProcessFailedKind, &failed_kind); });
  args->kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind);
  return args;
}

// `download`: the stand-in's own download operation object.
struct DownloadArgs : Base {
  Base* download = nullptr;
  BOOL cancel = FALSE;
  BOOL handled = FALSE;
  std::wstring path;
};
inline HRESULT STDMETHODCALLTYPE download_args_operation(DownloadArgs* self, Base** out) {
  add_ref(self->download);
  return *out = self->download, S_OK;
}
inline HRESULT STDMETHODCALLTYPE download_args_get_cancel(DownloadArgs* self, BOOL* out) {
  return *out = self->cancel, S_OK;
}
inline HRESULT STDMETHODCALLTYPE download_args_put_cancel(DownloadArgs* self, BOOL v) { return self->cancel = v, S_OK; }
inline HRESULT STDMETHODCALLTYPE download_args_get_path(DownloadArgs* self, LPWSTR* out) {
  return *out = co_string(self->path), S_OK;
}
inline HRESULT STDMETHODCALLTYPE download_args_put_path(DownloadArgs* self, LPCWSTR path) {
  return self->path = path ? path : L"", S_OK;
}
inline HRESULT STDMETHODCALLTYPE download_args_get_handled(DownloadArgs* self, BOOL* out) {
  return *out = self->handled, S_OK;
}
inline HRESULT STDMETHODCALLTYPE download_args_put_handled(DownloadArgs* self, BOOL v) {
  return self->handled = v, S_OK;
}
inline DownloadArgs* new_download_args(Base* download, std::wstring path) {
  auto* args = with_table<ICoreWebView2DownloadStartingEventArgsVtbl>(
      new DownloadArgs, {&IID_ICoreWebView2DownloadStartingEventArgs}, [](auto* t) {
        put(t->get_DownloadOperation, &download_args_operation);
        put(t->get_Cancel, &download_args_get_cancel);
        put(t->put_Cancel, &download_args_put_cancel);
        put(t->get_ResultFilePath, &download_args_get_path);
        put(t->put_ResultFilePath, &download_args_put_path);
        put(t->get_Handled, &download_args_get_handled);
        put(t->put_Handled, &download_args_put_handled);
      });
  args->download = download;
  args->path = std::move(path);
  return args;
}

}  // namespace webview2_standin

/*
 * Every factory here builds one object through with_table and answers to exactly one interface. It
 * fills the object's fields and returns it with a single reference, which the caller owns. The
 * runtime raises the event with that object, and afterwards reads back the fields the host's
 * handlers set (cancel, handled, state, response, path). Getters hand out a fresh CoTaskMem string
 * or an added reference, so the host must free or release what it gets. Owned objects form a
 * chain: arguments own their request or download, and a request owns its headers; freeing the
 * arguments releases down that chain.
 */
#pragma once
// Event arguments both stand-in runtimes raise, each made with its table:
// what the runtime reports, and what the host's handlers set on them. Each
// holds a reference on the objects it hands out, given up when it is freed.
#include <cctype>
#include <map>

#include "com_object.h"

namespace webview2_standin {

// The host's response to a request, made by the environment.
struct Response : Base {
  // Held with a reference taken in create_response and released by the destructor; may be null,
  // for a response with no body.
  IStream* content = nullptr;
  int status = 0;
  std::wstring reason;
  // Only get_Content, get_StatusCode and get_ReasonPhrase are in the table, so the headers are
  // read by the runtime directly from this field, never by the host.
  std::wstring headers;  // "Name: value\r\n" each
  ~Response() {
    if (content) content->lpVtbl->Release(content);
  }
};
// The comma expression stores the value, then yields S_OK.
inline HRESULT STDMETHODCALLTYPE response_status(Response* self, int* out) { return *out = self->status, S_OK; }
inline HRESULT STDMETHODCALLTYPE response_reason(Response* self, LPWSTR* out) {
  return *out = co_string(self->reason), S_OK;
}
inline HRESULT STDMETHODCALLTYPE response_content(Response* self, IStream** out) {
  // The caller owns what it gets, so a reference is added first; with no content the caller gets
  // null and still S_OK.
  if (self->content) self->content->lpVtbl->AddRef(self->content);
  return *out = self->content, S_OK;
}
// The first argument is the environment, which is unused here. The table's slots are filled only
// on the first call, since with_table keeps one table per kind. A null reason or headers becomes
// an empty string.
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

// A request's headers, `values` by name in lower case (HTTP names are
// compared without case).
struct Headers : Base {
  std::map<std::string, std::string> values;
  // Only the asked name is lowered, so the stored keys must already be lower case:
  // GetHeader(L"If-None-Match") looks up "if-none-match".
  const std::string* find(LPCWSTR name) const {
    std::string key = utf8(name);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto at = values.find(key);
    return at == values.end() ? nullptr : &at->second;
  }
};
inline HRESULT STDMETHODCALLTYPE headers_get(Headers* self, LPCWSTR name, LPWSTR* out) {
  const std::string* value = self->find(name);
  // A missing header yields a null string and HRESULT_FROM_WIN32(ERROR_NOT_FOUND), not S_OK.
  if (!value) return *out = nullptr, HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  return *out = co_string(utf16(*value)), S_OK;
}
inline HRESULT STDMETHODCALLTYPE headers_contains(Headers* self, LPCWSTR name, BOOL* out) {
  return *out = self->find(name) != nullptr, S_OK;
}

struct Request : Base {
  std::wstring uri;
  std::wstring method;
  Headers* headers = nullptr;
  ~Request() {
    if (headers) release(headers);
  }
};
inline HRESULT STDMETHODCALLTYPE request_uri(Request* self, LPWSTR* out) { return *out = co_string(self->uri), S_OK; }
inline HRESULT STDMETHODCALLTYPE request_method(Request* self, LPWSTR* out) {
  return *out = co_string(self->method), S_OK;
}
// new_resource_args always gives a request its headers, so there is a reference to add.
inline HRESULT STDMETHODCALLTYPE request_headers(Request* self, Headers** out) {
  add_ref(self->headers);
  return *out = self->headers, S_OK;
}

// WebResourceRequested: the host answers by putting a response.
struct ResourceArgs : Base {
  Request* request = nullptr;
  Response* response = nullptr;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context{};
  ~ResourceArgs() {
    if (request) release(request);
    if (response) release(response);
  }
};
inline HRESULT STDMETHODCALLTYPE resource_request(ResourceArgs* self, Request** out) {
  add_ref(self->request);
  return *out = self->request, S_OK;
}
inline HRESULT STDMETHODCALLTYPE resource_get_response(ResourceArgs* self, Response** out) {
  // Null until a handler puts a response, and then the host gets null with S_OK.
  if (self->response) add_ref(self->response);
  return *out = self->response, S_OK;
}
inline HRESULT STDMETHODCALLTYPE resource_put_response(ResourceArgs* self, Response* response) {
  // The new response gains its reference before the old one loses its own, so putting the same
  // response twice never frees it in between.
  if (response) add_ref(response);
  if (self->response) release(self->response);
  self->response = response;
  return S_OK;
}
inline HRESULT STDMETHODCALLTYPE resource_context(ResourceArgs* self, COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) {
  return *out = self->context, S_OK;
}
// The request and its headers are each made with one reference, and those pass to their owners
// (args and request). Freeing the returned arguments therefore frees all three, unless the host
// still holds some.
inline ResourceArgs* new_resource_args(std::wstring uri, std::wstring method,
                                       std::map<std::string, std::string> headers,
                                       COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  auto* request = with_table<ICoreWebView2WebResourceRequestVtbl>(
      new Request, {&IID_ICoreWebView2WebResourceRequest}, [](auto* t) {
        put(t->get_Uri, &request_uri);
        put(t->get_Method, &request_method);
        put(t->get_Headers, &request_headers);
      });
  request->uri = std::move(uri);
  request->method = std::move(method);
  request->headers = with_table<ICoreWebView2HttpRequestHeadersVtbl>(
      new Headers, {&IID_ICoreWebView2HttpRequestHeaders}, [](auto* t) {
        put(t->GetHeader, &headers_get);
        put(t->Contains, &headers_contains);
      });
  // The keys must be lower case already, because Headers::find lowers only the name it is asked
  // for.
  request->headers->values = std::move(headers);
  auto* args = with_table<ICoreWebView2WebResourceRequestedEventArgsVtbl>(
      new ResourceArgs, {&IID_ICoreWebView2WebResourceRequestedEventArgs}, [](auto* t) {
        put(t->get_Request, &resource_request);
        put(t->get_Response, &resource_get_response);
        put(t->put_Response, &resource_put_response);
        put(t->get_ResourceContext, &resource_context);
      });
  args->request = request;
  args->context = context;
  return args;
}

struct NavigationArgs : Base {
  std::wstring uri;
  // Every navigation counts as user-initiated and unredirected, and each gets the same navigation
  // id, 1.
  BOOL user = TRUE;
  BOOL redirected = FALSE;
  // Read by navigate after the handlers ran; a TRUE left here stops the navigation.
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
  // Kept without taking a reference; the runtime only checks whether a handler set one.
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
// Every new-window request reports itself as user-initiated.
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
  // Read after the handlers ran, to decide and log the outcome.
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
  // The number from the test's command becomes the kind unchanged.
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

// A download operation: its state, changed as the download ends.
// The runtime holds its own reference while the download goes on.
struct Download : Base {
  std::wstring uri;
  std::wstring path;
  COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
  Handlers<ICoreWebView2StateChangedEventHandler> state_changed;

  // The state and reason are set before the handlers are raised, so a handler calling get_State
  // during the raise sees the new state. The args are null.
  void change(COREWEBVIEW2_DOWNLOAD_STATE now, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON why) {
    state = now;
    reason = why;
    // The Download starts with its table pointer, so it serves as the operation's interface
    // pointer.
    state_changed.raise(reinterpret_cast<ICoreWebView2DownloadOperation*>(this), static_cast<IUnknown*>(nullptr));
  }
};
inline HRESULT STDMETHODCALLTYPE download_uri(Download* self, LPWSTR* out) { return *out = co_string(self->uri), S_OK; }
inline HRESULT STDMETHODCALLTYPE download_path(Download* self, LPWSTR* out) {
  return *out = co_string(self->path), S_OK;
}
inline HRESULT STDMETHODCALLTYPE download_state(Download* self, COREWEBVIEW2_DOWNLOAD_STATE* out) {
  return *out = self->state, S_OK;
}
inline HRESULT STDMETHODCALLTYPE download_reason(Download* self, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* out) {
  return *out = self->reason, S_OK;
}
inline HRESULT STDMETHODCALLTYPE download_add_state(Download* self, ICoreWebView2StateChangedEventHandler* h,
                                                    EventRegistrationToken* token) {
  // Tokens are positions counted from 1; a removed handler leaves a gap, so the tokens of later
  // handlers stay valid.
  return self->state_changed.add(h, token);
}
inline HRESULT STDMETHODCALLTYPE download_remove_state(Download* self, EventRegistrationToken token) {
  return self->state_changed.remove(token);
}
// The reference returned is the runtime's own for as long as the download goes on; each
// DownloadArgs adds its own reference.
inline Download* new_download(std::wstring uri) {
  auto* download = with_table<ICoreWebView2DownloadOperationVtbl>(
      new Download, {&IID_ICoreWebView2DownloadOperation}, [](auto* t) {
        put(t->get_Uri, &download_uri);
        put(t->get_ResultFilePath, &download_path);
        put(t->get_State, &download_state);
        put(t->get_InterruptReason, &download_reason);
        put(t->add_StateChanged, &download_add_state);
        put(t->remove_StateChanged, &download_remove_state);
      });
  download->uri = std::move(uri);
  return download;
}

struct DownloadArgs : Base {
  Download* download = nullptr;
  // Read after DownloadStarting: when TRUE, the runtime drops the download without writing it.
  BOOL cancel = FALSE;
  // Read after DownloadStarting to tell a download the host handled itself from one left to the
  // runtime's display.
  BOOL handled = FALSE;
  // Starts as the runtime's suggestion; the path a handler puts here is copied into the Download
  // afterwards.
  std::wstring path;
  ~DownloadArgs() {
    if (download) release(download);
  }
};
inline HRESULT STDMETHODCALLTYPE download_args_operation(DownloadArgs* self, Download** out) {
  // new_download_args always sets the download, so there is a reference to add.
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
  // A null path is stored as an empty one.
  return self->path = path ? path : L"", S_OK;
}
inline HRESULT STDMETHODCALLTYPE download_args_get_handled(DownloadArgs* self, BOOL* out) {
  return *out = self->handled, S_OK;
}
inline HRESULT STDMETHODCALLTYPE download_args_put_handled(DownloadArgs* self, BOOL v) {
  return self->handled = v, S_OK;
}
inline DownloadArgs* new_download_args(Download* download, std::wstring path) {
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
  // The arguments take a reference of their own, so the caller's reference from new_download
  // outlives the arguments once they are freed.
  add_ref(download);
  args->download = download;
  args->path = std::move(path);
  return args;
}

}  // namespace webview2_standin

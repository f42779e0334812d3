// A stand-in for the WebView2 runtime, for tests under Wine, where the real
// runtime cannot run. WebView2Loader.dll loads it from
// <folder>\EBWebView\x64\EmbeddedBrowserWebView.dll when
// WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names <folder>, and calls its one export
// to create the environment. Built from the SDK's own interface declarations
// (WebView2.h, in its C form: one table of methods per object, every method
// not played here answering E_NOTIMPL).
//
// It plays the runtime's part for the host: environment, controller and web
// view; it records what the host does (navigations, settings, injected
// scripts, messages posted to the page, the visibility it gives the page)
// and raises the runtime's events on the test's demand. It also records
// the focus moved into it and the background it is given (from the host's
// WEBVIEW2_DEFAULT_BACKGROUND_COLOR when it makes the web view, and then
// put_DefaultBackgroundColor). The test drives it
// through a folder named by OSTREL_STANDIN_DIR: it appends commands to
// "commands" (one a line) and reads "log" (one event a line); response
// bodies and injected scripts are written beside them. Commands:
//   request <url>               the page asks for <url>: from the HTTP cache
//                               kept in the user data folder when its copy
//                               may be used without asking, else through
//                               WebResourceRequested (when a filter of the
//                               host matches; with If-None-Match when a copy
//                               with a tag is kept, a 304 keeping it)
//   navigate <url>              the page navigates (NavigationStarting)
//   new-window <url>            the page opens a window (NewWindowRequested)
//   message <source> <text>     the document at <source> posts <text>
//   permission <url> <kind>     a permission request (COREWEBVIEW2_PERMISSION_KIND)
//   crash <kind>                ProcessFailed (COREWEBVIEW2_PROCESS_FAILED_KIND)
//   context-menu [page|field]   a context menu with the engine's items for
//                               plain text with nothing selected, or for a
//                               misspelt word in a text field (the default)
//   download <url> <name> [fail|dangerous]
//                               a download the page starts (DownloadStarting);
//                               written where the host says, interrupted, or
//                               (dangerous) held until the user decides in
//                               the runtime's downloads display
//   download-decision keep|discard
//                               the user's decision on the held download
//   variable                    logs the host process's background variable
//                               as it is now, the value a program it starts
//                               would inherit ("variable -" when unset)
#define CINTERFACE
#define COBJMACROS
#include <windows.h>
#include <shlwapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "event_args.h"
#include "web_view.h"

namespace {

using namespace webview2_standin;

// ---------------------------------------------------------------------------
// The test's folder.

std::string folder() {
  char buf[MAX_PATH * 2];
  const DWORD n = GetEnvironmentVariableA("OSTREL_STANDIN_DIR", buf, sizeof buf);
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string(".");
}

void log_line(const std::string& line) {
  std::ofstream(folder() + "\\log", std::ios::app | std::ios::binary) << line << "\n";
}

void write_file(const std::string& name, const void* data, size_t size) {
  std::ofstream(folder() + "\\" + name, std::ios::binary).write(static_cast<const char*>(data),
                                                                 static_cast<std::streamsize>(size));
}

// ---------------------------------------------------------------------------
// The HTTP cache of the user data folder, as the runtime keeps it between
// runs: one file per address, its headers on the first line ("|" between
// them), its body after.

std::string g_data_folder;  // the environment's user data folder

struct Cached {
  std::string headers;  // "Name: value|Name: value"
  std::string body;
};

std::string cache_path(const std::string& url) {
  unsigned long long h = 0xcbf29ce484222325ull;
  for (unsigned char c : url) h = (h ^ c) * 0x100000001b3ull;
  char name[32];
  std::snprintf(name, sizeof name, "%016llx", h);
  return g_data_folder + "\\standin-cache\\" + name;
}

std::optional<Cached> cached(const std::string& url) {
  if (g_data_folder.empty()) return std::nullopt;
  std::ifstream in(cache_path(url), std::ios::binary);
  if (!in) return std::nullopt;
  Cached c;
  std::getline(in, c.headers);
  c.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return c;
}

void keep(const std::string& url, const Cached& c) {
  if (g_data_folder.empty()) return;
  CreateDirectoryA((g_data_folder + "\\standin-cache").c_str(), nullptr);
  std::ofstream(cache_path(url), std::ios::binary | std::ios::trunc) << c.headers << "\n" << c.body;
}

// The value of header `name` in "A: x|B: y" (case-insensitive name).
std::string header_value(const std::string& headers, const std::string& name) {
  size_t start = 0;
  while (start <= headers.size()) {
    size_t end = headers.find('|', start);
    if (end == std::string::npos) end = headers.size();
    const std::string line = headers.substr(start, end - start);
    const size_t colon = line.find(':');
    if (colon != std::string::npos && colon == name.size() &&
        CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, line.c_str(), static_cast<int>(colon), name.c_str(),
                       static_cast<int>(name.size())) == CSTR_EQUAL)
      return line.substr(colon + 1 + (colon + 1 < line.size() && line[colon + 1] == ' ' ? 1 : 0));
    start = end + 1;
  }
  return {};
}

// A kept copy the cache may use without asking: fresh for a long while
// (max-age or immutable), with nothing that asks for a check first.
bool usable_without_asking(const std::string& cache_control) {
  if (cache_control.find("no-cache") != std::string::npos || cache_control.find("no-store") != std::string::npos)
    return false;
  const size_t age = cache_control.find("max-age=");
  return cache_control.find("immutable") != std::string::npos ||
         (age != std::string::npos && std::atol(cache_control.c_str() + age + 8) > 0);
}

// Work for later on the host's thread, as the runtime completes its
// asynchronous calls.
std::vector<std::function<void()>>& later() {
  static std::vector<std::function<void()>> tasks;
  return tasks;
}

// ---------------------------------------------------------------------------
// Event arguments.

struct MessageArgs : Base {
  std::wstring source;
  std::wstring text;
};
HRESULT STDMETHODCALLTYPE message_source(MessageArgs* self, LPWSTR* out) { return *out = co_string(self->source), S_OK; }
HRESULT STDMETHODCALLTYPE message_string(MessageArgs* self, LPWSTR* out) { return *out = co_string(self->text), S_OK; }

struct MenuItem : Base {
  std::wstring name;
  COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind{};
};
HRESULT STDMETHODCALLTYPE item_name(MenuItem* self, LPWSTR* out) { return *out = co_string(self->name), S_OK; }
HRESULT STDMETHODCALLTYPE item_kind(MenuItem* self, COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND* out) {
  return *out = self->kind, S_OK;
}

struct MenuItems : Base {
  std::vector<MenuItem*> items;
  ~MenuItems() {
    for (MenuItem* item : items) release(item);
  }
};
HRESULT STDMETHODCALLTYPE items_count(MenuItems* self, UINT32* out) {
  return *out = static_cast<UINT32>(self->items.size()), S_OK;
}
HRESULT STDMETHODCALLTYPE items_at(MenuItems* self, UINT32 i, MenuItem** out) {
  if (i >= self->items.size()) return E_INVALIDARG;
  add_ref(self->items[i]);
  return *out = self->items[i], S_OK;
}
HRESULT STDMETHODCALLTYPE items_remove(MenuItems* self, UINT32 i) {
  if (i >= self->items.size()) return E_INVALIDARG;
  release(self->items[i]);
  self->items.erase(self->items.begin() + i);
  return S_OK;
}

struct MenuArgs : Base {
  MenuItems* items = nullptr;
  BOOL handled = FALSE;
  ~MenuArgs() {
    if (items) release(items);
  }
};
HRESULT STDMETHODCALLTYPE menu_items(MenuArgs* self, MenuItems** out) {
  add_ref(self->items);
  return *out = self->items, S_OK;
}
HRESULT STDMETHODCALLTYPE menu_put_handled(MenuArgs* self, BOOL handled) { return self->handled = handled, S_OK; }
HRESULT STDMETHODCALLTYPE menu_get_handled(MenuArgs* self, BOOL* out) { return *out = self->handled, S_OK; }

// ---------------------------------------------------------------------------
// The web view.

struct WebView : ViewEvents {
  std::wstring source = L"about:blank";
  std::vector<std::wstring> filters;
  int scripts = 0;
  int bodies = 0;
  // Every switch the host sets is logged.
  Settings* settings = new_settings([](const char* name, BOOL value) {
    log_line(std::string("setting ") + name + (value ? " 1" : " 0"));
  });
  ~WebView();
};

WebView* g_view = nullptr;  // the one web view of the test
void drop_held_download();

// Its downloads end with it.
WebView::~WebView() {
  release(settings);
  drop_held_download();
  if (g_view == this) g_view = nullptr;
}

ICoreWebView2* as_view(WebView* v) { return reinterpret_cast<ICoreWebView2*>(v); }

// The page (or the host) navigates the top document to `uri`.
bool navigate(WebView* v, const std::wstring& uri) {
  Hold args(new_navigation_args(uri));
  v->navigation.raise(as_view(v), reinterpret_cast<ICoreWebView2NavigationStartingEventArgs*>(args.get()));
  log_line("navigation " + utf8(uri.c_str()) + (args->cancel ? " cancelled" : " allowed"));
  if (args->cancel) return false;
  // A new document (a move within the same one raises no event).
  const bool same_document = uri.find(L'#') != std::wstring::npos &&
                             uri.substr(0, uri.find(L'#')) == v->source.substr(0, v->source.find(L'#'));
  v->source = uri;
  if (!same_document) v->documents.raise(as_view(v), static_cast<ICoreWebView2ContentLoadingEventArgs*>(nullptr));
  return true;
}

bool filtered(const WebView* v, const std::wstring& uri) {
  for (const std::wstring& f : v->filters) {
    if (!f.empty() && f.back() == L'*' ? uri.compare(0, f.size() - 1, f, 0, f.size() - 1) == 0 : uri == f) return true;
  }
  return false;
}

void request(WebView* v, const std::wstring& uri) {
  const std::string url = utf8(uri.c_str());
  std::optional<Cached> kept = cached(url);
  if (kept && usable_without_asking(header_value(kept->headers, "Cache-Control"))) {
    const std::string name = "body-" + std::to_string(++v->bodies);
    write_file(name, kept->body.data(), kept->body.size());
    log_line("response " + url + " cached " + name);
    return;
  }
  if (!filtered(v, uri)) {
    log_line("response " + url + " unfiltered");
    return;
  }
  std::map<std::string, std::string> headers;
  const std::string tag = kept ? header_value(kept->headers, "ETag") : std::string();
  if (!tag.empty()) headers["if-none-match"] = tag;
  Hold args(new_resource_args(uri, L"GET", std::move(headers), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT));
  v->resources.raise(as_view(v), reinterpret_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args.get()));
  Response* r = args->response;
  if (!r) {
    log_line("response " + url + " none");
    return;
  }
  std::string body;
  if (r->content) {
    char buf[4096];
    ULONG got = 0;
    LARGE_INTEGER zero{};
    r->content->lpVtbl->Seek(r->content, zero, STREAM_SEEK_SET, nullptr);
    while (SUCCEEDED(r->content->lpVtbl->Read(r->content, buf, sizeof buf, &got)) && got > 0) body.append(buf, got);
  }
  std::string response_headers = utf8(r->headers.c_str());
  for (char& c : response_headers)
    if (c == '\r' || c == '\n') c = '|';
  // A 304 confirms the kept copy, which the page then gets.
  if (r->status == 304 && kept) body = kept->body;
  else if (r->status == 200 && header_value(response_headers, "Cache-Control").find("no-store") == std::string::npos)
    keep(url, Cached{response_headers, body});
  const std::string name = "body-" + std::to_string(++v->bodies);
  write_file(name, body.data(), body.size());
  log_line("response " + url + " " + std::to_string(r->status) + " " + utf8(r->reason.c_str()) + " " + name + " " +
           response_headers);
}

HRESULT STDMETHODCALLTYPE view_source(WebView* self, LPWSTR* out) { return *out = co_string(self->source), S_OK; }
HRESULT STDMETHODCALLTYPE view_navigate(WebView* self, LPCWSTR uri) {
  log_line("load " + utf8(uri));
  navigate(self, uri ? uri : L"");
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_settings(WebView* self, Settings** out) {
  add_ref(self->settings);
  return *out = self->settings, S_OK;
}
HRESULT STDMETHODCALLTYPE view_add_filter(WebView* self, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  log_line("filter " + utf8(uri) + " " + std::to_string(static_cast<int>(context)));
  self->filters.push_back(uri ? uri : L"");
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_post_json(WebView*, LPCWSTR json) {
  log_line("post " + utf8(json));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_add_script(WebView* self, LPCWSTR js,
                                          ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) {
  const std::string text = utf8(js);
  const std::string name = "script-" + std::to_string(++self->scripts) + ".js";
  write_file(name, text.data(), text.size());
  log_line("script " + name);
  if (h) {
    h->lpVtbl->AddRef(h);
    later().push_back([h] {
      h->lpVtbl->Invoke(h, S_OK, L"script");
      h->lpVtbl->Release(h);
    });
  }
  return S_OK;
}

WebView* new_view() {
  return with_table<ICoreWebView2_11Vtbl>(new WebView, view_iids(), [](auto* t) {
    put(t->get_Settings, &view_settings);
    put(t->get_Source, &view_source);
    put(t->Navigate, &view_navigate);
    put(t->AddWebResourceRequestedFilter, &view_add_filter);
    put(t->PostWebMessageAsJson, &view_post_json);
    put(t->AddScriptToExecuteOnDocumentCreated, &view_add_script);
    put_view_events(t);
  });
}

// ---------------------------------------------------------------------------
// Controller and environment.

struct Controller : Base {
  WebView* view = nullptr;
  ~Controller() {
    if (view) release(view);
  }
};
HRESULT STDMETHODCALLTYPE controller_view(Controller* self, WebView** out) {
  add_ref(self->view);
  return *out = self->view, S_OK;
}
HRESULT STDMETHODCALLTYPE controller_visible(Controller*, BOOL visible) {
  log_line(std::string("visible ") + (visible ? "1" : "0"));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_bounds(Controller*, RECT r) {
  log_line("bounds " + std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
           std::to_string(r.bottom));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_close(Controller*) {
  log_line("close");
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_focus(Controller*, COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
  log_line("focus " + std::to_string(static_cast<int>(reason)));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_background(Controller*, COREWEBVIEW2_COLOR c) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X", c.A, c.R, c.G, c.B);
  log_line(std::string("background ") + text);
  return S_OK;
}

// What the runtime takes as the web view's first background.
std::string background_variable() {
  char value[64];
  const DWORD n = GetEnvironmentVariableA("WEBVIEW2_DEFAULT_BACKGROUND_COLOR", value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string("-");
}

struct Environment : Base {};
HRESULT STDMETHODCALLTYPE environment_controller(Environment*, HWND parent,
                                                 ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) {
  if (!parent || !h) return E_INVALIDARG;
  auto* c = with_table<ICoreWebView2Controller2Vtbl>(
      new Controller, {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2}, [](auto* t) {
        put(t->get_CoreWebView2, &controller_view);
        put(t->put_IsVisible, &controller_visible);
        put(t->put_Bounds, &controller_bounds);
        put(t->Close, &controller_close);
        put(t->NotifyParentWindowPositionChanged, &done);
        put(t->MoveFocus, &controller_focus);
        put(t->put_DefaultBackgroundColor, &controller_background);
      });
  c->view = g_view = new_view();
  log_line("controller");
  log_line("runtime-background " + background_variable());
  h->lpVtbl->AddRef(h);
  later().push_back([h, c] {
    h->lpVtbl->Invoke(h, S_OK, reinterpret_cast<ICoreWebView2Controller*>(c));
    h->lpVtbl->Release(h);
    release(c);  // the host keeps its own
  });
  return S_OK;
}

// ---------------------------------------------------------------------------
// The test's commands.

void raise_message(WebView* v, const std::wstring& source, const std::wstring& text) {
  Hold args(with_table<ICoreWebView2WebMessageReceivedEventArgsVtbl>(
      new MessageArgs, {&IID_ICoreWebView2WebMessageReceivedEventArgs}, [](auto* t) {
        put(t->get_Source, &message_source);
        put(t->TryGetWebMessageAsString, &message_string);
      }));
  args->source = source;
  args->text = text;
  v->messages.raise(as_view(v), reinterpret_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args.get()));
}

void raise_new_window(WebView* v, const std::wstring& uri) {
  Hold args(new_new_window_args(uri));
  v->new_windows.raise(as_view(v), reinterpret_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args.get()));
  // Not handled, the runtime would open a window of its own.
  log_line("new-window " + utf8(uri.c_str()) +
           (args->window ? " host-window" : args->handled ? " refused" : " opened"));
}

void raise_permission(WebView* v, const std::wstring& uri, int kind) {
  Hold args(new_permission_args(uri, kind));
  v->permissions.raise(as_view(v), reinterpret_cast<ICoreWebView2PermissionRequestedEventArgs*>(args.get()));
  static const char* states[] = {"default", "allow", "deny"};
  log_line("permission " + utf8(uri.c_str()) + " " + std::to_string(kind) + " " +
           states[static_cast<int>(args->state) % 3]);
}

void raise_failure(WebView* v, int kind) {
  Hold args(new_failed_args(kind));
  log_line("crash " + std::to_string(kind));
  v->failures.raise(as_view(v), reinterpret_cast<ICoreWebView2ProcessFailedEventArgs*>(args.get()));
}

// The engine's items for plain text with nothing selected, or for a
// misspelt word in a text field; "|" is a separator.
void raise_context_menu(WebView* v, const std::string& where) {
  auto* items = with_table<ICoreWebView2ContextMenuItemCollectionVtbl>(
      new MenuItems, {&IID_ICoreWebView2ContextMenuItemCollection}, [](auto* t) {
        put(t->get_Count, &items_count);
        put(t->GetValueAtIndex, &items_at);
        put(t->RemoveValueAtIndex, &items_remove);
      });
  static const std::vector<const wchar_t*> page = {L"back", L"forward", L"reload", L"|", L"saveAs", L"print", L"|",
                                                   L"inspectElement"};
  static const std::vector<const wchar_t*> field = {L"spellCheck", L"spellCheck", L"|",       L"emoji", L"|",
                                                    L"cut",        L"copy",       L"paste",   L"|",     L"selectAll",
                                                    L"|",          L"back",       L"saveAs",  L"|",     L"inspectElement"};
  for (const wchar_t* name : where == "page" ? page : field) {
    auto* item = with_table<ICoreWebView2ContextMenuItemVtbl>(new MenuItem, {&IID_ICoreWebView2ContextMenuItem},
                                                              [](auto* t) {
                                                                put(t->get_Name, &item_name);
                                                                put(t->get_Kind, &item_kind);
                                                              });
    const bool separator = std::wstring(name) == L"|";
    item->name = separator ? L"other" : name;
    item->kind = separator ? COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR : COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
    items->items.push_back(item);
  }
  Hold args(with_table<ICoreWebView2ContextMenuRequestedEventArgsVtbl>(
      new MenuArgs, {&IID_ICoreWebView2ContextMenuRequestedEventArgs}, [](auto* t) {
        put(t->get_MenuItems, &menu_items);
        put(t->put_Handled, &menu_put_handled);
        put(t->get_Handled, &menu_get_handled);
      }));
  args->items = items;
  v->menus.raise(as_view(v), reinterpret_cast<ICoreWebView2ContextMenuRequestedEventArgs*>(args.get()));
  // Handled with no command chosen: no menu at all.
  if (args->handled) return log_line("menu none");
  std::string kept;
  for (MenuItem* item : items->items)
    kept += (kept.empty() ? "" : ",") +
            (item->kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR ? std::string("|") : utf8(item->name.c_str()));
  log_line("menu " + kept);
}

// A download the user must decide on in the runtime's downloads display
// (a file the runtime judges dangerous): it stays in progress until then,
// with the runtime's reference.
struct Held {
  Download* download = nullptr;
  bool shown = false;  // the display shows it (the host left it unhandled)
};
Held g_held;

// Ends a download: written over whatever its path names (as the runtime
// does), or interrupted for `why`; its handlers are told, and the runtime
// lets go of it.
void finish_download(Download* download, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON why, const std::string& how) {
  Hold done(download);
  const bool written = why == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
  if (written) std::ofstream(download->path.c_str(), std::ios::binary | std::ios::trunc) << "saved by the stand-in";
  download->change(written ? COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED : COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED, why);
  log_line("download " + utf8(download->uri.c_str()) + (written ? " saved " : " interrupted ") +
           utf8(download->path.c_str()) + how);
}

// The runtime's default: the suggested name in a folder of its choosing.
void raise_download(WebView* v, const std::wstring& uri, const std::wstring& name, const std::string& mode) {
  Download* download = new_download(uri);
  Hold args(new_download_args(download, L"C:\\users\\Public\\Downloads\\" + name));
  v->download_starting.raise(as_view(v), reinterpret_cast<ICoreWebView2DownloadStartingEventArgs*>(args.get()));
  const std::string url = utf8(uri.c_str());
  if (args->cancel) {
    release(download);
    log_line("download " + url + " cancelled");
    return;
  }
  download->path = args->path;
  const std::string how = args->handled ? " handled" : " shown";
  if (mode == "dangerous") {
    drop_held_download();
    g_held = Held{download, !args->handled};
    log_line("download " + url + " awaiting " + utf8(download->path.c_str()) + how);
    return;
  }
  finish_download(download,
                  mode == "fail" ? COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED
                                 : COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE,
                  how);
}

void drop_held_download() {
  if (Download* download = std::exchange(g_held, Held{}).download) release(download);
}

// Only what the display shows can be decided on.
void decide_download(const std::string& decision) {
  if (!g_held.shown) {
    drop_held_download();
    return log_line("download-decision unseen");
  }
  Held held = std::exchange(g_held, Held{});
  finish_download(held.download,
                  decision == "keep" ? COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE
                                     : COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED,
                  " " + decision);
}

void run_command(const std::string& line) {
  const size_t space = line.find(' ');
  const std::string name = line.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  const size_t second = rest.find(' ');
  const std::string first = rest.substr(0, second);
  const std::string tail = second == std::string::npos ? "" : rest.substr(second + 1);
  WebView* v = g_view;
  if (!v) {
    log_line("no-view " + line);
    return;
  }
  const auto view = hold(v);  // while its events run
  if (name == "request") request(v, utf16(rest));
  else if (name == "navigate") navigate(v, utf16(rest));
  else if (name == "new-window") raise_new_window(v, utf16(rest));
  else if (name == "message") raise_message(v, utf16(first), utf16(tail));
  else if (name == "permission") raise_permission(v, utf16(first), std::atoi(tail.c_str()));
  else if (name == "crash") raise_failure(v, std::atoi(rest.c_str()));
  else if (name == "context-menu") raise_context_menu(v, rest);
  else if (name == "download") {
    const size_t third = tail.find(' ');
    raise_download(v, utf16(first), utf16(tail.substr(0, third)),
                   third == std::string::npos ? std::string() : tail.substr(third + 1));
  }
  else if (name == "download-decision") decide_download(rest);
  else if (name == "variable") log_line("variable " + background_variable());
  else log_line("unknown-command " + line);
}

// Runs what is due and the commands appended since the last look.
void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
  static bool busy = false;  // a command may run a modal loop of the host
  if (busy) return;
  busy = true;
  std::vector<std::function<void()>> due;
  due.swap(later());
  for (auto& task : due) task();
  static std::streamoff offset = 0;
  std::ifstream in(folder() + "\\commands", std::ios::binary);
  if (in) {
    in.seekg(offset);
    std::string pending((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t start = 0;
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = pending.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      offset += static_cast<std::streamoff>(end + 1 - start);
      if (!line.empty()) run_command(line);
    }
  }
  busy = false;
}

}  // namespace

// The loader's entry into the runtime.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  pin_module(reinterpret_cast<const void*>(&CreateWebViewEnvironmentWithOptionsInternal));
  if (!handler) return E_INVALIDARG;
  auto* env = with_table<ICoreWebView2EnvironmentVtbl>(new Environment, {&IID_ICoreWebView2Environment}, [](auto* t) {
    put(t->CreateCoreWebView2Controller, &environment_controller);
    put(t->CreateWebResourceResponse, &create_response);
    put(t->get_BrowserVersionString, &environment_version);
  });
  log_line("environment " + std::to_string(runtime_type) + " " +
           (user_data_folder ? utf8(user_data_folder) : std::string("-")));
  g_data_folder = user_data_folder ? utf8(user_data_folder) : std::string();
  // The display language the host asks for in its options.
  const std::string language = language_of(options);
  log_line("language " + (language.empty() ? std::string("-") : language));
  static UINT_PTR timer = SetTimer(nullptr, 0, 15, tick);
  (void)timer;
  handler->lpVtbl->AddRef(handler);
  later().push_back([handler, env] {
    handler->lpVtbl->Invoke(handler, S_OK, reinterpret_cast<ICoreWebView2Environment*>(env));
    handler->lpVtbl->Release(handler);
    release(env);  // the host keeps its own
  });
  return S_OK;
}

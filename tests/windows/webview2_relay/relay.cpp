// A WebView2 runtime for tests under Wine that relays to a real Chromium:
// WebView2Loader.dll loads it from
// <folder>\EBWebView\x64\EmbeddedBrowserWebView.dll when
// WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names <folder>, as it loads the real
// one; each environment connects to the relay named by
// OSTREL_WEBVIEW2_RELAY ("127.0.0.1:<port>", tests/windows/relay/), which
// runs the page in Chromium. This side plays WebView2's objects for the
// host: it hands the relay what the host does (navigation, filters,
// scripts, settings, posted messages, visibility, bounds, focus) and raises
// WebView2's events from what happens in Chromium (navigations, requests,
// documents, messages, permissions, downloads, process failures), answering
// the relay with what the host's handlers decided. Built from the SDK's
// own interface declarations, in their C form.
#define CINTERFACE
#define COBJMACROS
#include "desktop.h"
#include "link.h"
#include "shown.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <map>

#include "../clipboard.h"
#include "../webview2_standin/event_args.h"
#include "../webview2_standin/web_view.h"

namespace {

using namespace webview2_standin;
using webview2_relay::Link;
using webview2_relay::Message;

std::string env(const char* name) {
  char buf[1024];
  const DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

// Where a Windows path lies on the Linux side (Wine's own export).
std::string unix_path(const std::wstring& path) {
  using Convert = char*(CDECL*)(LPCWSTR);
  auto convert = reinterpret_cast<Convert>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* found = convert ? convert(path.c_str()) : nullptr;
  if (!found) return {};
  std::string out(found);
  HeapFree(GetProcessHeap(), 0, found);
  return out;
}

std::wstring known_folder(const KNOWNFOLDERID& id) {
  PWSTR path = nullptr;
  std::wstring out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path))) out = path;
  CoTaskMemFree(path);
  return out;
}

std::string text_of(const Message& m, const char* key) { return m.value(key, std::string()); }

// ---------------------------------------------------------------------------
// Event arguments: what the relay reported, and what the host's handlers
// set on them.

struct DocumentArgs : Base {
  UINT64 navigation = 0;
  BOOL new_document = TRUE;
};
HRESULT STDMETHODCALLTYPE document_error_page(DocumentArgs*, BOOL* out) { return *out = FALSE, S_OK; }
HRESULT STDMETHODCALLTYPE document_navigation(DocumentArgs* self, UINT64* out) { return *out = self->navigation, S_OK; }
HRESULT STDMETHODCALLTYPE document_new(DocumentArgs* self, BOOL* out) { return *out = self->new_document, S_OK; }

struct MessageArgs : Base {
  std::wstring source;
  std::wstring json;
  std::wstring text;
  bool is_text = false;
};
HRESULT STDMETHODCALLTYPE message_source(MessageArgs* self, LPWSTR* out) { return *out = co_string(self->source), S_OK; }
HRESULT STDMETHODCALLTYPE message_json(MessageArgs* self, LPWSTR* out) { return *out = co_string(self->json), S_OK; }
// WebView2: E_INVALIDARG when what was posted is not a string.
HRESULT STDMETHODCALLTYPE message_text(MessageArgs* self, LPWSTR* out) {
  if (!self->is_text) return *out = nullptr, E_INVALIDARG;
  return *out = co_string(self->text), S_OK;
}

// ---------------------------------------------------------------------------
// The web view.

// Holds its settings and, while they go on, its downloads.
struct WebView : ViewEvents {
  std::shared_ptr<Link> link;
  std::wstring source = L"about:blank";
  Settings* settings = nullptr;
  std::map<std::int64_t, Download*> downloads;
  ~WebView() {
    if (settings) release(settings);
    for (auto& [id, download] : downloads) release(download);
  }
};
ICoreWebView2* as_view(WebView* v) { return reinterpret_cast<ICoreWebView2*>(v); }

HRESULT STDMETHODCALLTYPE view_settings(WebView* self, Settings** out) {
  add_ref(self->settings);
  return *out = self->settings, S_OK;
}
HRESULT STDMETHODCALLTYPE view_source(WebView* self, LPWSTR* out) { return *out = co_string(self->source), S_OK; }
HRESULT STDMETHODCALLTYPE view_navigate(WebView* self, LPCWSTR uri) {
  if (!uri) return E_INVALIDARG;
  self->link->send({{"t", "navigate"}, {"url", utf8(uri)}});
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_reload(WebView* self) {
  self->link->send({{"t", "navigate"}, {"url", utf8(self->source.c_str())}});
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_add_filter(WebView* self, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  if (!uri) return E_INVALIDARG;
  self->link->send({{"t", "filter"}, {"uri", utf8(uri)}, {"context", static_cast<int>(context)}});
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_post_json(WebView* self, LPCWSTR json) {
  if (!json) return E_INVALIDARG;
  self->link->send({{"t", "post"}, {"json", utf8(json)}});
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_post_string(WebView* self, LPCWSTR text) {
  if (!text) return E_INVALIDARG;
  const std::string value = utf8(text);
  self->link->send({{"t", "post"}, {"json", Message(value).dump()}, {"text", value}});
  return S_OK;
}
// In force for documents created once the handler is called.
HRESULT STDMETHODCALLTYPE view_add_script(WebView* self, LPCWSTR js,
                                          ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) {
  if (!js) return E_INVALIDARG;
  if (h) h->lpVtbl->AddRef(h);
  self->link->request({{"t", "script"}, {"source", utf8(js)}}, [h](const Message& answer, const std::string&) {
    if (!h) return;
    const std::wstring id = utf16(text_of(answer, "script"));
    h->lpVtbl->Invoke(h, answer.contains("error") ? E_FAIL : S_OK, id.c_str());
    h->lpVtbl->Release(h);
  });
  return S_OK;
}

WebView* new_view(std::shared_ptr<Link> link) {
  auto* v = with_table<ICoreWebView2_11Vtbl>(new WebView, view_iids(), [](auto* t) {
    put(t->get_Settings, &view_settings);
    put(t->get_Source, &view_source);
    put(t->Navigate, &view_navigate);
    put(t->Reload, &view_reload);
    put(t->AddWebResourceRequestedFilter, &view_add_filter);
    put(t->PostWebMessageAsJson, &view_post_json);
    put(t->PostWebMessageAsString, &view_post_string);
    put(t->AddScriptToExecuteOnDocumentCreated, &view_add_script);
    put_view_events(t);
  });
  v->link = link;
  // Each change goes to the relay, which applies those Chromium can follow.
  v->settings = new_settings([link](const char* name, BOOL value) {
    link->send({{"t", "setting"}, {"name", name}, {"value", value != FALSE}});
  });
  return v;
}

// ---------------------------------------------------------------------------
// What the relay reports, raised as WebView2 raises it.

void navigation_starting(WebView* v, const Message& m) {
  Hold args(new_navigation_args(utf16(text_of(m, "url"))));
  args->user = FALSE;  // Chromium does not tell the relay who started it
  args->redirected = m.value("redirected", false);
  args->id = m.value("navigation", UINT64{0});
  v->navigation.raise(as_view(v), reinterpret_cast<ICoreWebView2NavigationStartingEventArgs*>(args.get()));
  v->link->reply(m, {{"cancel", args->cancel != FALSE}});
}

// A new document: its address, then ContentLoading (before any of its
// scripts run); a move within the document changes the address only.
void document_changed(WebView* v, const Message& m, bool new_document) {
  v->source = utf16(text_of(m, "url"));
  Hold args(with_table<ICoreWebView2ContentLoadingEventArgsVtbl>(
      new DocumentArgs, {&IID_ICoreWebView2ContentLoadingEventArgs}, [](auto* t) {
        put(t->get_IsErrorPage, &document_error_page);
        put(t->get_NavigationId, &document_navigation);
      }));
  args->navigation = m.value("navigation", UINT64{0});
  args->new_document = new_document;
  Hold changed(with_table<ICoreWebView2SourceChangedEventArgsVtbl>(
      new DocumentArgs, {&IID_ICoreWebView2SourceChangedEventArgs},
      [](auto* t) { put(t->get_IsNewDocument, &document_new); }));
  changed->new_document = new_document;
  v->sources.raise(as_view(v), reinterpret_cast<ICoreWebView2SourceChangedEventArgs*>(changed.get()));
  if (new_document)
    v->documents.raise(as_view(v), reinterpret_cast<ICoreWebView2ContentLoadingEventArgs*>(args.get()));
}

std::string read_stream(IStream* stream) {
  std::string body;
  if (!stream) return body;
  LARGE_INTEGER zero{};
  stream->lpVtbl->Seek(stream, zero, STREAM_SEEK_SET, nullptr);
  char buf[65536];
  ULONG got = 0;
  while (SUCCEEDED(stream->lpVtbl->Read(stream, buf, sizeof buf, &got)) && got > 0) body.append(buf, got);
  return body;
}

// Without a response from the host, the request goes to the network.
void resource_requested(WebView* v, const Message& m) {
  const Message given = m.value("headers", Message::object());
  std::map<std::string, std::string> headers;  // Chromium's names are in lower case
  for (const auto& [name, value] : given.items())
    if (value.is_string()) headers[name] = value.get<std::string>();
  Hold args(new_resource_args(utf16(text_of(m, "url")), utf16(text_of(m, "method")), std::move(headers),
                              static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(m.value("context", 0))));
  v->resources.raise(as_view(v), reinterpret_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args.get()));
  const Response* r = args->response;
  if (!r) return v->link->reply(m, Message::object());
  v->link->reply(m, {{"status", r->status}, {"reason", utf8(r->reason.c_str())}, {"headers", utf8(r->headers.c_str())}},
                 read_stream(r->content));
}

void message_received(WebView* v, const Message& m) {
  Hold args(with_table<ICoreWebView2WebMessageReceivedEventArgsVtbl>(
      new MessageArgs, {&IID_ICoreWebView2WebMessageReceivedEventArgs}, [](auto* t) {
        put(t->get_Source, &message_source);
        put(t->get_WebMessageAsJson, &message_json);
        put(t->TryGetWebMessageAsString, &message_text);
      }));
  args->source = utf16(text_of(m, "url"));
  args->json = utf16(text_of(m, "json"));
  args->is_text = m.contains("text");
  args->text = utf16(text_of(m, "text"));
  v->messages.raise(as_view(v), reinterpret_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args.get()));
}

void new_window_requested(WebView* v, const Message& m) {
  Hold args(new_new_window_args(utf16(text_of(m, "url"))));
  v->new_windows.raise(as_view(v), reinterpret_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args.get()));
  v->link->reply(m, {{"handled", args->handled != FALSE || args->window != nullptr}});
}

// WebView2 names the origin of the content that asks ("the origin of the
// web content"), and the state stays DEFAULT unless a handler decides.
void permission_requested(WebView* v, const Message& m) {
  Hold args(new_permission_args(utf16(text_of(m, "url")), m.value("kind", 0)));
  v->permissions.raise(as_view(v), reinterpret_cast<ICoreWebView2PermissionRequestedEventArgs*>(args.get()));
  v->link->reply(m, {{"state", static_cast<int>(args->state)}});
}

void process_failed(WebView* v, COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  Hold args(new_failed_args(kind));
  v->failures.raise(as_view(v), reinterpret_cast<ICoreWebView2ProcessFailedEventArgs*>(args.get()));
}

// The runtime's default: the suggested name in the user's Downloads
// folder. The relay saves where the host says, at the Linux side of that
// Windows path; WebView2 writes over a file already there.
void download_starting(WebView* v, const Message& m) {
  Download* download = new_download(utf16(text_of(m, "url")));
  Hold args(new_download_args(download, known_folder(FOLDERID_Downloads) + L"\\" + utf16(text_of(m, "name"))));
  v->download_starting.raise(as_view(v), reinterpret_cast<ICoreWebView2DownloadStartingEventArgs*>(args.get()));
  if (args->cancel) {
    Hold done(download);
    v->link->reply(m, {{"cancel", true}});
    download->change(COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED);
    return;
  }
  download->path = args->path;
  v->downloads[m.value("download", std::int64_t{0})] = download;
  v->link->reply(m, {{"cancel", false}, {"path", utf8(args->path.c_str())}, {"file", unix_path(args->path)},
                     {"handled", args->handled != FALSE}});
}

void download_state_changed(WebView* v, const Message& m) {
  auto at = v->downloads.find(m.value("download", std::int64_t{0}));
  if (at == v->downloads.end()) return;
  Hold download(at->second);
  v->downloads.erase(at);
  if (text_of(m, "state") == "completed")
    download->change(COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE);
  else
    download->change(COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED);
}

// ---------------------------------------------------------------------------
// Controller: a child window of the host's that stands where the page
// would be drawn and holds the web view's keyboard focus. It holds its
// environment (whose relay connection the page lives on) and its web view.

struct Environment;

// The web view's default background, WebView2's white unless
// WEBVIEW2_DEFAULT_BACKGROUND_COLOR (hexadecimal AARRGGBB, read when a
// controller is made) names an opaque or a transparent colour.
COREWEBVIEW2_COLOR background_from_variable() {
  constexpr COREWEBVIEW2_COLOR white{255, 255, 255, 255};
  wchar_t text[16];
  if (GetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", text, 16) != 8) return white;
  for (int i = 0; i < 8; ++i)
    if (!std::iswxdigit(text[i])) return white;
  const unsigned long argb = std::wcstoul(text, nullptr, 16);
  const auto part = [argb](int shift) { return static_cast<BYTE>((argb >> shift) & 0xff); };
  const COREWEBVIEW2_COLOR colour{part(24), part(16), part(8), part(0)};
  return colour.A == 0 || colour.A == 255 ? colour : white;
}

Message colour_message(const COREWEBVIEW2_COLOR& c) {
  return {{"a", c.A}, {"r", c.R}, {"g", c.G}, {"b", c.B}};
}

struct Controller : Base {
  Environment* environment = nullptr;
  std::shared_ptr<Link> link;
  WebView* view = nullptr;
  HWND parent = nullptr;
  HWND child = nullptr;
  BOOL visible = TRUE;
  RECT bounds{};
  bool show = false;          // the relay shows the page here (see shown.cpp)
  HBITMAP picture = nullptr;  // the last picture of the page
  // What the window shows where the page has drawn nothing (before its
  // first picture, or a picture smaller than the window).
  COREWEBVIEW2_COLOR background = background_from_variable();
  webview2_relay::Typed typed;
  Handlers<ICoreWebView2FocusChangedEventHandler> got_focus;
  Handlers<ICoreWebView2FocusChangedEventHandler> lost_focus;
  ~Controller();

  void focus_changed(bool now) {
    link->send({{"t", "focus"}, {"value", now}});
    (now ? got_focus : lost_focus)
        .raise(reinterpret_cast<ICoreWebView2Controller*>(this), static_cast<IUnknown*>(nullptr));
  }
  // Where the view lies on the screen, and the X window of the host's
  // top-level window (for showing Chromium's window there).
  void report_bounds() {
    POINT origin{bounds.left, bounds.top};
    ClientToScreen(parent, &origin);
    HWND top = GetAncestor(parent, GA_ROOT);
    link->send({{"t", "bounds"},
                {"x", origin.x},
                {"y", origin.y},
                {"width", bounds.right - bounds.left},
                {"height", bounds.bottom - bounds.top},
                {"window", reinterpret_cast<std::uintptr_t>(GetPropW(top, L"__wine_x11_whole_window"))}});
  }
  // The user's input in the window, for the page; a paste takes the
  // clipboard's text along, which Chromium's own clipboard then holds.
  bool input(UINT msg, WPARAM wp, LPARAM lp) {
    Message input;
    if (!webview2_relay::input_of(child, msg, wp, lp, typed, input)) return false;
    if (webview2_relay::pastes(msg, wp)) input["paste"] = utf8(clipboard::text(child).value_or(L"").c_str());
    link->send(std::move(input));
    return true;
  }
  // The window goes; from the destructor the host hears nothing more.
  void close(bool quietly) {
    if (!child) return;
    if (quietly) SetWindowLongPtrW(child, GWLP_USERDATA, 0);
    DestroyWindow(child);
    child = nullptr;
    link->send({{"t", "close"}});
  }
};

LRESULT CALLBACK child_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* c = reinterpret_cast<Controller*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == WM_SETFOCUS || msg == WM_KILLFOCUS) {
    if (c) c->focus_changed(msg == WM_SETFOCUS);
    return 0;
  }
  if (msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN) SetFocus(hwnd);
  if (msg == WM_ERASEBKGND && c) return 1;  // all painted at WM_PAINT, without a flash of another colour
  if (msg == WM_PAINT && c) {
    // A transparent background shows what the host paints there.
    const COREWEBVIEW2_COLOR& colour = c->background;
    HBRUSH own = colour.A ? CreateSolidBrush(RGB(colour.R, colour.G, colour.B)) : nullptr;
    HBRUSH under = own ? own : reinterpret_cast<HBRUSH>(GetClassLongPtrW(c->parent, GCLP_HBRBACKGROUND));
    webview2_relay::paint(hwnd, c->picture, under);
    if (own) DeleteObject(own);
    return 0;
  }
  if (c && c->show && c->input(msg, wp, lp)) {
    // Alt+F4 still closes the window, as Windows does it for the window
    // with the focus (WebView2 leaves it to its host).
    if (msg == WM_SYSKEYDOWN && wp == VK_F4) return DefWindowProcW(hwnd, msg, wp, lp);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

HRESULT STDMETHODCALLTYPE controller_view(Controller* self, WebView** out) {
  add_ref(self->view);
  return *out = self->view, S_OK;
}
HRESULT STDMETHODCALLTYPE controller_get_visible(Controller* self, BOOL* out) { return *out = self->visible, S_OK; }
HRESULT STDMETHODCALLTYPE controller_put_visible(Controller* self, BOOL visible) {
  self->visible = visible;
  ShowWindow(self->child, visible ? SW_SHOWNA : SW_HIDE);
  self->link->send({{"t", "visible"}, {"value", visible != FALSE}});
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_get_bounds(Controller* self, RECT* out) { return *out = self->bounds, S_OK; }
HRESULT STDMETHODCALLTYPE controller_put_bounds(Controller* self, RECT r) {
  self->bounds = r;
  MoveWindow(self->child, r.left, r.top, r.right - r.left, r.bottom - r.top, FALSE);
  self->report_bounds();
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_moved(Controller* self) {
  self->report_bounds();
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_focus(Controller* self, COREWEBVIEW2_MOVE_FOCUS_REASON) {
  SetFocus(self->child);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_parent(Controller* self, HWND* out) { return *out = self->parent, S_OK; }
HRESULT STDMETHODCALLTYPE controller_add_got_focus(Controller* self, ICoreWebView2FocusChangedEventHandler* h,
                                                   EventRegistrationToken* t) {
  return self->got_focus.add(h, t);
}
HRESULT STDMETHODCALLTYPE controller_remove_got_focus(Controller* self, EventRegistrationToken t) {
  return self->got_focus.remove(t);
}
HRESULT STDMETHODCALLTYPE controller_add_lost_focus(Controller* self, ICoreWebView2FocusChangedEventHandler* h,
                                                    EventRegistrationToken* t) {
  return self->lost_focus.add(h, t);
}
HRESULT STDMETHODCALLTYPE controller_remove_lost_focus(Controller* self, EventRegistrationToken t) {
  return self->lost_focus.remove(t);
}
HRESULT STDMETHODCALLTYPE controller_close(Controller* self) {
  self->close(false);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_get_background(Controller* self, COREWEBVIEW2_COLOR* out) {
  return *out = self->background, S_OK;
}
// WebView2 takes opaque and transparent colours only.
HRESULT STDMETHODCALLTYPE controller_put_background(Controller* self, COREWEBVIEW2_COLOR colour) {
  if (colour.A != 0 && colour.A != 255) return E_INVALIDARG;
  self->background = colour;
  if (self->child) InvalidateRect(self->child, nullptr, FALSE);
  self->link->send({{"t", "background"}, {"color", colour_message(colour)}});
  return S_OK;
}

// ---------------------------------------------------------------------------
// What the page asks of the desktop (the relay's requests): Windows' own
// file chooser, a menu of a select's options, the clipboard.

// The chosen files at their Linux paths, where Chromium reads them.
void files_chosen(Controller* c, const Message& m) {
  Message files = Message::array();
  for (const std::wstring& path : webview2_relay::choose_files(GetAncestor(c->parent, GA_ROOT), m.value("multiple", false)))
    if (std::string file = unix_path(path); !file.empty()) files.push_back(file);
  c->link->reply(m, {{"files", files}});
}

// The select lies at `x`, `y` (`width` × `height`) in the page, whose
// pixels are the window's.
void option_chosen(Controller* c, const Message& m) {
  std::vector<webview2_relay::Option> options;
  for (const Message& o : m.value("options", Message::array()))
    options.push_back({utf16(o.value("label", std::string())), o.value("disabled", false), o.value("group", false)});
  const int x = m.value("x", 0);
  const int y = m.value("y", 0);
  const RECT around{x, y, x + m.value("width", 0), y + m.value("height", 0)};
  c->link->reply(m, {{"index", webview2_relay::choose_option(c->child, around, options, m.value("current", -1))}});
}

void copied(Controller* c, const Message& m) {
  clipboard::set_text(c->child, utf16(text_of(m, "text")));
}

// ---------------------------------------------------------------------------
// Environment: one relay connection, one Chromium.

struct Environment : Base {
  std::shared_ptr<Link> link = std::make_shared<Link>();
  Controller* controller = nullptr;  // the one made, while it lives
  bool browser_gone = false;
  bool show = false;
  ~Environment() { link->close(); }

  void picture(const std::string& jpeg) {
    if (!controller->child) return;  // closed
    HBITMAP next = webview2_relay::decode_picture(jpeg);
    if (!next) return;
    if (controller->picture) DeleteObject(controller->picture);
    controller->picture = next;
    InvalidateRect(controller->child, nullptr, FALSE);
  }

  // Held while it runs: a dialog it shows runs the host's messages, and
  // the host may let go of anything meanwhile.
  void receive(const Message& m, const std::string& body) {
    const auto self = hold(this);
    if (!controller) {
      if (m.contains("id")) link->reply(m, Message::object());
      return;
    }
    const auto c = hold(controller);
    WebView* v = c->view;
    const std::string t = text_of(m, "t");
    if (t == "navigation-starting") navigation_starting(v, m);
    else if (t == "content-loading") document_changed(v, m, true);
    else if (t == "source") document_changed(v, m, false);
    else if (t == "resource") resource_requested(v, m);
    else if (t == "message") message_received(v, m);
    else if (t == "new-window") new_window_requested(v, m);
    else if (t == "permission") permission_requested(v, m);
    else if (t == "download") download_starting(v, m);
    else if (t == "download-state") download_state_changed(v, m);
    else if (t == "process-failed") failed(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(m.value("kind", 0)));
    else if (t == "frame") picture(body);
    else if (t == "file-chooser") files_chosen(c.get(), m);
    else if (t == "select") option_chosen(c.get(), m);
    else if (t == "clipboard") copied(c.get(), m);
    else if (m.contains("id")) link->reply(m, Message::object());
  }

  // The browser process is gone once, whether the relay says so or its
  // connection ends.
  void failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
      if (browser_gone) return;
      browser_gone = true;
    }
    if (controller) process_failed(controller->view, kind);
  }
};

Controller::~Controller() {
  close(true);
  if (picture) DeleteObject(picture);
  release(view);
  if (environment->controller == this) environment->controller = nullptr;
  release(environment);
}

Controller* new_controller(Environment* environment, HWND parent) {
  static const ATOM window_class = [] {
    WNDCLASSW wc{};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = child_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = L"OstrelWebView2RelayView";
    return RegisterClassW(&wc);
  }();
  auto* c = with_table<ICoreWebView2Controller2Vtbl>(
      new Controller, {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2}, [](auto* t) {
    put(t->get_CoreWebView2, &controller_view);
    put(t->get_IsVisible, &controller_get_visible);
    put(t->put_IsVisible, &controller_put_visible);
    put(t->get_Bounds, &controller_get_bounds);
    put(t->put_Bounds, &controller_put_bounds);
    put(t->NotifyParentWindowPositionChanged, &controller_moved);
    put(t->MoveFocus, &controller_focus);
    put(t->get_ParentWindow, &controller_parent);
    put(t->add_GotFocus, &controller_add_got_focus);
    put(t->remove_GotFocus, &controller_remove_got_focus);
    put(t->add_LostFocus, &controller_add_lost_focus);
    put(t->remove_LostFocus, &controller_remove_lost_focus);
    put(t->Close, &controller_close);
    put(t->get_DefaultBackgroundColor, &controller_get_background);
    put(t->put_DefaultBackgroundColor, &controller_put_background);
  });
  add_ref(environment);
  c->environment = environment;
  c->link = environment->link;
  c->show = environment->show;
  c->parent = parent;
  c->child = CreateWindowExW(0, MAKEINTATOM(window_class), L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0,
                             parent, nullptr, GetModuleHandleW(nullptr), nullptr);
  SetWindowLongPtrW(c->child, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(c));
  c->view = new_view(environment->link);
  return c;
}

// The controller is the host's once it has it; the request holds the
// environment and the controller until answered.
HRESULT STDMETHODCALLTYPE environment_controller(Environment* self, HWND parent,
                                                 ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) {
  if (!parent || !IsWindow(parent) || !h) return E_INVALIDARG;
  if (self->browser_gone) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  Controller* c = new_controller(self, parent);
  h->lpVtbl->AddRef(h);
  add_ref(self);
  // WebView2 draws the default background the controller starts with.
  const Message asked{{"t", "controller"}, {"background", colour_message(c->background)}};
  self->link->request(asked, [self, c, h](const Message& answer, const std::string&) {
    Hold held_self(self);
    Hold held_controller(c);
    const bool made = !answer.contains("error");
    if (made) self->controller = c;
    h->lpVtbl->Invoke(h, made ? S_OK : E_FAIL, made ? reinterpret_cast<ICoreWebView2Controller*>(c) : nullptr);
    h->lpVtbl->Release(h);
  });
  return S_OK;
}
}  // namespace

// The loader's entry into the runtime.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  pin_module(reinterpret_cast<const void*>(&CreateWebViewEnvironmentWithOptionsInternal));
  if (!handler) return E_INVALIDARG;
  const std::string relay = env("OSTREL_WEBVIEW2_RELAY");
  if (relay.empty()) {
    std::fprintf(stderr, "webview2 relay: OSTREL_WEBVIEW2_RELAY is not set\n");
    return HRESULT_FROM_WIN32(ERROR_ENVVAR_NOT_FOUND);
  }
  auto* e = with_table<ICoreWebView2EnvironmentVtbl>(new Environment, {&IID_ICoreWebView2Environment}, [](auto* t) {
    put(t->CreateCoreWebView2Controller, &environment_controller);
    put(t->CreateWebResourceResponse, &create_response);
    put(t->get_BrowserVersionString, &environment_version);
  });
  // The link delivers nothing once the environment is freed.
  HRESULT hr = e->link->open(
      relay, [e](const Message& m, const std::string& body) { e->receive(m, body); },
      [e] { e->failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED); });
  if (FAILED(hr)) {
    std::fprintf(stderr, "webview2 relay: cannot reach %s (0x%08lX)\n", relay.c_str(), static_cast<unsigned long>(hr));
    release(e);
    return hr;
  }
  // WebView2 makes the user data folder; Chromium keeps its profile inside.
  std::string data;
  if (user_data_folder && *user_data_folder) {
    SHCreateDirectoryExW(nullptr, user_data_folder, nullptr);
    data = unix_path(user_data_folder);
  }
  // The host keeps the environment it is given; the reference it was
  // made with goes once the handler has it.
  handler->lpVtbl->AddRef(handler);
  e->link->request({{"t", "hello"}, {"runtime", runtime_type}, {"dataFolder", data}, {"language", language_of(options)}},
                   [e, handler](const Message& answer, const std::string&) {
                     Hold made_with(e);
                     const bool made = !answer.contains("error");
                     e->show = answer.value("show", false);
                     if (!made) std::fprintf(stderr, "webview2 relay: %s\n", text_of(answer, "error").c_str());
                     handler->lpVtbl->Invoke(handler, made ? S_OK : E_FAIL,
                                             made ? reinterpret_cast<ICoreWebView2Environment*>(e) : nullptr);
                     handler->lpVtbl->Release(handler);
                   });
  return S_OK;
}

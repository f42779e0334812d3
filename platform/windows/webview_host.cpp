#include "platform/windows/webview_host.h"

#include <commctrl.h>
#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <wrl/client.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "context/serving.h"
#include "platform/bridge/web_message.h"
#include "platform/crash_guard.h"
#include "platform/page_permissions.h"
#include "platform/windows/page_background.h"
#include "platform/windows/webview_com.h"
#include "platform/windows/webview_options.h"

namespace ostrel::windows_backend {

using Microsoft::WRL::ComPtr;

std::string take_string(LPWSTR text) {
  if (!text) return {};
  std::string out = narrow(text);
  CoTaskMemFree(text);
  return out;
}

namespace {

constexpr std::string_view kOriginPlaceholder = "__OSTREL_PAGE_ORIGIN__";
// Read by the runtime when it makes the web view: its background until the
// page draws (put_DefaultBackgroundColor comes only once the web view is
// there).
constexpr const wchar_t* kBackgroundVariable = L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR";

std::string hresult_text(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
  return buf;
}

std::wstring default_user_data_folder(const std::string& identifier) {
  PWSTR base = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base)))
    folder = std::wstring(base) + L"\\" + widen(identifier);
  CoTaskMemFree(base);
  return folder;
}

// A newer interface of `from` (mingw-w64 has no uuids for ComPtr::As).
template <class T>
HRESULT query(IUnknown* from, const IID& iid, ComPtr<T>& out) {
  return from->QueryInterface(iid, reinterpret_cast<void**>(out.ReleaseAndGetAddressOf()));
}

// One of our own pages' addresses.
bool ours(const std::string& url) { return is_page_address(url, kPageOrigin); }

}  // namespace

struct WebViewHost::Impl : std::enable_shared_from_this<Impl>, bridge::Transport {
  WebViewHostSetup setup;
  std::wstring data_folder;
  KeptBackground background;
  bool background_variable_set = false;  // by us, for the web view being made
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  std::unique_ptr<bridge::NativeBridge> bridge;
  std::string invoke_key = bridge::random_invoke_key();
  platform::CrashGuard crashes;
  platform::UnresponsiveWatch unresponsive;
  bool asking = false;  // the crash question is shown
  bool closed = false;
  bool visible = false;  // what the web view was last told
  // Windows asked whether the session may end: the runtime ends its
  // processes now, and their ends are no crash.
  bool ending = false;
  enum class Lost { Nothing, Page, Browser } lost_while_ending = Lost::Nothing;
  // Attachments being saved, each with the file reserved for it.
  struct Saving {
    std::uint64_t id;
    downloads::ReservedFile file;
  };
  std::vector<Saving> saving;
  std::uint64_t next_saving = 1;

  explicit Impl(WebViewHostSetup s)
      : setup(std::move(s)),
        data_folder(setup.user_data_folder.empty() ? default_user_data_folder(setup.context->config.identifier)
                                                   : setup.user_data_folder),
        background(data_folder.empty() ? std::wstring() : data_folder + L"\\page-background"),
        unresponsive(setup.unresponsive_patience) {}

  // bridge::Transport
  bool page_is_local() const override { return ours(current_address()); }
  void emit(std::int64_t channel, const std::string& document, const std::string& event_json) override {
    post_json(bridge::event_message(channel, document, event_json));
  }

  std::string current_address() const {
    LPWSTR uri = nullptr;
    if (!view || FAILED(view->get_Source(&uri))) return {};
    return take_string(uri);
  }

  // Only ever into our own page: nothing of the bridge reaches another one.
  void post_json(const std::string& json) {
    if (view && !closed && page_is_local()) view->PostWebMessageAsJson(widen(json).c_str());
  }

  void fail(const std::string& what, HRESULT hr) {
    clear_background_variable();
    // While the session ends, the web view is lost with the runtime: the
    // program ends with the session (0), or makes it anew if that end is
    // called off.
    if (ending) {
      lost_while_ending = Lost::Browser;
      return;
    }
    if (setup.fail) setup.fail(what + ": " + hresult_text(hr));
  }

  // The background variable lasts until the controller is made or not,
  // or is cleared at once when the runtime cannot even be asked.
  HRESULT create_environment() {
    const std::wstring& folder = data_folder;
    // The kept background from the web view's first frame, unless the
    // user set the variable.
    if (background.colour() && !GetEnvironmentVariableW(kBackgroundVariable, nullptr, 0))
      background_variable_set =
          SetEnvironmentVariableW(kBackgroundVariable, runtime_background_text(*background.colour()).c_str());
    std::weak_ptr<Impl> weak = weak_from_this();
    const HRESULT hr = with_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                     &IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [weak](HRESULT result, ICoreWebView2Environment* env) -> HRESULT {
          auto self = weak.lock();
          if (!self) return S_OK;
          if (FAILED(result) || !env) {
            self->fail("environnement WebView2", FAILED(result) ? result : E_POINTER);
            return S_OK;
          }
          self->environment = env;
          self->create_controller();
          return S_OK;
        },
        [&](ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* h) {
          return CreateCoreWebView2EnvironmentWithOptions(nullptr, folder.empty() ? nullptr : folder.c_str(),
                                                          environment_options().Get(), h);
        });
    if (FAILED(hr)) clear_background_variable();
    return hr;
  }

  void create_controller() {
    std::weak_ptr<Impl> weak = weak_from_this();
    const HRESULT hr = with_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                     &IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [weak](HRESULT result, ICoreWebView2Controller* created) -> HRESULT {
          auto self = weak.lock();
          if (!self) return S_OK;
          // Made (or not): nothing we start later inherits the variable.
          self->clear_background_variable();
          if (FAILED(result) || !created) {
            self->fail("contrôleur WebView2", FAILED(result) ? result : E_POINTER);
            return S_OK;
          }
          if (HRESULT hr = self->attach(created); FAILED(hr)) self->fail("vue WebView2", hr);
          return S_OK;
        },
        [&](ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) {
          return environment->CreateCoreWebView2Controller(setup.window, h);
        });
    if (FAILED(hr)) fail("contrôleur WebView2", hr);
  }

  void clear_background_variable() {
    if (std::exchange(background_variable_set, false)) SetEnvironmentVariableW(kBackgroundVariable, nullptr);
  }

  HRESULT attach(ICoreWebView2Controller* created) {
    controller = created;
    HRESULT hr = controller->get_CoreWebView2(&view);
    if (FAILED(hr) || !view) return FAILED(hr) ? hr : E_POINTER;
    configure_settings();
    if (background.colour()) set_default_background(*background.colour());
    resize();
    // Hidden while the window is (a start with --minimized): the page
    // sees itself hidden from the start.
    visible = IsWindowVisible(setup.window) && !IsIconic(setup.window);
    controller->put_IsVisible(visible ? TRUE : FALSE);
    bridge = std::make_unique<bridge::NativeBridge>(
        *setup.context, *setup.allow_list, setup.make_services(), *this, setup.post_to_main,
        bridge::BridgeSettings{invoke_key, setup.label, setup.label, setup.call_log});
    if (FAILED(hr = serve_page())) return hr;
    if (FAILED(hr = guard_navigation())) return hr;
    if (FAILED(hr = follow_messages())) return hr;
    if (FAILED(hr = follow_documents())) return hr;
    if (FAILED(hr = answer_permissions())) return hr;
    if (FAILED(hr = watch_process())) return hr;
    trim_context_menu();
    if (setup.reserve_download) save_downloads();
    return inject_scripts();  // loads the page once the scripts are in
  }

  void configure_settings() {
    ComPtr<ICoreWebView2Settings> settings;
    if (FAILED(view->get_Settings(&settings)) || !settings) return;
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_IsBuiltInErrorPageEnabled(FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
    ComPtr<ICoreWebView2Settings3> keys;
    if (SUCCEEDED(query(settings.Get(), IID_ICoreWebView2Settings3, keys)))
      keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  }

  // Every request to our origin is answered from the embedded files.
  HRESULT serve_page() {
    const std::wstring filter = widen(kPageOrigin) + L"/*";
    HRESULT hr = view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    if (FAILED(hr)) return hr;
    std::weak_ptr<Impl> weak = weak_from_this();
    return with_callback<ICoreWebView2WebResourceRequestedEventHandler,
                         &IID_ICoreWebView2WebResourceRequestedEventHandler>(
        [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
          auto self = weak.lock();
          if (!self || !args) return S_OK;
          ComPtr<ICoreWebView2WebResourceRequest> request;
          LPWSTR uri = nullptr;
          if (FAILED(args->get_Request(&request)) || !request || FAILED(request->get_Uri(&uri))) return S_OK;
          const std::string url = take_string(uri);
          // The tag of the copy the runtime holds, if it asks again.
          std::string held;
          ComPtr<ICoreWebView2HttpRequestHeaders> asked;
          BOOL has = FALSE;
          LPWSTR tag = nullptr;
          if (SUCCEEDED(request->get_Headers(&asked)) && asked &&
              SUCCEEDED(asked->Contains(L"If-None-Match", &has)) && has &&
              SUCCEEDED(asked->GetHeader(L"If-None-Match", &tag)))
            held = take_string(tag);
          const PageResponse answer = respond_to_page_request(*self->setup.context, url, kPageOrigin, held);
          std::string headers;
          for (const auto& [name, value] : answer.headers) headers += name + ": " + value + "\r\n";
          ComPtr<IStream> body;
          body.Attach(SHCreateMemStream(answer.body.empty() ? nullptr : answer.body.data(),
                                        static_cast<UINT>(answer.body.size())));
          ComPtr<ICoreWebView2WebResourceResponse> response;
          if (SUCCEEDED(self->environment->CreateWebResourceResponse(body.Get(), answer.status,
                                                                     widen(answer.reason).c_str(),
                                                                     widen(headers).c_str(), &response)))
            args->put_Response(response.Get());
          return S_OK;
        },
        [&](ICoreWebView2WebResourceRequestedEventHandler* h) {
          EventRegistrationToken token;
          return view->add_WebResourceRequested(h, &token);
        });
  }

  // The window shows our page only; links reach the browser through the
  // page's opener, never through a window of ours.
  HRESULT guard_navigation() {
    HRESULT hr = with_callback<ICoreWebView2NavigationStartingEventHandler,
                               &IID_ICoreWebView2NavigationStartingEventHandler>(
        [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
          LPWSTR uri = nullptr;
          if (!args || FAILED(args->get_Uri(&uri)) || !ours(take_string(uri))) {
            if (args) args->put_Cancel(TRUE);
          }
          return S_OK;
        },
        [&](ICoreWebView2NavigationStartingEventHandler* h) {
          EventRegistrationToken token;
          return view->add_NavigationStarting(h, &token);
        });
    if (FAILED(hr)) return hr;
    return with_callback<ICoreWebView2NewWindowRequestedEventHandler, &IID_ICoreWebView2NewWindowRequestedEventHandler>(
        [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
          if (args) args->put_Handled(TRUE);  // and no window given: none opens
          return S_OK;
        },
        [&](ICoreWebView2NewWindowRequestedEventHandler* h) {
          EventRegistrationToken token;
          return view->add_NewWindowRequested(h, &token);
        });
  }

  // The top frame's messages only (a frame's own messages arrive on the
  // frame, which we never listen to), each read once: a numbered call goes
  // to the bridge, which learns from the sender's address whether it comes
  // from our page and checks the rest; anything else from our page may be
  // its report of its background (platform/windows/page_background.js).
  HRESULT follow_messages() {
    std::weak_ptr<Impl> weak = weak_from_this();
    return with_callback<ICoreWebView2WebMessageReceivedEventHandler,
                         &IID_ICoreWebView2WebMessageReceivedEventHandler>(
        [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
          auto self = weak.lock();
          if (!self || !args) return S_OK;
          LPWSTR source = nullptr;
          LPWSTR text = nullptr;
          if (FAILED(args->get_Source(&source))) return S_OK;
          const std::string sender = take_string(source);
          if (FAILED(args->TryGetWebMessageAsString(&text)) || !text) return S_OK;  // not a text: not ours
          const std::string message = take_string(text);
          if (std::optional<bridge::PostedCall> call = bridge::read_posted_call(message)) {
            self->serve(*call, sender);
          } else if (ours(sender)) {
            self->take_page_background(message);
          }
          return S_OK;
        },
        [&](ICoreWebView2WebMessageReceivedEventHandler* h) {
          EventRegistrationToken token;
          return view->add_WebMessageReceived(h, &token);
        });
  }

  void serve(const bridge::PostedCall& call, const std::string& sender) {
    if (!bridge) return;
    std::weak_ptr<Impl> answer_to = weak_from_this();
    auto post = [answer_to](const std::string& json) {
      if (auto live = answer_to.lock()) live->post_json(json);
    };
    bridge->handle(call.call, ours(sender), sender, std::make_unique<bridge::PostedReply>(call, std::move(post)));
  }

  // Our page's background: the web view shows it until the page draws
  // after a reload, the window where the web view has drawn nothing, and
  // the next start from its first frame.
  void take_page_background(const std::string& text) {
    const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object() || !message.contains("pageBackground") || !message["pageBackground"].is_string()) return;
    if (auto colour = background.take(message["pageBackground"].get<std::string>())) {
      set_default_background(*colour);
      if (setup.background) setup.background(to_colorref(*colour));
    }
  }

  void set_default_background(platform::PageColour colour) {
    ComPtr<ICoreWebView2Controller2> painted;
    if (controller && SUCCEEDED(query(controller.Get(), IID_ICoreWebView2Controller2, painted)))
      painted->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, colour.red, colour.green, colour.blue});
  }

  // A new document in the view: the old one's listeners are gone (a page
  // moving within its document raises no such event).
  HRESULT follow_documents() {
    std::weak_ptr<Impl> weak = weak_from_this();
    return with_callback<ICoreWebView2ContentLoadingEventHandler, &IID_ICoreWebView2ContentLoadingEventHandler>(
        [weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
          if (auto self = weak.lock(); self && self->bridge) self->bridge->page_changed();
          return S_OK;
        },
        [&](ICoreWebView2ContentLoadingEventHandler* h) {
          EventRegistrationToken token;
          return view->add_ContentLoading(h, &token);
        });
  }

  HRESULT answer_permissions() {
    return with_callback<ICoreWebView2PermissionRequestedEventHandler,
                         &IID_ICoreWebView2PermissionRequestedEventHandler>(
        [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
          if (!args) return S_OK;
          LPWSTR uri = nullptr;
          COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
          // The runtime names the origin of the content that asks.
          const bool from_page = SUCCEEDED(args->get_Uri(&uri)) && is_page_origin(take_string(uri), kPageOrigin);
          args->get_PermissionKind(&kind);
          const platform::PagePermission asked = kind == COREWEBVIEW2_PERMISSION_KIND_MICROPHONE
                                                     ? platform::PagePermission::Microphone
                                                 : kind == COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS
                                                     ? platform::PagePermission::Notifications
                                                     : platform::PagePermission::Other;
          args->put_State(platform::page_permission_granted(asked, from_page) ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                                                              : COREWEBVIEW2_PERMISSION_STATE_DENY);
          return S_OK;
        },
        [&](ICoreWebView2PermissionRequestedEventHandler* h) {
          EventRegistrationToken token;
          return view->add_PermissionRequested(h, &token);
        });
  }

  // The context menu keeps what text fields need (runtimes without the
  // menu's event keep their default menu); with nothing left, none opens.
  void trim_context_menu() {
    ComPtr<ICoreWebView2_11> menus;
    if (FAILED(query(view.Get(), IID_ICoreWebView2_11, menus))) return;
    with_callback<ICoreWebView2ContextMenuRequestedEventHandler, &IID_ICoreWebView2ContextMenuRequestedEventHandler>(
        [](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) -> HRESULT {
          ComPtr<ICoreWebView2ContextMenuItemCollection> items;
          UINT32 count = 0;
          if (!args || FAILED(args->get_MenuItems(&items)) || !items || FAILED(items->get_Count(&count))) return S_OK;
          std::vector<std::string> names(count);
          std::vector<platform::ContextMenuItem> menu(count);
          for (UINT32 i = 0; i < count; ++i) {
            ComPtr<ICoreWebView2ContextMenuItem> item;
            LPWSTR name = nullptr;
            COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
            if (SUCCEEDED(items->GetValueAtIndex(i, &item)) && item) {
              if (SUCCEEDED(item->get_Name(&name))) names[i] = take_string(name);
              item->get_Kind(&kind);
            }
            menu[i] = {names[i], kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR};
          }
          const std::vector<bool> kept = platform::context_menu_kept(menu);
          for (UINT32 i = count; i-- > 0;)
            if (!kept[i]) items->RemoveValueAtIndex(i);
          // Handled with no command chosen: the runtime shows no menu.
          if (std::find(kept.begin(), kept.end(), true) == kept.end()) args->put_Handled(TRUE);
          return S_OK;
        },
        [&](ICoreWebView2ContextMenuRequestedEventHandler* h) {
          EventRegistrationToken token;
          return menus->add_ContextMenuRequested(h, &token);
        });
  }

  // Only attachments our page decrypted are saved, each under a name of
  // its own taken in the Downloads folder (the runtime writes over that
  // empty file, and its downloads display shows what was saved, and asks
  // about a file it judges dangerous); every other download is cancelled.
  // A save that does not complete leaves no empty file behind.
  void save_downloads() {
    ComPtr<ICoreWebView2_4> downloads;
    if (FAILED(query(view.Get(), IID_ICoreWebView2_4, downloads))) return;
    std::weak_ptr<Impl> weak = weak_from_this();
    with_callback<ICoreWebView2DownloadStartingEventHandler, &IID_ICoreWebView2DownloadStartingEventHandler>(
        [weak](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) -> HRESULT {
          auto self = weak.lock();
          if (!args) return S_OK;
          ComPtr<ICoreWebView2DownloadOperation> download;
          LPWSTR uri = nullptr;
          const bool ours = self && SUCCEEDED(args->get_DownloadOperation(&download)) && download &&
                            SUCCEEDED(download->get_Uri(&uri)) && is_page_blob(take_string(uri), kPageOrigin) &&
                            self->page_is_local();
          if (!ours) return args->put_Cancel(TRUE);
          LPWSTR suggested_path = nullptr;
          args->get_ResultFilePath(&suggested_path);
          const std::string suggested = take_string(suggested_path);
          std::string error;
          std::optional<downloads::ReservedFile> file =
              self->setup.reserve_download(suggested.substr(suggested.find_last_of("\\/") + 1), error);
          if (!file) {
            std::fprintf(stderr, "Ostrel: enregistrement impossible: %s\n", error.c_str());
            return args->put_Cancel(TRUE);
          }
          args->put_ResultFilePath(widen(file->path).c_str());
          const std::uint64_t id = self->next_saving++;
          self->saving.push_back({id, std::move(*file)});
          with_callback<ICoreWebView2StateChangedEventHandler, &IID_ICoreWebView2StateChangedEventHandler>(
              [weak, id](ICoreWebView2DownloadOperation* op, IUnknown*) -> HRESULT {
                COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
                auto self = weak.lock();
                if (self && op && SUCCEEDED(op->get_State(&state)) && state != COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS)
                  self->saved(id, state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED);
                return S_OK;
              },
              [&](ICoreWebView2StateChangedEventHandler* h) {
                EventRegistrationToken token;
                return download->add_StateChanged(h, &token);
              });
          return S_OK;
        },
        [&](ICoreWebView2DownloadStartingEventHandler* h) {
          EventRegistrationToken token;
          return downloads->add_DownloadStarting(h, &token);
        });
  }

  // A save ended: its file stays when it completed, the reserved empty
  // file goes otherwise.
  void saved(std::uint64_t id, bool completed) {
    for (auto it = saving.begin(); it != saving.end(); ++it) {
      if (it->id != id) continue;
      if (!completed) downloads::release_file(it->file);
      saving.erase(it);
      return;
    }
  }

  // The saves still under way end with the web view (the program ends, or
  // the runtime is gone): none completes any more.
  void drop_saves() {
    for (const Saving& s : saving) downloads::release_file(s.file);
    saving.clear();
  }

  HRESULT watch_process() {
    std::weak_ptr<Impl> weak = weak_from_this();
    return with_callback<ICoreWebView2ProcessFailedEventHandler, &IID_ICoreWebView2ProcessFailedEventHandler>(
        [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
          auto self = weak.lock();
          COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
          if (!self || !args || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
          // Only the end of the page's own process (or of the whole
          // browser) is a crash; the others (GPU, utilities, a frame's)
          // are restarted by the runtime and the page goes on. A page that
          // does not answer is reported every few seconds while it stays
          // busy: it is left to recover, and handled as a crash only once
          // it has stayed so for long.
          Failure failure;
          if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) failure = Failure::PageEnded;
          else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) failure = Failure::BrowserEnded;
          else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) failure = Failure::PageBusy;
          else return S_OK;
          // Not from inside WebView2's own event.
          self->setup.post_to_main([weak, failure] {
            if (auto s = weak.lock()) s->page_failed(failure);
          });
          return S_OK;
        },
        [&](ICoreWebView2ProcessFailedEventHandler* h) {
          EventRegistrationToken token;
          return view->add_ProcessFailed(h, &token);
        });
  }

  HRESULT inject_scripts() {
    // In order; each script is in before the next is added, and the page
    // loads after the last one.
    auto scripts = std::make_shared<std::vector<std::wstring>>();
    for (const PageScript& s : setup.context->page_scripts) {
      std::string source = bridge::with_invoke_key(std::string(s.source), invoke_key);
      if (auto at = source.find(kOriginPlaceholder); at != std::string::npos)
        source.replace(at, kOriginPlaceholder.size(), kPageOrigin);
      scripts->push_back(widen(source));
    }
    return add_script(scripts, 0);
  }

  HRESULT add_script(std::shared_ptr<std::vector<std::wstring>> scripts, size_t index) {
    if (index == scripts->size()) {
      load_page();
      return S_OK;
    }
    std::weak_ptr<Impl> weak = weak_from_this();
    return with_callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                         &IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        [weak, scripts, index](HRESULT result, LPCWSTR) -> HRESULT {
          auto self = weak.lock();
          if (!self) return S_OK;
          if (FAILED(result)) {
            self->fail("scripts de la page", result);
            return S_OK;
          }
          if (HRESULT hr = self->add_script(scripts, index + 1); FAILED(hr)) self->fail("scripts de la page", hr);
          return S_OK;
        },
        [&](ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) {
          return view->AddScriptToExecuteOnDocumentCreated((*scripts)[index].c_str(), h);
        });
  }

  // Loads the page from its start, as a new start of the program does: the
  // page opens the device's vault again, so a signed-in user stays signed in.
  void load_page() {
    const std::string url = std::string(kPageOrigin) + "/" + setup.context->config.window.url;
    if (view) view->Navigate(widen(url).c_str());
  }

  enum class Failure { PageEnded, PageBusy, BrowserEnded };

  void page_failed(Failure failure) {
    if (closed || asking) return;
    if (failure == Failure::PageBusy && !unresponsive.report(platform::UnresponsiveWatch::Clock::now())) return;
    const bool whole_browser = failure == Failure::BrowserEnded;
    // The session ends: the runtime's processes end with it, and nothing
    // is made anew (unless the end is called off).
    if (ending || GetSystemMetrics(SM_SHUTTINGDOWN)) {
      if (whole_browser || lost_while_ending == Lost::Nothing)
        lost_while_ending = whole_browser ? Lost::Browser : Lost::Page;
      return;
    }
    if (crashes.record(platform::CrashGuard::Clock::now())) {
      ask_after_crashes(whole_browser);
    } else {
      reload(whole_browser);
    }
  }

  void reload(bool whole_browser) {
    unresponsive.reset();
    if (!whole_browser) return load_page();
    // The browser process is gone with every object of the old web view: a
    // new environment and controller, which load the page again.
    drop_saves();
    bridge.reset();
    if (controller) controller->Close();
    view.Reset();
    controller.Reset();
    environment.Reset();
    if (HRESULT hr = create_environment(); FAILED(hr)) fail("environnement WebView2", hr);
  }

  // Windows asks whether the session may end (true), or calls the end off
  // (false): what the runtime lost meanwhile is made anew.
  void session_ending(bool now) {
    if (now == ending) return;
    ending = now;
    if (ending || closed) return;
    const Lost lost = std::exchange(lost_while_ending, Lost::Nothing);
    if (lost != Lost::Nothing) reload(lost == Lost::Browser);
  }

  void set_visible(bool shown) {
    const bool changed = shown != visible;
    visible = shown;
    if (changed && controller) controller->put_IsVisible(shown ? TRUE : FALSE);
  }

  void ask_after_crashes(bool whole_browser) {
    asking = true;
    const bool retry = ask_retry_or_quit();
    asking = false;
    if (!retry) {
      closed = true;
      if (setup.exit) setup.exit(0);
      return;
    }
    crashes.reset();
    reload(whole_browser);
  }

  // « Réessayer » or « Quitter »; any other way of closing is a retry.
  bool ask_retry_or_quit() {
    const std::wstring title = widen(setup.context->config.window.title);
    const std::wstring question = widen(platform::kCrashQuestion);
    const std::wstring detail = widen(platform::kCrashDetail);
    const std::wstring retry = widen(platform::kCrashRetry);
    const std::wstring quit = widen(platform::kCrashQuit);
    HWND owner = IsWindowVisible(setup.window) ? setup.window : nullptr;
    // Task dialogs come with common controls 6 (the program's manifest);
    // without them, a plain message box (Retry, Cancel to quit).
    using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
    HMODULE comctl = GetModuleHandleW(L"comctl32.dll");
    if (!comctl) comctl = LoadLibraryW(L"comctl32.dll");
    auto task_dialog = comctl ? reinterpret_cast<TaskDialogIndirectFn>(
                                    reinterpret_cast<void*>(GetProcAddress(comctl, "TaskDialogIndirect")))
                              : nullptr;
    enum { kRetry = 101, kQuit = 102 };
    if (task_dialog) {
      const TASKDIALOG_BUTTON buttons[] = {{kRetry, retry.c_str()}, {kQuit, quit.c_str()}};
      TASKDIALOGCONFIG config{};
      config.cbSize = sizeof config;
      config.hwndParent = owner;
      config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | (owner ? TDF_POSITION_RELATIVE_TO_WINDOW : 0);
      config.pszWindowTitle = title.c_str();
      config.pszMainIcon = TD_ERROR_ICON;
      config.pszMainInstruction = question.c_str();
      config.pszContent = detail.c_str();
      config.cButtons = 2;
      config.pButtons = buttons;
      config.nDefaultButton = kQuit;
      int pressed = 0;
      if (SUCCEEDED(task_dialog(&config, &pressed, nullptr, nullptr))) return pressed != kQuit;
    }
    const std::wstring text = question + L"\n\n" + detail;
    return MessageBoxW(owner, text.c_str(), title.c_str(), MB_RETRYCANCEL | MB_ICONERROR | MB_DEFBUTTON2) != IDCANCEL;
  }

  void resize() {
    if (!controller) return;
    RECT bounds{};
    GetClientRect(setup.window, &bounds);
    controller->put_Bounds(bounds);
  }
};

std::unique_ptr<WebViewHost> WebViewHost::start(WebViewHostSetup setup, platform::Result& error) {
  if (!setup.window || !setup.context || !setup.allow_list || !setup.make_services || !setup.post_to_main) {
    error = platform::Result::failure("web view set-up incomplete");
    return nullptr;
  }
  // WebView2 lives in a single-threaded apartment on the window's thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com) && com != RPC_E_CHANGED_MODE) {
    error = platform::Result::failure("COM: " + hresult_text(com));
    return nullptr;
  }
  LPWSTR version = nullptr;
  const HRESULT found = GetAvailableCoreWebView2BrowserVersionString(nullptr, &version);
  if (FAILED(found) || !version) {
    if (version) CoTaskMemFree(version);
    error = platform::Result::failure("aucun runtime WebView2 utilisable n'est installé (" +
                                      hresult_text(FAILED(found) ? found : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) +
                                      ")");
    return nullptr;
  }
  int order = 0;
  const HRESULT compared = CompareBrowserVersions(version, kMinimumRuntime, &order);
  const std::string found_version = take_string(version);
  if (FAILED(compared) || order < 0) {
    error = platform::Result::failure("le runtime WebView2 " + found_version + " est trop ancien (il faut " +
                                      narrow(kMinimumRuntime) + " ou plus récent)");
    return nullptr;
  }
  auto impl = std::make_shared<Impl>(std::move(setup));
  if (impl->background.colour() && impl->setup.background)
    impl->setup.background(to_colorref(*impl->background.colour()));
  if (HRESULT hr = impl->create_environment(); FAILED(hr)) {
    error = platform::Result::failure("environnement WebView2: " + hresult_text(hr));
    return nullptr;
  }
  return std::unique_ptr<WebViewHost>(new WebViewHost(std::move(impl)));
}

WebViewHost::~WebViewHost() {
  impl_->closed = true;
  impl_->clear_background_variable();
  impl_->drop_saves();
  impl_->bridge.reset();
  if (impl_->controller) impl_->controller->Close();
}

void WebViewHost::resize() { impl_->resize(); }

void WebViewHost::moved() {
  if (impl_->controller) impl_->controller->NotifyParentWindowPositionChanged();
}

void WebViewHost::set_visible(bool shown) { impl_->set_visible(shown); }

void WebViewHost::session_ending(bool ending) { impl_->session_ending(ending); }

void WebViewHost::focus() {
  if (impl_->controller) impl_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

}  // namespace ostrel::windows_backend

// The main window: GTK 3 + WebKitGTK 4.1.
//
// Invariants:
// - Every GTK and WebKit object is touched on the main thread only. Replies and events from
//   other threads reach the view through the WebViewChannel.
// - A call is accepted only while the view shows one of our own pages; the view never loads
//   anything else (links elsewhere go to the opener, within its URL scope).
// - Plugin calls are checked against the permission table by this window's plugin host
//   before they run; every other call goes to the dispatcher.
// - Page traffic may carry passwords, so nothing received is logged, only why a message was
//   refused.
#include "platform/window.hpp"

#include "platform/app_scheme.hpp"
#include "platform/call_envelope.hpp"
#include "base/environment.hpp"
#include "platform/glib_ptr.hpp"
#include "base/logging.hpp"
#include "platform/page_downloads.hpp"
#include "platform/paths.hpp"
#include "platform/plugin_host.hpp"
#include "platform/quit_signals.hpp"
#include "platform/web_view_channel.hpp"
#include "platform/web_view_policy.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <stdexcept>
#include <variant>

namespace zentrova::platform {
namespace {

// Puts a WebKit view in a GTK window and runs the main loop until the window is destroyed or the
// quit callback fires. run_main_window keeps a MainWindow on its stack, whose run creates the web
// context, then the view, then the window, each needing the one before. A script message passes
// through receive to the plugin host and from there to the dispatch hook, and the answer returns
// through channel_. Navigation and bridge messages are judged against the same origins_, and the
// load signals tell channel_ whether a page of ours is there to take events.
constexpr std::string_view kLogTarget = "zentrova_lib::platform::window";
// Must equal the detail in the "script-message-received::ipc" connection in build_view; if the two
// differ, the page's messages reach no handler.
constexpr const char* kMessageHandler = "ipc";

#ifdef ZENTROVA_DEV_SERVER
constexpr bool kUseDevServer = true;
#else
// With this value origins_ is built from an empty development origin, so only the application's
// scheme counts as ours, and developer extras stay off.
constexpr bool kUseDevServer = false;
#endif

// A relative path counts as unset, for either variable: XDG_CACHE_HOME="cache" with HOME="/home/u"
// gives "/home/u/.cache". When neither is absolute this throws, and run ends before any view
// exists.
std::filesystem::path cache_home() {
    if (auto xdg = base::get_env("XDG_CACHE_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) return *xdg;
    auto home = base::get_env("HOME");
    if (!home || !std::filesystem::path(*home).is_absolute())
        throw std::runtime_error("unknown path: neither XDG_CACHE_HOME nor HOME is set");
    return std::filesystem::path(*home) / ".cache";
}

// The signal handlers receive a raw pointer to this object, so it has to stay at one address while
// they are connected; that is why it cannot be copied or moved.
class MainWindow {
public:
    // Creates no widgets; GTK objects first appear in run. The context and the hooks are kept as
    // references, so both must outlive the window.
    MainWindow(const AppContext& context, const WindowHooks& hooks)
        : context_(context),
          hooks_(hooks),
          config_(context.main_window()),
          origins_(own_origins(kUseDevServer ? context.build.dev_url.origin() : std::string())),
          plugins_(context),
          channel_(std::make_shared<WebViewChannel>(g_main_context_default())) {}

    // The channel is shared with the plugin host and the hooks and may outlive this object.
    // Detaching makes it forget the view: later posts are dropped and later emits throw EmitError.
    // When the loop was ended by the quit callback, on_destroy has not run and this is the only
    // detach; after on_destroy it is a harmless repeat.
    ~MainWindow() { channel_->detach(); }

    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    int run() {
        build_web_context();
        build_view();
        build_window();

        // Attached before anyone else gets the channel, because a post to an unattached channel is
        // silently lost.
        channel_->attach(view_);
        plugins_.set_event_sink(channel_);
        plugins_.set_parent_window(GTK_WINDOW(window_));
        // Events emitted from these hooks still throw EmitError: the page counts as ready only
        // once its load has been committed.
        if (hooks_.attach_events) hooks_.attach_events(channel_);
        if (hooks_.setup) hooks_.setup();

        if (config_.visible) gtk_widget_show_all(window_);
        // Loaded last, so plugins and hooks are in place before the page can make its first call.
        // An invisible window loads its page as well.
        webkit_web_view_load_uri(view_, start_url().c_str());
        // Blocks until gtk_main_quit, called by on_destroy or by the quit callback in
        // run_main_window.
        gtk_main();
        return 0;
    }

private:
    std::string start_url() const {
        if (kUseDevServer) return context_.build.dev_url.text;
        return app_page_url(config_.url);
    }

    void build_web_context() {
        std::string identifier = context_.identifier;
        std::filesystem::path data = app_data_dir(identifier) / "webview";
        std::filesystem::path cache = cache_home() / identifier / "webview";
        // An ephemeral manager keeps the site data in memory, so an incognito window leaves
        // nothing in the two directories.
        GObjectPtr<WebKitWebsiteDataManager> manager(
            config_.incognito ? webkit_website_data_manager_new_ephemeral()
                              : webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                "base-cache-directory", cache.c_str(), nullptr));
        // The context takes its own reference to the manager, so the local one may go at the end
        // of this function.
        web_context_ = adopt_object(webkit_web_context_new_with_website_data_manager(manager.get()));
        // Has to precede the first load, which asks for a page on this scheme. Assets given in the
        // context take the place of the embedded ones.
        register_app_scheme(web_context_.get(), context_.assets ? context_.assets
                                                                : std::make_shared<const AssetStore>(embedded_assets()));
        if (hooks_.automation) {
            webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
            g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(&MainWindow::on_automation_started),
                             this);
        }
    }

    void build_view() {
        content_ = adopt_object(webkit_user_content_manager_new());
        // Connected before the handler is registered, so no early message is missed.
        g_signal_connect(content_.get(), "script-message-received::ipc", G_CALLBACK(&MainWindow::on_message), this);
        if (!webkit_user_content_manager_register_script_message_handler(content_.get(), kMessageHandler))
            throw std::runtime_error("cannot register the web view's message handler");

        // The web context and the content manager can only be given at construction, hence
        // g_object_new with properties instead of setters afterwards. Automation must be set here
        // too, for a WebDriver session to be handed this view.
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                             "user-content-manager", content_.get(), "is-controlled-by-automation",
                                             hooks_.automation ? TRUE : FALSE, nullptr));
        WebKitSettings* settings = webkit_web_view_get_settings(view_);
        webkit_settings_set_enable_javascript(settings, config_.javascript_disabled ? FALSE : TRUE);
        webkit_settings_set_enable_developer_extras(settings, kUseDevServer ? TRUE : FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

        g_signal_connect(view_, "decide-policy", G_CALLBACK(&MainWindow::on_decide_policy), this);
        g_signal_connect(view_, "load-changed", G_CALLBACK(&MainWindow::on_load_changed), this);
        g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&MainWindow::on_web_process_terminated), this);
    }

    void build_window() {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* window = GTK_WINDOW(window_);
        gtk_window_set_title(window, config_.title.c_str());
        gtk_window_set_default_size(window, static_cast<gint>(config_.width), static_cast<gint>(config_.height));

        GdkGeometry geometry{};
        int hints = 0;
        // One bound is enough to set the hint, and the other falls back to 0: min_width 800 alone
        // gives a minimum of 800 by 0.
        if (config_.min_width || config_.min_height) {
            geometry.min_width = static_cast<gint>(config_.min_width.value_or(0));
            geometry.min_height = static_cast<gint>(config_.min_height.value_or(0));
            hints |= GDK_HINT_MIN_SIZE;
        }
        // A missing maximum becomes G_MAXSHORT, in effect no limit: max_width 1200 alone gives
        // 1200 by 32767.
        if (config_.max_width || config_.max_height) {
            geometry.max_width = static_cast<gint>(config_.max_width.value_or(G_MAXSHORT));
            geometry.max_height = static_cast<gint>(config_.max_height.value_or(G_MAXSHORT));
            hints |= GDK_HINT_MAX_SIZE;
        }
        if (hints) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));

        gtk_window_set_resizable(window, config_.resizable);
        gtk_window_set_decorated(window, config_.decorations);
        gtk_window_set_deletable(window, config_.closable);
        gtk_window_set_keep_above(window, config_.always_on_top);
        gtk_window_set_keep_below(window, config_.always_on_bottom);
        gtk_window_set_skip_taskbar_hint(window, config_.skip_taskbar);
        gtk_window_set_accept_focus(window, config_.focusable);
        // A position needs both coordinates; with only one of them the window manager places the
        // window.
        if (config_.x && config_.y) gtk_window_move(window, static_cast<gint>(*config_.x), static_cast<gint>(*config_.y));
        if (config_.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
        if (config_.maximized) gtk_window_maximize(window);
        if (config_.fullscreen) gtk_window_fullscreen(window);

        set_icon();
        // The container takes over the view's floating reference, so the view is freed with the
        // window and view_ must not be used after that.
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        g_signal_connect(window_, "destroy", G_CALLBACK(&MainWindow::on_destroy), this);
        route_downloads_through_save_dialog(web_context_.get(), window);
    }

    // Every window of the program (dialogs included) shows the default icon; its pixels stay
    // in the executable's read-only data.
    void set_icon() {
        std::span<const std::uint8_t> pixels = context_.default_window_icon;
        // The buffer must be exactly 32 by 32 pixels of four bytes, 4096 in all, since the pixbuf
        // reads that much without a length to check. Any other size, empty included, leaves the
        // icon unset.
        if (pixels.size() != 32 * 32 * 4) return;
        // The pixbuf does not copy the pixels and has no destroy function, so they must stay valid
        // as long as GTK may draw the icon. Each row is 32 * 4 = 128 bytes.
        GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4,
                                                            nullptr, nullptr));
        gtk_window_set_default_icon(icon.get());
        gtk_window_set_icon(GTK_WINDOW(window_), icon.get());
    }

    // --- page to back end -----------------------------------------------------------------

    static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        // The value is borrowed from the result, so it is neither released here nor kept by
        // receive.
        static_cast<MainWindow*>(data)->receive(webkit_javascript_result_get_js_value(result));
    }

    // Checks the page on each message, since the view's address changes with navigation, and then
    // answers a well-formed call through one responder, whichever way it ends.
    void receive(JSCValue* value) {
        const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
        if (!uri || !is_own_page(uri, origins_)) {
            base::log::warn(kLogTarget, "ignored a bridge message from a page that is not ours ({})",
                      uri ? url_origin(uri) : std::string("no page"));
            return;
        }
        // The page may post either JSON text or a plain object: a string is taken as it stands,
        // anything else is serialised first, and both end in the same parser.
        GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0));
        if (!text) {
            base::log::warn(kLogTarget, "ignored a bridge message that is not a call envelope");
            return;
        }
        auto parsed = parse_call_envelope(text.get());
        if (auto* malformed = std::get_if<MalformedEnvelope>(&parsed)) {
            // Without an id the page could not match a reply to its call, so the reason goes to
            // the log only.
            if (malformed->id.is_null()) {
                base::log::warn(kLogTarget, "ignored a malformed call without id: {}", malformed->reason);
            } else {
                channel_->post(reply_envelope(malformed->id, Reply{false, Json(malformed->reason)}));
            }
            return;
        }
        auto call = std::get<CallEnvelope>(std::move(parsed));
        Responder respond = channel_->responder_for(call.id);
        // Copied because call.cmd is moved into the Call below, while the log line and the "not
        // found" reply still need the name.
        std::string name = call.cmd;
        bool known = false;
        try {
            known = plugins_.route(Call{std::move(call.cmd), std::move(call.args), respond}, CallOrigin::main_window(),
                                   hooks_.dispatch ? hooks_.dispatch : [](Call) { return false; });
        } catch (const std::exception& error) {
            // Nothing may unwind into WebKit; the page still gets its one answer.
            base::log::warn(kLogTarget, "dispatching {} failed: {}", name, error.what());
            respond(Reply{false, Json(error.what())});
            return;
        }
        if (!known) respond(Reply{false, Json(fmt::format("Command {} not found", name))});
    }

    // --- where the view may go --------------------------------------------------------------

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        // Returning TRUE tells WebKit that the decision has been made here, so each such path
        // first calls use or ignore on it.
        auto* self = static_cast<MainWindow*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit's own handling (downloads)

        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string target = uri ? uri : "";
        // Script navigation during a click counts as well. Without a click or gesture nothing
        // reaches the opener, so a page's script cannot open the system's browser by itself.
        bool followed_link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                             webkit_navigation_action_is_user_gesture(action);

        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // One window only: a link meant for a new window opens outside when it is not ours.
            webkit_policy_decision_ignore(decision);
            // A link to one of our own pages that asks for a new window is just ignored; it is not
            // loaded in this view either.
            if (followed_link && judge_navigation(target, self->origins_) == NavigationVerdict::Elsewhere)
                self->plugins_.open_external(target, CallOrigin::main_window());
            return TRUE;
        }
        if (judge_navigation(target, self->origins_) == NavigationVerdict::Allow) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        webkit_policy_decision_ignore(decision);
        // A clicked link to a foreign https page is offered to the opener, while the same address
        // set by a script timer is only logged.
        if (followed_link) {
            self->plugins_.open_external(target, CallOrigin::main_window());
        } else {
            base::log::warn(kLogTarget, "refused to navigate the window away from the application's pages");
        }
        return TRUE;
    }

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<MainWindow*>(data);
        if (event == WEBKIT_LOAD_STARTED) {
            // From here until the commit events are refused, and the channel gives back the budget
            // held by events the old document had not taken.
            self->channel_->set_page_ready(false);
        } else if (event == WEBKIT_LOAD_COMMITTED) {
            const char* uri = webkit_web_view_get_uri(view);
            // At the commit the view's address is that of the new document, redirects included, so
            // this is the first point where it can be judged. The other load events leave the
            // state as it is.
            self->channel_->set_page_ready(uri && is_own_page(uri, self->origins_));
        }
    }

    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        base::log::error(kLogTarget, "the page's web process ended (reason {})", static_cast<int>(reason));
        // No document is left to take events, so emitters get EmitError until another load is
        // committed.
        static_cast<MainWindow*>(data)->channel_->set_page_ready(false);
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto* self = static_cast<MainWindow*>(data);
        // GTK is about to free the view, so the channel lets go of it first; the null view_ then
        // makes receive turn away a late message.
        self->channel_->detach();
        self->view_ = nullptr;
        self->window_ = nullptr;
        gtk_main_quit();
    }

    // --- WebDriver --------------------------------------------------------------------------

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        auto* self = static_cast<MainWindow*>(data);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, self->context_.product_name.c_str());
        const SemVer& version = self->context_.package_info.version;
        webkit_application_info_set_version(info, static_cast<guint64>(version.major),
                                            static_cast<guint64>(version.minor), static_cast<guint64>(version.patch));
        // The session keeps its own reference to the info, so the one made here is released right
        // after.
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(&MainWindow::on_create_automation_view), self);
    }

    static WebKitWebView* on_create_automation_view(WebKitAutomationSession*, gpointer data) {
        // WebDriver asks for a view to drive and gets the existing one, since the program has a
        // single window.
        return static_cast<MainWindow*>(data)->view_;
    }

    const AppContext& context_;
    const WindowHooks& hooks_;
    const WindowConfig& config_;
    std::vector<std::string> origins_;
    PluginHost plugins_;
    // Shared because the plugin host and the hooks hold it as their event sink.
    std::shared_ptr<WebViewChannel> channel_;
    GObjectPtr<WebKitWebContext> web_context_;
    GObjectPtr<WebKitUserContentManager> content_;
    GtkWidget* window_ = nullptr;     // owned by GTK until destroyed
    WebKitWebView* view_ = nullptr;   // owned by the window
};

}  // namespace

// Can be followed by run_main_window, which initialises GTK again; a repeated gtk_init_check does
// no harm.
bool window_available() {
    // Named before GTK starts, so the window's class on the desktop is the program's.
    g_set_prgname("zentrova");
    // GTK prints a warning and gives up when no display can be opened; that is the answer.
    return gtk_init_check(nullptr, nullptr) && gdk_display_get_default() != nullptr;
}

// Throws when no display can be opened, and lets errors from building the window through to the
// caller. Call it on the main thread, as the channel delivers on the default main context.
int run_main_window(const AppContext& context, const WindowHooks& hooks) {
    if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open a display for the window");
    g_set_prgname("zentrova");
    g_set_application_name(context.product_name.c_str());
    MainWindow window(context, hooks);
    // Declared after the window, so it is destroyed first, also when run throws.
    QuitOnSignals quit([] { gtk_main_quit(); });
    return window.run();
}

}  // namespace zentrova::platform

/*
 * Shows GTK's native file chooser and answers the page once the user has decided. Options from the
 * page are checked and copied by read_dialog_options, then present builds the dialog, hands its
 * state to the "response" signal and returns at once. The answer comes later, through a callback
 * that reads the chosen paths while the chooser is still alive. Opening calls present directly,
 * and saving goes through choose_save_path, which can also be called without a page request.
 * Cancelling is a normal result, reported as no path.
 */
#include "platform/plugins/dialog_plugin.hpp"

#include "platform/glib_ptr.hpp"
#include "platform/plugins/display.hpp"
#include "platform/plugins/plugin_args.hpp"

#include <gtk/gtk.h>

#include <filesystem>

namespace zentrova::platform::plugins {
namespace {

using Done = std::function<void(GtkFileChooser*, gint response)>;

// State of one open dialog, kept on the heap because it outlives the call that shows it. GTK keeps
// no reference to a native dialog, so the one held here is what keeps it on screen; it is dropped
// when the signal closure is destroyed.
struct PendingDialog {
    GObjectPtr<GtkFileChooserNative> dialog;
    Done done;
};

void add_filters(GtkFileChooser* chooser, const std::vector<DialogFilter>& filters) {
    for (const DialogFilter& spec : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();  // floating; the chooser sinks it
        gtk_file_filter_set_name(filter, spec.name.c_str());
        for (const std::string& extension : spec.extensions)
            gtk_file_filter_add_pattern(filter, extension_pattern(extension).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

// Sets the starting folder and, when saving, the suggested name. An existing folder is opened as
// it is; "/data/out.db" opens "/data" and suggests "out.db"; a bare "out.db" gets a fallback
// folder when saving and changes nothing when opening. The error_code overloads make an unreadable
// path count as no folder instead of throwing.
void apply_default_path(GtkFileChooser* chooser, const std::optional<std::string>& default_path, bool saving) {
    if (!default_path || default_path->empty()) return;
    std::filesystem::path path(*default_path);
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    if (path.has_parent_path() && std::filesystem::is_directory(path.parent_path(), error)) {
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    } else if (saving && !path.has_parent_path()) {
        // A bare file name (an export's suggested name) is offered in the Downloads folder,
        // as the window's downloads are, else in the home folder.
        const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
        // The special folder may be unset or may have been deleted, so it is checked before use.
        if (!folder || !std::filesystem::is_directory(folder, error)) folder = g_get_home_dir();
        gtk_file_chooser_set_current_folder(chooser, folder);
    }
    // Reached even when the parent folder does not exist: the suggested name is still kept, and
    // the chooser picks the folder.
    if (saving && path.has_filename()) gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
}

// Runs the dialog without a nested main loop; `done` gets the chooser and the response once.
void present(GtkFileChooserAction action, GtkWindow* parent, const FileDialogOptions& options, Done done) {
    // Must come before any GTK object is made; it throws when there is no display, and nothing has
    // been allocated by then.
    require_display();
    // The underscore marks the letter that serves as keyboard mnemonic. Choosing a folder also
    // gets the "_Open" label.
    const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save" : "_Open";
    auto pending = std::make_unique<PendingDialog>();
    pending->dialog = adopt_object(gtk_file_chooser_native_new(options.title ? options.title->c_str() : nullptr,
                                                               parent, action, accept, "_Cancel"));
    pending->done = std::move(done);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(pending->dialog.get());
    // Modality needs a window to block, so without a parent the dialog is shown non-modal.
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(pending->dialog.get()), parent != nullptr);
    // A save yields a single path, so a page's `multiple` is ignored there.
    gtk_file_chooser_set_select_multiple(chooser, options.multiple && action != GTK_FILE_CHOOSER_ACTION_SAVE);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, options.filters);
    apply_default_path(chooser, options.default_path, action == GTK_FILE_CHOOSER_ACTION_SAVE);

    GtkNativeDialog* native = GTK_NATIVE_DIALOG(pending->dialog.get());
    g_signal_connect_data(
        native, "response",
        G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            auto* state = static_cast<PendingDialog*>(data);
            // The callback is moved out and the member emptied before the call, so a further
            // response would find nothing to run. This is what keeps `done` to a single call.
            Done finish = std::move(state->done);
            state->done = nullptr;
            if (finish) finish(GTK_FILE_CHOOSER(dialog), response);
            // The closure (and with it our reference) goes once the signal is disconnected.
            g_signal_handlers_disconnect_by_data(dialog, data);
        }),
        pending.get(),
        +[](gpointer data, GClosure*) { std::unique_ptr<PendingDialog> release(static_cast<PendingDialog*>(data)); },
        G_CONNECT_DEFAULT);
    gtk_native_dialog_show(native);
    pending.release();  // owned by the signal connection from here on
}

// Empty when nothing is chosen or when the choice has no local file name, such as a remote
// location; callers treat that like a cancelled dialog.
std::string chosen_path(GtkFileChooser* chooser) {
    GCharPtr name(gtk_file_chooser_get_filename(chooser));
    return name ? std::string(name.get()) : std::string();
}

Json chosen_paths(GtkFileChooser* chooser) {
    Json paths = Json::array();
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* item = names; item; item = item->next) paths.push_back(static_cast<const char*>(item->data));
    // The caller owns both the list and its strings. The loop above has copied each string into
    // the JSON array, so all of it can be freed here.
    g_slist_free_full(names, g_free);
    return paths;
}

}  // namespace

std::string extension_pattern(std::string_view extension) {
    // An empty extension counts as any file; without this it would give "*.", which matches just
    // names ending in a dot.
    if (extension == "*" || extension.empty()) return "*";
    std::string pattern = "*.";
    for (char c : extension) {
        // Upper and lower case ASCII letters lie 32 apart. Other characters, digits included, stay
        // the same in both variants and so skip the two-letter bracket: "db3" becomes
        // "*.[dD][bB]3".
        char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
        if (lower != upper) {
            pattern += '[';
            pattern += lower;
            pattern += upper;
            pattern += ']';
        } else if (c == '[' || c == ']' || c == '*' || c == '?') {
            // A glob character is put in a bracket of its own to be matched literally, so "a*"
            // becomes "*.[aA][*]".
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

FileDialogOptions read_dialog_options(std::string_view command, const Json& options) {
    PluginArgs args(command, options);
    FileDialogOptions read;
    read.title = args.optional_string("title");
    read.default_path = args.optional_string("defaultPath");
    read.multiple = args.optional_bool("multiple").value_or(false);
    read.directory = args.optional_bool("directory").value_or(false);
    // The key is tested first because indexing a const object with a missing key is undefined. A
    // null `filters` counts as absent.
    if (options.contains("filters") && !options["filters"].is_null()) {
        const Json& filters = options["filters"];
        if (!filters.is_array()) args.reject("filters", "expected a sequence of {name, extensions}");
        for (const Json& filter : filters) {
            // The object test comes first because value() throws on other types. The null default
            // makes a missing key fail the type test, so absent and mistyped members are rejected
            // alike.
            if (!filter.is_object() || !filter.value("name", Json()).is_string() ||
                !filter.value("extensions", Json()).is_array())
                args.reject("filters", "expected a sequence of {name, extensions}");
            DialogFilter spec;
            spec.name = filter["name"].get<std::string>();
            for (const Json& extension : filter["extensions"]) {
                if (!extension.is_string()) args.reject("filters", "extensions must be strings");
                spec.extensions.push_back(extension.get<std::string>());
            }
            read.filters.push_back(std::move(spec));
        }
    }
    return read;
}

void choose_save_path(GtkWindow* parent, const FileDialogOptions& options,
                      std::function<void(std::optional<std::string>)> done) {
    present(GTK_FILE_CHOOSER_ACTION_SAVE, parent, options, [done = std::move(done)](GtkFileChooser* chooser, gint response) {
        // Every response but ACCEPT ends here, closing the window as well as pressing Cancel.
        if (response != GTK_RESPONSE_ACCEPT) return done(std::nullopt);
        std::string path = chosen_path(chooser);
        done(path.empty() ? std::nullopt : std::optional<std::string>(path));
    });
}

void register_dialog_plugin(PluginRegistry& registry, std::shared_ptr<PluginEnvironment> environment) {
    registry.add("dialog", "open", [environment](PluginRequest request) {
        PluginArgs args("open", request.args);
        FileDialogOptions options = read_dialog_options("open", args.object_or_empty("options"));
        GtkFileChooserAction action =
            options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
        // The request is gone by the time the user answers, so the callback takes copies of what
        // it needs: this flag and the responder.
        bool multiple = options.multiple;
        Responder respond = request.respond;
        present(action, environment->parent_window(), options, [respond, multiple](GtkFileChooser* chooser, gint response) {
            if (response != GTK_RESPONSE_ACCEPT) return reply_value(respond, nullptr);
            // With `multiple` the page gets an array even for a single file; otherwise it gets one
            // string or null.
            if (multiple) return reply_value(respond, chosen_paths(chooser));
            std::string path = chosen_path(chooser);
            reply_value(respond, path.empty() ? Json(nullptr) : Json(path));
        });
    });
    registry.add("dialog", "save", [environment](PluginRequest request) {
        PluginArgs args("save", request.args);
        FileDialogOptions options = read_dialog_options("save", args.object_or_empty("options"));
        Responder respond = request.respond;
        choose_save_path(environment->parent_window(), options, [respond](std::optional<std::string> path) {
            reply_value(respond, path ? Json(*path) : Json(nullptr));
        });
    });
}

}  // namespace zentrova::platform::plugins

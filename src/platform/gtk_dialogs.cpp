/*
 * Shows GTK file choosers and message boxes without blocking the caller. Each GtkDialogs method
 * builds its dialog, hands the done callback to on_first_response, shows the dialog and returns;
 * the answer arrives later from the GTK main loop. The response handler reads the result first,
 * then lets go of the dialog, and calls done last. File choosers are native dialogs released by
 * dropping a reference, while the message box is a widget that has to be destroyed.
 */
#include "src/platform/gtk_dialogs.h"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cctype>
#include <memory>
#include <utility>

#include "src/platform/glib_owned.h"

namespace kavro_desktop_lib::platform {

namespace {

// Gives the chooser one selectable filter per FileFilter, with one pattern per extension. An empty
// list adds none, so the chooser does not restrict what it shows.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, case_blind_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// stat follows symlinks, so a link to a folder counts as one; a path that does not exist or cannot
// be examined gives false.
bool is_dir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Split a default path into the folder to show and the name to propose.
void apply_default_path(GtkFileChooser* chooser, const std::optional<std::string>& path, bool saving) {
  if (!path || path->empty()) return;
  // An existing folder is opened itself, rather than being split into its parent and a proposed
  // name.
  if (is_dir(*path)) {
    gtk_file_chooser_set_current_folder(chooser, path->c_str());
    return;
  }
  size_t slash = path->rfind('/');
  // /docs/a.pdf gives folder /docs and name a.pdf; /a.pdf keeps / as its folder instead of an
  // empty string; a bare a.pdf has no folder, so the chooser's current one stays.
  std::string folder = slash == std::string::npos ? "" : (slash == 0 ? "/" : path->substr(0, slash));
  std::string name = slash == std::string::npos ? *path : path->substr(slash + 1);
  if (!folder.empty() && is_dir(folder)) gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  // A name can only be proposed in a save chooser; when opening, just the folder part is used.
  if (saving && !name.empty()) gtk_file_chooser_set_current_name(chooser, name.c_str());
}

std::vector<std::string> chosen_files(GtkFileChooser* chooser) {
  std::vector<std::string> files;
  GSList* list = gtk_file_chooser_get_filenames(chooser);
  // GLib hands over each name as well as the list. The temporary GCharPtr frees the name once
  // emplace_back has copied it, leaving only the list cells for g_slist_free.
  for (GSList* l = list; l; l = l->next) files.emplace_back(GCharPtr(static_cast<char*>(l->data)).get());
  g_slist_free(list);
  return files;
}

// Connects `on_response(dialog, response, done)` to a dialog's "response"
// with `done` as its data. The first response takes `done` out; the data goes
// when the dialog does, so a dialog that ends without a response (its parent
// destroyed) still drops `done`, whose owner then answers for it.
template <class Dialog, class Done>
void on_first_response(Dialog* dialog, Done done, void (*on_response)(Dialog*, gint, Done)) {
  struct Data {
    Done done;
    void (*on_response)(Dialog*, gint, Done);
    bool answered = false;
  };
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](Dialog* d, gint response, gpointer data) {
        auto* p = static_cast<Data*>(data);
        // The flag is set before the handler runs, so a further response, even one raised from
        // inside it, cannot call the moved-out done.
        if (std::exchange(p->answered, true)) return;
        // done travels by value, so it outlives the dialog that the handler lets go of. p is not
        // touched after this call.
        p->on_response(d, response, std::move(p->done));
      }),
      new Data{std::move(done), on_response}, +[](gpointer data, GClosure*) { delete static_cast<Data*>(data); },
      GConnectFlags(0));
}

}  // namespace

std::string case_blind_pattern(const std::string& extension) {
  std::string out = "*.";
  // unsigned char matters here: std::isalpha and its relatives are undefined for negative values,
  // which bytes above 127 could be as plain char.
  for (unsigned char c : extension) {
    // A letter becomes a two-case set and other characters stay as they are: 7z gives *.7[zZ].
    if (std::isalpha(c)) {
      out += '[';
      out += static_cast<char>(std::tolower(c));
      out += static_cast<char>(std::toupper(c));
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // A one-character set makes a glob character match only itself, so an extension of a*
      // becomes *.[aA][*].
      out += '[';
      out += static_cast<char>(c);
      out += ']';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void GtkDialogs::open(const OpenDialogOptions& o, std::function<void(std::optional<std::vector<std::string>>)> done) {
  GtkFileChooserAction action = o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  // This returns a reference the method owns. It stays alive past the return and is dropped by the
  // response handler below.
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(o.title ? o.title->c_str() : nullptr, parent_, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, o.multiple);
  // Limits the choice to local files, because chosen_files reads file system paths rather than
  // URIs.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  add_filters(chooser, o.filters);
  apply_default_path(chooser, o.default_path, false);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  using Done = std::function<void(std::optional<std::vector<std::string>>)>;
  on_first_response<GtkNativeDialog, Done>(
      GTK_NATIVE_DIALOG(dialog), std::move(done), +[](GtkNativeDialog* d, gint response, Done done) {
        std::optional<std::vector<std::string>> picked;
        // A response other than ACCEPT leaves picked empty, so done can tell a cancelled dialog
        // from a list of files.
        if (response == GTK_RESPONSE_ACCEPT) picked = chosen_files(GTK_FILE_CHOOSER(d));
        // The reference from gtk_file_chooser_native_new(); the emission holds its own until it ends.
        g_object_unref(d);
        done(std::move(picked));
      });
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void GtkDialogs::save(const SaveDialogOptions& o, std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(o.title ? o.title->c_str() : nullptr, parent_,
                                                             GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  add_filters(chooser, o.filters);
  apply_default_path(chooser, o.default_path, true);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  using Done = std::function<void(std::optional<std::string>)>;
  on_first_response<GtkNativeDialog, Done>(
      GTK_NATIVE_DIALOG(dialog), std::move(done), +[](GtkNativeDialog* d, gint response, Done done) {
        std::optional<std::string> picked;
        if (response == GTK_RESPONSE_ACCEPT) {
          auto files = chosen_files(GTK_FILE_CHOOSER(d));
          // An accepted dialog that yields no local path is reported like a cancelled one.
          if (!files.empty()) picked = files.front();
        }
        // The names are copied by now, so the dialog's own reference can go before done runs.
        g_object_unref(d);
        done(std::move(picked));
      });
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void GtkDialogs::message(const std::optional<std::string>& title, const std::string& text, MessageKind kind,
                         std::function<void()> done) {
  GtkMessageType type = kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                        : kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                       : GTK_MESSAGE_INFO;
  // The text goes in through "%s" so that a percent sign in it is not read as a format directive.
  GtkWidget* dialog = gtk_message_dialog_new(parent_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                             GTK_BUTTONS_OK, "%s", text.c_str());
  if (title) gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
  using Done = std::function<void()>;
  // The response code is ignored: pressing OK and closing the window both lead to done.
  on_first_response<GtkDialog, Done>(GTK_DIALOG(dialog), std::move(done), +[](GtkDialog* d, gint, Done done) {
    gtk_widget_destroy(GTK_WIDGET(d));
    done();
  });
  gtk_widget_show(dialog);
}

}  // namespace kavro_desktop_lib::platform

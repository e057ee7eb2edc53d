#include "src/platform/main_thread.h"

#include "src/platform/glib_owned.h"

namespace kavro_desktop_lib::platform {

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

// g_main_context_invoke() is not used: from another thread it runs the
// function right there whenever that thread can take the context, which
// would touch WebKit objects off their thread.
void run_on_main_thread(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  GSourcePtr source(g_idle_source_new());
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source.get(),
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source.get(), g_main_context_default());
}

}  // namespace kavro_desktop_lib::platform

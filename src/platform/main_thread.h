// The thread that runs GTK's loop (the default main context): every GTK,
// WebKitGTK and JavaScriptCore call of the window happens there.
#pragma once

#include <functional>

namespace kavro_desktop_lib::platform {

// Runs `fn` on the thread that runs the default main context: at once when
// called there, otherwise queued to that loop. It never runs on the calling
// thread when that is another one, even while the loop is not running.
void run_on_main_thread(std::function<void()> fn);

// Whether the calling thread is the one that runs the default main context.
bool on_main_thread();

}  // namespace kavro_desktop_lib::platform

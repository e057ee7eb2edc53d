// The answers to the page's messages (script messages with reply).
//
// WebKit turns the page's messages into JavaScriptCore values of one shared
// context of its own, which it lets go after a few idle seconds and replaces
// with a new one. An answer must be a value of the context that is current
// when it is sent: WebKit files the answer's text in that context's string
// table, and a text made in another context (an older one, or one of ours) is
// freed later under the wrong table, which leaves a dangling entry behind and
// ends the process in the allocator on a later look-up. So no answer keeps
// the message's context: each asks WebKit for its current one just before it
// is sent (ReplyContexts), and the text is made there.
#pragma once

#include <functional>
#include <vector>

#include "src/command_surface.h"

typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _JSCContext JSCContext;
typedef struct _GObject GObject;
typedef struct _GAsyncResult GAsyncResult;

namespace kavro_desktop_lib::platform {

// What the page gets for a message whose reply function was dropped unused.
inline constexpr const char* kUnansweredText = "the call ended without an answer";
// What it gets when the page could not be reached to send the answer.
inline constexpr const char* kPageGoneText = "the page could not take the answer";

// WebKit's current shared context, had from a value WebKit hands back: the
// result of a script of no effect. One evaluation serves every answer that
// waits for it. Main thread only.
class ReplyContexts {
 public:
  explicit ReplyContexts(WebKitWebView* view) : view_(view) {}
  ReplyContexts(const ReplyContexts&) = delete;
  ReplyContexts& operator=(const ReplyContexts&) = delete;

  // Calls `use` with the current context, valid during the call only, or
  // with null when the page does not answer.
  void with_current(std::function<void(JSCContext*)> use);
  // The view is gone: every later request gets null at once.
  void detach() { view_ = nullptr; }

 private:
  static void on_result(GObject* source, GAsyncResult* result, void* self);

  WebKitWebView* view_;
  bool asking_ = false;
  std::vector<std::function<void(JSCContext*)>> waiting_;
};

// The reply function for one page message; it may be called from any thread,
// and its copies with it. The first call sends the answer from the main
// thread, made in the context `contexts` gives then; later calls are ignored;
// dropped without a call, it answers kUnansweredText as an error. It holds a
// reference to `reply` until then. `contexts` must outlive it.
commands::ReplyFn page_reply(WebKitScriptMessageReply* reply, ReplyContexts& contexts);

}  // namespace kavro_desktop_lib::platform

#include "src/platform/page_reply.h"

#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <utility>

#include "src/platform/glib_owned.h"
#include "src/platform/ipc.h"
#include "src/platform/main_thread.h"
#include "src/util/logging.h"

namespace kavro_desktop_lib::platform {

namespace {

using ScriptReplyPtr = Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// Created, sent and destroyed on the main thread; claimed from any thread.
class PendingAnswer {
 public:
  PendingAnswer(WebKitScriptMessageReply* reply, ReplyContexts& contexts)
      : reply_(webkit_script_message_reply_ref(reply)), contexts_(contexts) {}
  ~PendingAnswer() {
    if (!sent_) webkit_script_message_reply_return_error_message(reply_.get(), kUnansweredText);
  }
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;

  // True for the first caller only.
  bool claim() { return !claimed_.exchange(true); }

  static void send(std::shared_ptr<PendingAnswer> self, std::string text) {
    ReplyContexts& contexts = self->contexts_;
    contexts.with_current([self = std::move(self), text = std::move(text)](JSCContext* current) {
      self->sent_ = true;
      if (!current) {
        webkit_script_message_reply_return_error_message(self->reply_.get(), kPageGoneText);
        return;
      }
      GObjectPtr<JSCValue> value(jsc_value_new_string(current, text.c_str()));
      webkit_script_message_reply_return_value(self->reply_.get(), value.get());
    });
  }

 private:
  ScriptReplyPtr reply_;
  ReplyContexts& contexts_;
  std::atomic<bool> claimed_{false};
  bool sent_ = false;
};

}  // namespace

void ReplyContexts::with_current(std::function<void(JSCContext*)> use) {
  if (!view_) return use(nullptr);
  waiting_.push_back(std::move(use));
  if (asking_) return;
  asking_ = true;
  webkit_web_view_evaluate_javascript(view_, "null", -1, nullptr, nullptr, nullptr, &ReplyContexts::on_result, this);
}

void ReplyContexts::on_result(GObject* source, GAsyncResult* result, void* self_ptr) {
  auto* self = static_cast<ReplyContexts*>(self_ptr);
  GErrorPtr error;
  GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, out(error)));
  if (!value) logging::warn("kavro::window", "answers wait for a page that does not answer: {}", message_of(error, "no result"));
  // Current until this callback returns: WebKit lets a context go only from
  // its own timer on this thread, and it has just used this one.
  JSCContext* current = value ? jsc_value_get_context(value.get()) : nullptr;
  self->asking_ = false;
  for (auto& use : std::exchange(self->waiting_, {})) use(current);
}

commands::ReplyFn page_reply(WebKitScriptMessageReply* reply, ReplyContexts& contexts) {
  // The last copy of the reply function may die on a worker thread: the
  // WebKit reference goes back on the main thread all the same.
  std::shared_ptr<PendingAnswer> pending(new PendingAnswer(reply, contexts),
                                         [](PendingAnswer* p) { run_on_main_thread([p] { delete p; }); });
  return [pending](commands::Reply r) {
    if (!pending->claim()) {
      logging::warn("kavro::window", "a second answer to one page message was dropped");
      return;
    }
    std::string text = ipc::envelope(r);
    run_on_main_thread([pending, text = std::move(text)]() mutable { PendingAnswer::send(pending, std::move(text)); });
  };
}

}  // namespace kavro_desktop_lib::platform

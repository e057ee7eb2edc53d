// File and message dialogs on GTK, modal to the window that asks. Each
// answers through its callback on the GTK main thread.
#pragma once

#include "src/platform/shell_services.h"

typedef struct _GtkWindow GtkWindow;

namespace kavro_desktop_lib::platform {

class GtkDialogs : public DialogService {
 public:
  void set_parent(GtkWindow* parent) { parent_ = parent; }

  void open(const OpenDialogOptions& o, std::function<void(std::optional<std::vector<std::string>>)> done) override;
  void save(const SaveDialogOptions& o, std::function<void(std::optional<std::string>)> done) override;
  void message(const std::optional<std::string>& title, const std::string& text, MessageKind kind,
               std::function<void()> done) override;

 private:
  GtkWindow* parent_ = nullptr;
};

// "*.[pP][dD][fF]": GTK 3 file patterns are case-sensitive.
std::string case_blind_pattern(const std::string& extension);

}  // namespace kavro_desktop_lib::platform

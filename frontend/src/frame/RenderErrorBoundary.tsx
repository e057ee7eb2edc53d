import { Component, type ReactNode } from "react";
import { t } from "../i18n";
import { useAppStore } from "../stores/app";

interface State {
  failed: boolean;
  attempt: number;
}

/** Contains a rendering failure of the document row; the frame stays usable. */
export class RenderErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { failed: false, attempt: 0 };

  static getDerivedStateFromError(): Partial<State> {
    return { failed: true };
  }

  componentDidCatch(error: unknown) {
    console.error("Editor render boundary caught an error:", error);
  }

  private reset = () => {
    const app = useAppStore.getState();
    app.setSidebarTab("thumbnails");
    app.setCurrentView("editor");
    this.setState((s) => ({ failed: false, attempt: s.attempt + 1 }));
  };

  render() {
    if (!this.state.failed) return <div key={this.state.attempt} className="flex min-h-0 flex-1">{this.props.children}</div>;
    return (
      <div className="flex flex-1 items-center justify-center">
        <div className="kavro-popover max-w-md p-6 text-center">
          <h2 className="mb-2 font-semibold">{t("app.render_error_title")}</h2>
          <p className="mb-4 text-sm text-[var(--muted)]">{t("app.render_error_desc")}</p>
          <div className="flex justify-center gap-2">
            <button type="button" className="kavro-button kavro-primary" onClick={this.reset}>
              {t("app.reset_interface")}
            </button>
            <button type="button" className="kavro-button" onClick={() => location.reload()}>
              {t("app.restart_view")}
            </button>
          </div>
        </div>
      </div>
    );
  }
}

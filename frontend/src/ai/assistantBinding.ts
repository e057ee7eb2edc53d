// What both assistant homes hand their chat panel: the language, the quick
// prompts, the model list, the thirty client tools, the transport and the
// in-page navigation.
import { useEffect, useMemo, useState } from "react";
import { currentLanguage, t } from "../i18n";
import { useAppStore } from "../stores/app";
import { buildClientTools } from "./clientTools";
import { chatTexts } from "./chatTexts";
import { appDocuments } from "./documentBinding";
import { chat, chatStream, listModels, type ModelInfo } from "./transport";
import type { ChatPanelProps } from "./ChatPanel";

export const QUICK_PROMPT_IDS = ["summarize", "ask", "extract_fields", "prepare_for_signature"];

/** "page/12", "/Page/3": that page (1-based, below 1 counts as 1) becomes the current one. */
export function navigateTo(path: string): void {
  const m = /^\/?page\/(\d+)$/i.exec(path.trim());
  if (!m) return;
  const app = useAppStore.getState();
  const count = app.pdfInfo?.page_count ?? 0;
  let page = Math.max(1, Number(m[1]));
  if (count > 0) page = Math.min(page, count);
  app.setCurrentPage(page - 1);
}

/** The model list, asked once each time somebody signs in. */
export function useModels(): ModelInfo[] | undefined {
  const signedIn = useAppStore((s) => s.user !== null);
  const [models, setModels] = useState<ModelInfo[] | undefined>(undefined);
  useEffect(() => {
    if (!signedIn) return;
    let live = true;
    void listModels().then((list) => {
      if (live) setModels(list.length ? list : undefined);
    });
    return () => {
      live = false;
    };
  }, [signedIn]);
  return models;
}

export function useAssistantBinding(storagePrefix: string): ChatPanelProps {
  const models = useModels();
  const locale = currentLanguage();
  return useMemo(
    () => ({
      locale,
      productName: "Kavro",
      quickPrompts: QUICK_PROMPT_IDS.map((id) => ({ icon: "→", text: t(`ai.quick_${id}`) })),
      models,
      clientTools: buildClientTools(),
      emptyTitle: t("ai.empty_title"),
      emptyDescription: t("ai.empty_description"),
      chat,
      chatStream,
      onNavigate: navigateTo,
      documents: appDocuments,
      storagePrefix,
      t: chatTexts(locale),
    }),
    [locale, models, storagePrefix],
  );
}

// Markdown from the model, rendered as data: raw HTML is dropped, links keep
// only safe targets (in-page paths, http, https, mailto) and open through the
// system's opener, never inside the window; code stays text.
import { useState, type ReactNode } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import rehypeHighlight from "rehype-highlight";
import bash from "highlight.js/lib/languages/bash";
import css from "highlight.js/lib/languages/css";
import javascript from "highlight.js/lib/languages/javascript";
import json from "highlight.js/lib/languages/json";
import markdown from "highlight.js/lib/languages/markdown";
import python from "highlight.js/lib/languages/python";
import sql from "highlight.js/lib/languages/sql";
import typescript from "highlight.js/lib/languages/typescript";
import xml from "highlight.js/lib/languages/xml";
import yaml from "highlight.js/lib/languages/yaml";
import { opener } from "../shell/native";
import type { ChatT } from "./chatTexts";

const LANGUAGES = { bash, css, javascript, json, markdown, python, sql, typescript, xml, yaml };
const HIGHLIGHT = [rehypeHighlight, { languages: LANGUAGES, detect: false, plainText: ["text", "txt"] }] as const;

/** The link targets the chat keeps; anything else becomes no link at all. */
export function safeUrl(url: string): string {
  const target = url.trim();
  if (target.startsWith("/") && !target.startsWith("//")) return target;
  if (/^(https?:\/\/|mailto:)/i.test(target)) return target;
  return "";
}

function textOf(node: ReactNode): string {
  if (typeof node === "string" || typeof node === "number") return String(node);
  if (Array.isArray(node)) return node.map(textOf).join("");
  if (node && typeof node === "object" && "props" in node) {
    return textOf((node as { props: { children?: ReactNode } }).props.children);
  }
  return "";
}

function CodeBlock({ language, children, t }: { language: string; children: ReactNode; t: ChatT }) {
  const [copied, setCopied] = useState(false);
  const copy = () => {
    void navigator.clipboard?.writeText(textOf(children)).then(() => {
      setCopied(true);
      setTimeout(() => setCopied(false), 1500);
    });
  };
  return (
    <div className="my-2 overflow-hidden rounded border border-[var(--border)]">
      <div className="flex items-center justify-between bg-[var(--surface-2,#0000000d)] px-2 py-1 text-xs">
        <span>{language || "code"}</span>
        <button type="button" onClick={copy} className="hover:underline">
          {copied ? t("chat_copied") : t("chat_copy")}
        </button>
      </div>
      <pre className="overflow-x-auto p-2 text-xs">{children}</pre>
    </div>
  );
}

export function Markdown({ text, t, onNavigate }: { text: string; t: ChatT; onNavigate(path: string): void }) {
  const components: Components = {
    a({ href, children }) {
      const target = safeUrl(href ?? "");
      if (!target) return <span>{children}</span>;
      return (
        <a
          href={target}
          className="text-[var(--accent,#c2410c)] underline"
          onClick={(e) => {
            e.preventDefault();
            if (target.startsWith("/")) onNavigate(target);
            else void opener.openUrl(target).catch((err) => console.error("Link not opened:", err));
          }}
        >
          {children}
        </a>
      );
    },
    pre({ children }) {
      const code = Array.isArray(children) ? children[0] : children;
      const className = (code as { props?: { className?: string } })?.props?.className ?? "";
      const language = /language-([\w-]+)/.exec(className)?.[1] ?? "";
      return (
        <CodeBlock language={language} t={t}>
          {children}
        </CodeBlock>
      );
    },
    table({ children }) {
      return (
        <div className="my-2 overflow-x-auto">
          <table className="min-w-full border-collapse text-xs">{children}</table>
        </div>
      );
    },
    blockquote({ children }) {
      return (
        <blockquote className="my-2 border-l-4 border-[var(--border)] pl-2">
          <div className="text-xs font-semibold">{t("note_label")}</div>
          {children}
        </blockquote>
      );
    },
    img({ alt }) {
      // Pictures would load from anywhere the model names: show their text.
      return <span>{alt}</span>;
    },
  };
  return (
    <div className="kavro-markdown break-words text-sm leading-relaxed">
      <ReactMarkdown
        remarkPlugins={[remarkGfm]}
        rehypePlugins={[HIGHLIGHT as never]}
        skipHtml
        urlTransform={(url) => safeUrl(url)}
        components={components}
      >
        {text}
      </ReactMarkdown>
    </div>
  );
}

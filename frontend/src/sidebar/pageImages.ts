// Page images of the sidebar's page tabs, rendered lazily: only pages whose
// placeholder is in view of the panel are rendered, one at a time, lowest
// page first, and only while the document view has no render of its own in
// flight. A page scrolled away before its turn is never rendered; a new file,
// page count or version (or leaving the tab) abandons everything, and an
// answer that arrives afterwards is dropped. The first failure stops the run.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../shell/native";
import { pngSource, whenViewIdle, type RenderedPage } from "../viewer/render";

export interface PageImages {
  images: Map<number, string>;
  /** The page whose render is running, or null. */
  rendering: number | null;
  /** Ref callback for the placeholder of `page`. */
  observe(page: number): (el: HTMLElement | null) => void;
}

export function usePageImages(
  path: string,
  pageCount: number,
  version: number,
  scale: number,
  root: React.RefObject<HTMLElement | null>,
): PageImages {
  const [images, setImages] = useState<Map<number, string>>(new Map());
  const [rendering, setRendering] = useState<number | null>(null);
  const run = useRef({ generation: 0, busy: false, stopped: false, done: new Set<number>() });
  const inView = useRef(new Set<number>());
  const elements = useRef(new Map<number, HTMLElement>());
  const observer = useRef<IntersectionObserver | null>(null);

  const pump = useCallback(() => {
    const r = run.current;
    if (r.busy || r.stopped) return;
    const next = [...inView.current].filter((p) => !r.done.has(p)).sort((a, b) => a - b)[0];
    if (next === undefined) return;
    r.busy = true;
    const generation = r.generation;
    setRendering(next);
    void whenViewIdle()
      .then(() => {
        // Scrolled away or abandoned while the view rendered: not this one.
        if (generation !== run.current.generation) return null;
        if (!inView.current.has(next)) return null;
        return invoke<RenderedPage>("render_page", { path, pageIndex: next, options: { scale } });
      })
      .then(
        (answer) => {
          if (generation !== run.current.generation) return;
          r.busy = false;
          if (answer) {
            r.done.add(next);
            setImages((m) => new Map(m).set(next, pngSource(answer)));
          }
          setRendering(null);
          pump();
        },
        () => {
          if (generation !== run.current.generation) return;
          r.busy = false;
          r.stopped = true;
          setRendering(null);
        },
      );
  }, [path, scale]);

  useEffect(() => {
    run.current = { generation: run.current.generation + 1, busy: false, stopped: false, done: new Set() };
    setImages(new Map());
    setRendering(null);
    const o = new IntersectionObserver(
      (entries) => {
        for (const e of entries) {
          const page = Number((e.target as HTMLElement).dataset.thumbPage);
          if (e.isIntersecting) inView.current.add(page);
          else inView.current.delete(page);
        }
        pump();
      },
      { root: root.current, rootMargin: "100px 0px" },
    );
    observer.current = o;
    inView.current.clear();
    elements.current.forEach((el) => o.observe(el));
    return () => {
      o.disconnect();
      observer.current = null;
      run.current.generation += 1;
    };
  }, [path, pageCount, version, root, pump]);

  // One stable ref callback per page, so re-renders do not re-observe.
  const callbacks = useRef(new Map<number, (el: HTMLElement | null) => void>());
  const observe = useCallback((page: number) => {
    let cb = callbacks.current.get(page);
    if (!cb) {
      cb = (el: HTMLElement | null) => {
        const old = elements.current.get(page);
        if (old) {
          observer.current?.unobserve(old);
          elements.current.delete(page);
          inView.current.delete(page);
        }
        if (el) {
          el.dataset.thumbPage = String(page);
          elements.current.set(page, el);
          observer.current?.observe(el);
        }
      };
      callbacks.current.set(page, cb);
    }
    return cb;
  }, []);

  return { images, rendering, observe };
}
